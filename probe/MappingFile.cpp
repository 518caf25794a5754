#include "MappingFile.h"

#include "common/CHelperFile.h"
#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cwchar>

namespace {

const char kSection[] = "discovered";

bool WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file) {
        return false;
    }
    if (!WriteAllBytes(file.get(), bytes)) {
        return false;
    }
    return FlushFileBuffers(file.get()) != FALSE;
}

std::wstring ParentDirectory(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring MappingFilePath()
{
    const std::wstring root = GetPelorHostDir();
    return root.empty() ? std::wstring() : root + L"\\EngConfig\\dp_env_mapping.json";
}

bool WriteMappingFile(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string& error)
{
    try {
        Json::Value document(Json::objectValue);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                error = "the mapping file's path is a directory";
                return false;
            }
            Json::Value existing;
            if (ReadJsonFile(path.c_str(), existing) && existing.isObject()) {
                document = existing;
            } else if (!CopyFileW(path.c_str(), (path + L".unreadable").c_str(), FALSE)) {
                error = "the unreadable mapping file could not be kept aside";
                return false;
            }
        } else {
            const std::wstring directory = ParentDirectory(path);
            if (!directory.empty() && GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES &&
                !CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "the mapping file's directory could not be made";
                return false;
            }
        }

        for (const std::string& sectionName : document.getMemberNames()) {
            Json::Value& section = document[sectionName];
            if (!section.isObject()) {
                continue;
            }
            for (const auto& entry : entries) {
                if (section.isMember(entry.first)) {
                    section.removeMember(entry.first);
                }
            }
        }
        Json::Value discovered(Json::objectValue);
        for (const auto& entry : entries) {
            discovered[entry.first] = entry.second;
        }
        document[kSection] = discovered;

        Json::StyledWriter writer;
        const std::string bytes = LfToCrLf(writer.write(document));

        wchar_t suffix[48];
        std::swprintf(suffix, 48, L".%lu.%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetCurrentThreadId()));
        const std::wstring temporary = path + suffix;
        if (!WriteWholeFile(temporary, bytes)) {
            DeleteFileW(temporary.c_str());
            error = "the new mapping file could not be written";
            return false;
        }
        if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(temporary.c_str());
            error = "the mapping file could not be replaced";
            return false;
        }
        return true;
    } catch (...) {
        error = "the mapping file could not be made (out of memory or a JSON failure)";
        return false;
    }
}
