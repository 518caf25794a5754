#include "CHelperFile.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstdlib>

namespace {

const DWORD kReadOnlyHiddenSystem = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM;
const int kAsideNames = 1000;  // three digits

// path + "." + n as three digits, n in 0..999.
std::wstring AsideName(const std::wstring& path, int n)
{
    std::wstring name = path;
    name += L'.';
    name += static_cast<wchar_t>(L'0' + n / 100);
    name += static_cast<wchar_t>(L'0' + n / 10 % 10);
    name += static_cast<wchar_t>(L'0' + n % 10);
    return name;
}

// Puts the attributes that were cleared back on the file, under the name it has
// by then, unless the file went away (dismissed). Runs on every way out, a
// thrown exception included.
class AttributeRestore {
public:
    AttributeRestore(const std::wstring* name, DWORD attributes) : name_(name), attributes_(attributes) {}
    ~AttributeRestore()
    {
        if (name_ != nullptr) {
            ::SetFileAttributesW(name_->c_str(), attributes_);
        }
    }
    AttributeRestore(const AttributeRestore&) = delete;
    AttributeRestore& operator=(const AttributeRestore&) = delete;

    void MoveTo(const std::wstring* name)
    {
        if (name_ != nullptr) {
            name_ = name;
        }
    }
    void Dismiss() { name_ = nullptr; }

private:
    const std::wstring* name_;
    DWORD attributes_;
};

// Renames the file at path to a free name path + "." + three digits, starting at
// a pseudo-random number and going on through the others; never over a file or
// directory of that name. False, with *aside untouched, when every name is taken
// or the file cannot be renamed at all.
bool RenameAside(const std::wstring& path, std::wstring* aside)
{
    const int first = std::rand() % kAsideNames;
    for (int i = 0; i < kAsideNames; ++i) {
        std::wstring candidate = AsideName(path, (first + i) % kAsideNames);
        if (::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue;  // taken
        }
        if (::MoveFileExW(path.c_str(), candidate.c_str(), 0)) {
            aside->swap(candidate);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            return false;  // not a matter of the name: no other name will do
        }
        // Taken meanwhile: the next number.
    }
    return false;
}

}  // namespace

int DeleteFileForce(const std::wstring& path)
{
    try {
        const wchar_t* const name = path.c_str();
        if (!::PathFileExistsW(name)) {
            return 0;
        }
        DWORD attributes = ::GetFileAttributesW(name);
        const bool known = attributes != INVALID_FILE_ATTRIBUTES;
        if (!known) {
            attributes = FILE_ATTRIBUTE_NORMAL;
        }
        // A directory would only be moved aside, and a deletion at restart of a
        // directory with content never happens: not ours to remove.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return 0;
        }
        const bool cleared = ::SetFileAttributesW(name, attributes & ~kReadOnlyHiddenSystem) != 0;
        // A file that stays where it is keeps the attributes it had.
        AttributeRestore restore(known && cleared && (attributes & kReadOnlyHiddenSystem) ? &path : nullptr,
                                 attributes);

        std::srand(::GetTickCount());
        if (::DeleteFileW(name)) {
            restore.Dismiss();
            return 1;
        }

        // In use. A file that is mapped (a loaded module) can still be renamed, so
        // its name is free again at once; one held open without delete sharing
        // cannot, and then the original name is the one to schedule.
        std::wstring aside;
        const bool renamed = RenameAside(path, &aside);
        const std::wstring& pending = renamed ? aside : path;
        restore.MoveTo(&pending);
        if (!::PathFileExistsW(pending.c_str())) {
            restore.Dismiss();
            return 1;  // gone meanwhile, by another hand
        }
        // Scheduling never checks that the name exists, hence the test above.
        if (::MoveFileExW(pending.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            restore.Dismiss();
            return 1;
        }
        // Not scheduled (the list of pending renames may be closed to this user):
        // the file is still there, so put it back under its own name, as it was.
        if (renamed && ::MoveFileExW(aside.c_str(), name, 0)) {
            restore.MoveTo(&path);
        }
        return 0;
    } catch (...) {  // only an allocation throws, before the file is moved: "not removed" is then true
        return 0;
    }
}

bool WriteAllBytes(void* file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const DWORD want = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!::WriteFile(static_cast<HANDLE>(file), bytes.data() + done, want, &put, nullptr) || put == 0) {
            return false;
        }
        done += put;
    }
    return true;
}
