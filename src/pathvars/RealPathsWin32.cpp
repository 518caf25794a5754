// The parts of the resolvers that read the client installation: loading the
// mapping file, and the process's manager.
#include "ManagerRealPath.h"

#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/Locks.h"
#include "common/Log.h"

#include <atomic>
#include <new>

IGetRealPath::IGetRealPath()
{
    bool loaded = false;
    try {
        loaded = LoadMapping();
    } catch (...) {
        mappingDoc = Json::Value();
    }
    if (loaded) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, L"IGetRealPath::IGetRealPath")
            << L"从dp_env_mapping.json文件加载json成功";
    } else {
        LogLine(LogLine::ErrorLevel{}, kLogModule, L"IGetRealPath::IGetRealPath")
            << L"从dp_env_mapping.json文件加载json失败";
    }
}

bool IGetRealPath::LoadMapping()
{
    const std::wstring path = GetPelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
    Json::Value document;
    if (ReadJsonFile(path.c_str(), document) && (document.isObject() || document.isNull())) {
        mappingDoc.swap(document);
        return true;
    }
    // Whatever a partial parse left behind is not used: every lookup finds nothing.
    mappingDoc = Json::Value();
    WriteLog(kLogLevelError, kLogModule, L"加载文件失败 [%s]", path.c_str());
    return false;
}

ManagerRealPath::ManagerRealPath()
{
    resolvers.push_back(std::make_unique<InstallRealPath>());
    resolvers.push_back(std::make_unique<CommonRealPath>());
}

namespace {

std::atomic<ManagerRealPath*> g_manager{nullptr};

TROLockerCSEx& ManagerLock()
{
    static TROLockerCSEx lock;
    return lock;
}

}  // namespace

ManagerRealPath* GetManagerRealPath()
{
    ManagerRealPath* manager = g_manager.load(std::memory_order_acquire);
    if (manager != nullptr) {
        return manager;
    }
    ScopedLock hold(&ManagerLock());
    manager = g_manager.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        try {
            manager = new ManagerRealPath();
        } catch (...) {
            manager = nullptr;
        }
        g_manager.store(manager, std::memory_order_release);
    }
    return manager;
}
