#include <windows.h>

#include "ZylDBCollectImpl.h"

#include "common/CHelper.h"
#include "common/Log.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool SameKey(const wchar_t* key, const wchar_t* expected)
{
    return std::wcscmp(key, expected) == 0;
}

}  // namespace

bool ZylDBCollectImpl::SetContext(const wchar_t* pKeyName, const void* pValue, int nLen)
{
    try {
        // "db_runmode" reads a 32-bit integer through pValue, so a shorter value is
        // refused like a missing one rather than read past its end.
        const bool runModeKey = pKeyName != nullptr && SameKey(pKeyName, L"db_runmode");
        if (pKeyName == nullptr || pValue == nullptr || nLen <= 0 ||
            (runModeKey && nLen < static_cast<int>(sizeof(int32_t)))) {
            WriteLog(kLogLevelError, kLogModule, L"%s, 参数错误, pKeyName[%p], pValue[%p], nLen[%d]",
                     L"ZylDBCollectImpl::SetContext", pKeyName, pValue, nLen);
            return false;
        }
        WriteLog2(kLogModule, L"%s, key[%s]", L"ZylDBCollectImpl::SetContext", pKeyName);

        if (runModeKey) {
            ScopedLock hold(&lock);
            int32_t value = 0;
            std::memcpy(&value, pValue, sizeof(value));
            const bool on = value != 0;
            runMode.store(on);
            const std::wstring text = std::to_wstring(on ? 1 : 0);
            if (WritePrivateProfileStringW(L"global_switch", L"db_runmode", text.c_str(),
                                           RunModeIniPath().c_str())) {
                WriteLog2(kLogModule, L"%s, 写db_runmode状态到beaswitch.dat成功", L"ZylDBCollectImpl::SetContext");
            }
            // The new switch holds for this process whether or not it was persisted.
            return true;
        }
        if (SameKey(pKeyName, L"del_kv_ds_ext_file")) {
            return _DelDbCollectFile(pValue);
        }
        WriteLog2(kLogModule, L"%s, 不支持此配置的键值[%s]", L"ZylDBCollectImpl::SetContext", pKeyName);
        return false;
    } catch (...) {  // a slot: nothing thrown may reach the host
        return false;
    }
}

bool ZylDBCollectImpl::_DelDbCollectFile(const void* pValue)
{
    if (pValue == nullptr) {
        return false;
    }
    WriteLog2(kLogModule, L"enter _DelDbCollectFile");
    const long removed = CHelper::DeleteFileForce(dataFilePath);
    WriteLog2(kLogModule, L"out _DelDbCollectFile [%ld]", removed);
    return removed != 0;
}
