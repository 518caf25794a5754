#include <windows.h>

#include "ZylDBCollectImpl.h"

#include "ForeignCallGuard.h"
#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/TextConvert.h"
#include "common/Utf8Repair.h"

#include <json/json.h>

#include <cstring>
#include <new>
#include <string>

namespace {

const wchar_t kUploadDirectory[] = L"c:\\dp_db_collect_upload_open";
const wchar_t kUploadFile[] = L"c:\\dp_db_collect_upload_open\\upload.json";

struct GetDpInfoCall {
    ZylDBCollectImpl::GetDpInfoFn getDpInfo;
    char** buffer;
    int* length;
};

void CallGetDpInfo(void* arg)
{
    auto* call = static_cast<GetDpInfoCall*>(arg);
    call->getDpInfo(call->buffer, call->length);
}

// The debug copy is written only into a real directory, and never through a
// junction or symbolic link: any local user may create that folder.
bool UploadCopyWanted()
{
    const DWORD directory = GetFileAttributesW(kUploadDirectory);
    if (directory == INVALID_FILE_ATTRIBUTES || (directory & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (directory & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    const DWORD file = GetFileAttributesW(kUploadFile);
    return file == INVALID_FILE_ATTRIBUTES || (file & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Writes the document beside the target and moves it over the target in one
// step, so the target is never left truncated or half-written. Only when the
// replace is refused because another handle holds the target is it written in
// place. No temporary file is left behind.
bool ReplaceJsonFile(const std::wstring& target, const Json::Value& document)
{
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring directory = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
    wchar_t temporary[MAX_PATH + 16] = {};
    if (directory.size() >= MAX_PATH - 14 || GetTempFileNameW(directory.c_str(), L"dpc", 0, temporary) == 0) {
        return false;
    }
    if (!WriteJsonFile(temporary, document)) {
        DeleteFileW(temporary);
        return false;
    }
    if (MoveFileExW(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    const DWORD error = GetLastError();
    DeleteFileW(temporary);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION) {
        return WriteJsonFile(target.c_str(), document);
    }
    SetLastError(error);
    return false;
}

}  // namespace

bool ZylDBCollectImpl::CollectInfo(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, char** ppBuffer)
{
    // Without a place for the answer no pass runs and nothing is written.
    if (ppBuffer == nullptr) {
        return false;
    }
    try {
        return CollectPass(ppBuffer);
    } catch (...) {
        return false;
    }
}

bool ZylDBCollectImpl::CollectPass(char** ppBuffer)
{
    WriteLog2(kLogModule, L"[collect] enter CollectInfo");
    if (!initialized) {
        WriteLog(kLogLevelError, kLogModule, L"未初始化，或者初始化失败");
        return false;
    }
    bool result = false;
    if (!runMode) {
        WriteLog(kLogLevelError, kLogModule, L"%s, 当前不支持上报数据库目录", L"ZylDBCollectImpl::CollectInfo");
    } else {
        Json::Value document;
        if (!_RunScript(document) || !_AddDBSubject(document) || !_SaveCollectInfo(document)) {
            WriteLog(kLogLevelError, kLogModule, L"%s, 收集或添加主体路径或者保存信息失败，err[%ld]",
                     L"ZylDBCollectImpl::CollectInfo", static_cast<long>(GetLastError()));
        } else {
            Json::Value answer(Json::objectValue);
            answer["file"] = ToNarrowString(dataFilePath.c_str(), CP_UTF8);
            const std::string text = Json::StyledWriter().write(answer);
            char* buffer = new (std::nothrow) char[text.size() + 1];
            if (buffer == nullptr) {
                WriteLog(kLogLevelError, kLogModule, L"[collect]申请内存失败. len[%ld], err[%ld]",
                         static_cast<long>(text.size() + 1), static_cast<long>(GetLastError()));
            } else {
                std::memset(buffer, 0, text.size() + 1);
                std::memcpy(buffer, text.data(), text.size());
                *ppBuffer = buffer;
                result = true;
            }
        }
    }
    WriteLog2(kLogModule, L"out CollectInfo");
    return result;
}

bool ZylDBCollectImpl::_RunScript(Json::Value& document)
{
    if (getDpInfo == nullptr || releaseDpInfo == nullptr) {
        WriteLog(kLogLevelError, kLogModule, L"获取到处函数失败");
        return false;
    }
    char* buffer = nullptr;
    int length = 0;
    if (!_CallGetDpInfo(&buffer, &length)) {
        return false;
    }
    // Every buffer the module handed out goes back to it, whatever its length.
    std::string text;
    if (buffer != nullptr && length > 0) {
        text.assign(buffer, static_cast<size_t>(length));
    }
    if (buffer != nullptr) {
        releaseDpInfo(buffer);
    }
    if (length <= 0) {
        return false;
    }
    // Ill-formed UTF-8 is replaced here, before it can take valid bytes with it.
    return ParseJsonString(ReplaceInvalidUtf8(text), document);
}

bool ZylDBCollectImpl::_CallGetDpInfo(char** buffer, int* length)
{
    GetDpInfoCall call{getDpInfo, buffer, length};
    if (!CallForeignGuarded(&CallGetDpInfo, &call)) {
        WriteLog(kLogLevelError, kLogModule, L"call lua error");
        return false;
    }
    return true;
}

bool ZylDBCollectImpl::_SaveCollectInfo(Json::Value document)
{
    if (UploadCopyWanted()) {
        WriteJsonFile(kUploadFile, document);
    }
    return ReplaceJsonFile(dataFilePath, document);
}
