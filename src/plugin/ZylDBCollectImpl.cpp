#include <windows.h>
#include <shlwapi.h>

#include "ZylDBCollectImpl.h"

#include "common/InstallRoots.h"
#include "common/Log.h"
#include "signature/VerifiedLoad.h"

#include <new>

std::wstring RunModeIniPath()
{
    return GetHxTrayDir() + L"\\HxClient\\config\\data\\beaswitch.dat";
}

std::wstring CollectedDataFilePath()
{
    return GetPelorHostDir() + L"\\hxEng\\CollectInfo\\data" + L"\\" + L"dp_db_collect.dat";
}

ZylDBCollectImpl::ZylDBCollectImpl()
    : runMode(false), initialized(false), getDpInfo(nullptr), releaseDpInfo(nullptr)
{
    dataFilePath = CollectedDataFilePath();

    // Only the value 1 switches collection on; anything else, a missing file,
    // section or key included, leaves it off.
    const UINT persisted = GetPrivateProfileIntW(L"global_switch", L"db_runmode", 0, RunModeIniPath().c_str());
    if (persisted == 1) {
        runMode = true;
        WriteLog2(kLogModule, L"上次db_runmode的值为1");
    }
}

ZylDBCollectImpl::~ZylDBCollectImpl() = default;

ZylDBCollectImpl* ZylDBCollectImpl::Instance()
{
    // A function-local static: constructed by the first call, destroyed once when
    // the module is unloaded. If the constructor throws, the object does not exist
    // and the next call constructs it again.
    try {
        static ZylDBCollectImpl instance;
        return &instance;
    } catch (...) {  // CreateObject's construction: nothing thrown may reach the host
        return nullptr;
    }
}

#if !defined(_MSC_VER)
void* ZylDBCollectImpl::ScalarDeletingDestructor(unsigned int /*flags*/)
{
    // The instance has static storage and belongs to the module: it is destroyed
    // at unload, never through the table. A host that calls slot 0 anyway must
    // not free or destroy it, so this only answers as the destructor would.
    return this;
}
#endif

bool ZylDBCollectImpl::Init(int32_t /*unused*/)
{
    try {
        if (initialized) {
            return true;
        }
        const std::wstring path = GetPelorHostDir() + L"\\ProbeLua.dll";
        if (!PathFileExistsW(path.c_str())) {
            WriteLog(kLogLevelError, kLogModule, L"[%s]文件不存在", path.c_str());
            return false;
        }
        // The module is checked and loaded through one handle that denies writers,
        // so the bytes that were checked are the bytes that get loaded.
        HMODULE module = nullptr;
        const VerifiedLoadStatus status = LoadVerifiedModule(path.c_str(), &module);
        if (status == VerifiedLoadStatus::Rejected) {
            WriteLog(kLogLevelError, kLogModule, L"[%s]文件签名无效", path.c_str());
            return false;
        }
        if (status != VerifiedLoadStatus::Loaded || module == nullptr) {
            WriteLog(kLogLevelError, kLogModule, L"%s, 加载dll失败[%s]", L"ZylDBCollectImpl::Init", path.c_str());
            return false;
        }
        // The module stays loaded for the life of the process, also when an
        // export is missing.
        getDpInfo = reinterpret_cast<GetDpInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
        releaseDpInfo =
            reinterpret_cast<ReleaseDpInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
        if (getDpInfo == nullptr || releaseDpInfo == nullptr) {
            WriteLog(kLogLevelError, kLogModule, L"%s, 获取到处函数失败[%s]", L"ZylDBCollectImpl::Init", path.c_str());
            return false;
        }
        initialized = true;
        return true;
    } catch (...) {  // a slot: nothing thrown may reach the host
        return false;
    }
}

bool ZylDBCollectImpl::Reserved2()
{
    return true;
}

bool ZylDBCollectImpl::Reserved4(int32_t, int32_t)
{
    return true;
}

bool ZylDBCollectImpl::ReleaseInfo(char* pBuffer)
{
    // Buffers from CollectInfo are character arrays of this module's allocator.
    delete[] pBuffer;
    return true;
}

bool ZylDBCollectImpl::GetFixedValue(int* pValue)
{
    if (pValue == nullptr) {
        return false;
    }
    *pValue = 1;
    return true;
}

bool ZylDBCollectImpl::Reserved8(int32_t, int32_t, int32_t)
{
    return false;
}
