// Forced removal of a file, under wine. A file held open by another handle without
// delete sharing can be neither deleted nor renamed there (sharing violation), and
// a file mapped as an image cannot be deleted but can be renamed; scheduling a
// deletion at restart writes the registry's pending-rename list whether or not the
// name exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/CHelperFile.h"
#include "common/WinHandles.h"

namespace {

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

// The strings of the pending-rename list, in order (source, target, source, ...).
std::vector<std::wstring> PendingRenames()
{
    std::vector<std::wstring> names;
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return names;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return names;
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (::RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) {
        return names;
    }
    const size_t count = size / sizeof(wchar_t);
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (buffer[i] == L'\0') {
            names.emplace_back(buffer.data() + start, buffer.data() + i);
            start = i + 1;
        }
    }
    return names;
}

// The list holds a deletion (source with an empty target) of this file.
bool DeletionPending(const std::wstring& path)
{
    const std::vector<std::wstring> names = PendingRenames();
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        const std::wstring& source = names[i];
        if (names[i + 1].empty() && source.size() >= path.size() &&
            ::lstrcmpiW(source.c_str() + (source.size() - path.size()), path.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

// Takes the deletions of names below folder out of the list again, so that the
// prefix does not carry them on; entries of others stay.
void DropPendingUnder(const std::wstring& folder)
{
    const std::vector<std::wstring> names = PendingRenames();
    std::wstring kept;
    bool dropped = false;
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        if (names[i].find(folder) != std::wstring::npos) {
            dropped = true;
            continue;
        }
        kept += names[i] + L'\0' + names[i + 1] + L'\0';
    }
    if (!dropped) {
        return;
    }
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return;
    }
    if (kept.empty()) {
        ::RegDeleteValueW(key.get(), kPendingRenames);
        return;
    }
    kept += L'\0';
    ::RegSetValueExW(key.get(), kPendingRenames, 0, REG_MULTI_SZ,
                     reinterpret_cast<const BYTE*>(kept.data()),
                     static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
}

// While it lives, scheduling a deletion at restart fails: the pending-rename list
// holds a value of the wrong type, which the scheduler refuses to extend. The value
// that was there before is put back.
class SchedulingRefused {
public:
    SchedulingRefused()
    {
        UniqueRegKey key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            key.put()) != ERROR_SUCCESS) {
            return;
        }
        DWORD size = 0;
        if (::RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type_, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved_.resize(size);
            had_ = ::RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type_, saved_.data(),
                                      &size) == ERROR_SUCCESS;
            saved_.resize(size);
        }
        const DWORD wrongType = 0;
        active_ = ::RegSetValueExW(key.get(), kPendingRenames, 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&wrongType), sizeof(wrongType)) ==
                  ERROR_SUCCESS;
    }

    ~SchedulingRefused()
    {
        UniqueRegKey key;
        if (!active_ || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE,
                                        key.put()) != ERROR_SUCCESS) {
            return;
        }
        if (had_) {
            ::RegSetValueExW(key.get(), kPendingRenames, 0, type_, saved_.data(),
                             static_cast<DWORD>(saved_.size()));
        } else {
            ::RegDeleteValueW(key.get(), kPendingRenames);
        }
    }

    bool Active() const { return active_; }

private:
    bool active_ = false;
    bool had_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> saved_;
};

// A copy of this test program at path, mapped as an executable image while the
// object lives: such a file cannot be deleted but can be renamed.
class MappedImage {
public:
    MappedImage(const std::wstring& path, DWORD attributes)
    {
        wchar_t self[MAX_PATH];
        if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 || !::CopyFileW(self, path.c_str(), FALSE) ||
            !::SetFileAttributesW(path.c_str(), attributes)) {
            return;
        }
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            mapping_.reset(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0,
                                                nullptr));
        }
        if (mapping_) {
            view_ = ::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
        }
    }
    ~MappedImage()
    {
        if (view_ != nullptr) {
            ::UnmapViewOfFile(view_);
        }
    }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    bool Valid() const { return view_ != nullptr; }

private:
    UniqueHandle mapping_;
    void* view_ = nullptr;
};

std::string Content(const std::wstring& path)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    char chunk[256];
    DWORD got = 0;
    while (file && ::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    return bytes;
}

// path + "." + n in three digits.
std::wstring Numbered(const std::wstring& path, int n)
{
    const wchar_t digits[] = {L'.', static_cast<wchar_t>(L'0' + n / 100),
                              static_cast<wchar_t>(L'0' + n / 10 % 10), static_cast<wchar_t>(L'0' + n % 10),
                              L'\0'};
    return path + digits;
}

class DeleteFileForceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = L"tarn_delete_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                  std::to_wstring(::GetTickCount());
        dir_ = std::wstring(temp) + folder_;
        ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    }

    void TearDown() override
    {
        DropPendingUnder(folder_);
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(::FindFirstFileW((dir_ + L"\\*").c_str(), &data));
        if (find) {
            do {
                const std::wstring name = dir_ + L"\\" + data.cFileName;
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
                    ::DeleteFileW(name.c_str());
                } else {
                    ::RemoveDirectoryW(name.c_str());
                }
            } while (::FindNextFileW(find.get(), &data));
        }
        find.reset();
        ::RemoveDirectoryW(dir_.c_str());
    }

    std::wstring Make(const wchar_t* name, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const
    {
        const std::wstring path = dir_ + L"\\" + name;
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      attributes, nullptr));
        EXPECT_TRUE(file.valid());
        DWORD put = 0;
        ::WriteFile(file.get(), "data", 4, &put, nullptr);
        return path;
    }

    static bool Exists(const std::wstring& path)
    {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // The names in the folder other than the one given.
    std::vector<std::wstring> Others(const std::wstring& except) const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(::FindFirstFileW((dir_ + L"\\*").c_str(), &data));
        if (find) {
            do {
                const std::wstring name = dir_ + L"\\" + data.cFileName;
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != except) {
                    names.push_back(name);
                }
            } while (::FindNextFileW(find.get(), &data));
        }
        return names;
    }

    std::wstring folder_;
    std::wstring dir_;
};

TEST_F(DeleteFileForceTest, NothingThereOrADirectoryGivesZeroAndChangesNothing)
{
    const std::wstring missing = dir_ + L"\\missing.dat";
    const std::wstring folder = dir_ + L"\\folder.dat";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN));
    for (const std::wstring& path : {missing, folder, std::wstring()}) {
        EXPECT_EQ(DeleteFileForce(path), 0);
        EXPECT_FALSE(DeletionPending(path.empty() ? dir_ : path));
    }
    EXPECT_FALSE(Exists(missing));
    EXPECT_EQ(::GetFileAttributesW(folder.c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(Others(L"").empty());
}

TEST_F(DeleteFileForceTest, FilesNotInUseAreDeletedWhateverTheirAttributes)
{
    const DWORD attributes[] = {
        FILE_ATTRIBUTE_ARCHIVE,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
    };
    for (DWORD a : attributes) {
        const std::wstring path = Make(L"dp_db_collect.dat", a);
        ASSERT_EQ(::GetFileAttributesW(path.c_str()) & a, a);
        EXPECT_EQ(DeleteFileForce(path), 1) << "attributes " << a;
        EXPECT_FALSE(Exists(path)) << "attributes " << a;
        EXPECT_FALSE(DeletionPending(path)) << "attributes " << a;
    }
    EXPECT_TRUE(Others(L"").empty());
}

TEST_F(DeleteFileForceTest, HeldOpenWithoutDeleteSharingSchedulesTheOriginalPath)
{
    const std::wstring path = Make(L"dp_db_collect.dat", FILE_ATTRIBUTE_READONLY);
    const DWORD shares[] = {0, FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (DWORD share : shares) {
        UniqueFile holder(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(DeleteFileForce(path), 1) << "share " << share;
        EXPECT_TRUE(Exists(path)) << "share " << share;
        EXPECT_TRUE(DeletionPending(path)) << "share " << share;
        EXPECT_TRUE(Others(path).empty()) << "share " << share;  // nothing renamed aside
        DropPendingUnder(folder_);
    }
}

TEST_F(DeleteFileForceTest, MappedImageIsRenamedAsideAndThatNameScheduled)
{
    // A mapped executable image cannot be deleted but can be renamed.
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::wstring path = dir_ + L"\\module.dll";
    ASSERT_TRUE(::CopyFileW(self, path.c_str(), FALSE));
    UniqueHandle mapping;
    {
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.valid());
        mapping.reset(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0,
                                           nullptr));
        ASSERT_TRUE(mapping.valid());
    }
    void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);

    EXPECT_EQ(DeleteFileForce(path), 1);
    EXPECT_FALSE(Exists(path));
    const std::vector<std::wstring> aside = Others(L"");
    ASSERT_EQ(aside.size(), 1u);
    const std::wstring& renamed = aside[0];
    ASSERT_EQ(renamed.size(), path.size() + 4);
    EXPECT_EQ(renamed.compare(0, path.size(), path), 0);
    EXPECT_EQ(renamed[path.size()], L'.');
    for (size_t i = path.size() + 1; i < renamed.size(); ++i) {
        EXPECT_TRUE(renamed[i] >= L'0' && renamed[i] <= L'9');
    }
    EXPECT_TRUE(DeletionPending(renamed));
    EXPECT_FALSE(DeletionPending(path));

    ::UnmapViewOfFile(view);
}

TEST_F(DeleteFileForceTest, RefusedSchedulingGivesZeroAndLeavesTheFileAsItWas)
{
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const struct {
        const char* what;
        bool mapped;  // else held open without delete sharing
    } cases[] = {
        {"held open: path itself was to be scheduled", false},
        {"mapped image: renamed aside, then back", true},
    };
    for (const auto& c : cases) {
        const std::wstring path = dir_ + (c.mapped ? L"\\module.dll" : L"\\dp_db_collect.dat");
        std::unique_ptr<MappedImage> image;
        UniqueFile holder;
        if (c.mapped) {
            image.reset(new MappedImage(path, attributes));
            ASSERT_TRUE(image->Valid()) << c.what;
        } else {
            Make(L"dp_db_collect.dat", attributes);
            holder.reset(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder.valid()) << c.what;
        }
        const DWORD before = ::GetFileAttributesW(path.c_str());
        ASSERT_EQ(before & attributes, attributes) << c.what;
        {
            SchedulingRefused refused;
            ASSERT_TRUE(refused.Active()) << c.what;
            EXPECT_EQ(DeleteFileForce(path), 0) << c.what;
        }
        EXPECT_EQ(::GetFileAttributesW(path.c_str()), before) << c.what;
        for (const std::wstring& other : Others(path)) {  // nothing left aside
            EXPECT_NE(other.compare(0, path.size() + 1, path + L"."), 0) << c.what;
        }
        EXPECT_FALSE(DeletionPending(path)) << c.what;
    }
}

TEST_F(DeleteFileForceTest, RenameAsideNeverReplacesAFileOfThatName)
{
    const struct {
        const wchar_t* name;
        int free;  // the one number whose name is free; -1: every name taken
    } cases[] = {
        {L"first.dll", 500},
        {L"second.dll", -1},
    };
    for (const auto& c : cases) {
        const std::wstring path = dir_ + L"\\" + c.name;
        for (int n = 0; n < 1000; ++n) {
            if (n != c.free) {
                const std::wstring decoy = Numbered(path, n);
                UniqueFile file(::CreateFileW(decoy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
                ASSERT_TRUE(file.valid());
                DWORD put = 0;
                ASSERT_TRUE(::WriteFile(file.get(), "keep", 4, &put, nullptr));
            }
        }
        MappedImage image(path, FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(image.Valid());

        EXPECT_EQ(DeleteFileForce(path), 1) << c.free;
        for (int n = 0; n < 1000; ++n) {
            if (n != c.free) {
                ASSERT_TRUE(Content(Numbered(path, n)) == "keep") << "free " << c.free << ", replaced " << n;
            }
        }
        if (c.free >= 0) {
            const std::wstring aside = Numbered(path, c.free);
            EXPECT_FALSE(Exists(path));
            EXPECT_TRUE(Exists(aside));
            EXPECT_TRUE(DeletionPending(aside));
        } else {
            // No name left to rename to: the original name is scheduled instead.
            EXPECT_TRUE(Exists(path));
            EXPECT_TRUE(DeletionPending(path));
        }
    }
}

}  // namespace
