#include <windows.h>

#include "ZylDBCollectImpl.h"

#include "DocumentSave.h"
#include "ForeignCallGuard.h"
#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "common/Utf8Repair.h"

#include <json/json.h>

#include <cstring>
#include <new>
#include <string>

namespace {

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

struct ReleaseDpInfoCall {
    ZylDBCollectImpl::ReleaseDpInfoFn releaseDpInfo;
    char* buffer;
};

void CallReleaseDpInfo(void* arg)
{
    auto* call = static_cast<ReleaseDpInfoCall*>(arg);
    call->releaseDpInfo(call->buffer);
}

// Gives the buffer that "get_dp_info" stored back to the scripting module, once,
// under the foreign-call guard: explicitly through Release, or when the scope
// ends on any other way out (a failed or raising call that still stored a
// buffer, a length the collector refuses, a copy that throws).
class ScriptBufferRelease {
public:
    ScriptBufferRelease(ZylDBCollectImpl::ReleaseDpInfoFn releaseDpInfo, char* const& buffer)
        : releaseDpInfo_(releaseDpInfo), buffer_(buffer)
    {
    }
    ~ScriptBufferRelease() { Release(); }
    ScriptBufferRelease(const ScriptBufferRelease&) = delete;
    ScriptBufferRelease& operator=(const ScriptBufferRelease&) = delete;

    // False when the module failed inside "release_dp_info"; that is logged.
    bool Release()
    {
        if (released_ || buffer_ == nullptr) {
            return succeeded_;
        }
        released_ = true;
        ReleaseDpInfoCall call{releaseDpInfo_, buffer_};
        succeeded_ = CallForeignGuarded(&CallReleaseDpInfo, &call);
        if (!succeeded_) {
            WriteLog(kLogLevelError, kLogModule, L"call lua error");
        }
        return succeeded_;
    }

private:
    ZylDBCollectImpl::ReleaseDpInfoFn releaseDpInfo_;
    char* const& buffer_;
    bool released_ = false;
    bool succeeded_ = true;
};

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
    } catch (...) {  // a slot: nothing thrown may reach the host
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
    if (!runMode.load()) {
        WriteLog(kLogLevelError, kLogModule, L"%s, 当前不支持上报数据库目录", L"ZylDBCollectImpl::CollectInfo");
    } else {
        result = _CollectAndAnswer(ppBuffer);
    }
    WriteLog2(kLogModule, L"out CollectInfo");
    return result;
}

bool ZylDBCollectImpl::_CollectAndAnswer(char** ppBuffer)
{
    // Whatever a stage throws (the JSON library, the subject configuration, an
    // allocation) fails the pass like a stage that returned false.
    bool collected = false;
    try {
        Json::Value document;
        collected = _RunScript(document) && _AddDBSubject(document) && _SaveCollectInfo(document);
    } catch (...) {  // the pass's stages: whatever they throw fails the pass, with its line
        collected = false;
    }
    if (collected) {
        try {
            Json::Value answer(Json::objectValue);
            answer["file"] = ToNarrowString(dataFilePath.c_str(), CP_UTF8);
            const std::string text = Json::StyledWriter().write(answer);
            char* buffer = new (std::nothrow) char[text.size() + 1];
            if (buffer == nullptr) {
                WriteLog(kLogLevelError, kLogModule, L"[collect]申请内存失败. len[%ld], err[%ld]",
                         static_cast<long>(text.size() + 1), static_cast<long>(GetLastError()));
                return false;
            }
            std::memset(buffer, 0, text.size() + 1);
            std::memcpy(buffer, text.data(), text.size());
            *ppBuffer = buffer;
            return true;
        } catch (...) {  // rendering the answer: it fails the pass like a failed stage
        }
    }
    WriteLog(kLogLevelError, kLogModule, L"%s, 收集或添加主体路径或者保存信息失败，err[%ld]",
             L"ZylDBCollectImpl::CollectInfo", static_cast<long>(GetLastError()));
    return false;
}

bool ZylDBCollectImpl::RunDiscovery(Json::Value& document)
{
    if (!initialized) {
        WriteLog(kLogLevelError, kLogModule, L"未初始化，或者初始化失败");
        return false;
    }
    return FailSoftly(false, [&] { return _RunScript(document); });
}

bool ZylDBCollectImpl::_RunScript(Json::Value& document)
{
    if (getDpInfo == nullptr || releaseDpInfo == nullptr) {
        WriteLog(kLogLevelError, kLogModule, L"获取到处函数失败");
        return false;
    }
    char* buffer = nullptr;
    int length = 0;
    // Every buffer the module handed out goes back to it, whatever happens next.
    ScriptBufferRelease release(releaseDpInfo, buffer);
    if (!_CallGetDpInfo(&buffer, &length)) {
        return false;
    }
    if (buffer == nullptr || length <= 0) {
        return false;
    }
    const std::string text(buffer, static_cast<size_t>(length));
    if (!release.Release()) {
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
    // One save of the data file at a time, in this process and in any other that
    // collects into the same client tree (a diagnostic host beside the client).
    return SaveCollectedDocument(dataFilePath, StoredDocumentBytes(document));
}
