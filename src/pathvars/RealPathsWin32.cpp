// The parts of the resolvers that read the client installation: loading the
// mapping file, and the process's manager.
#include <windows.h>

#include "ManagerRealPath.h"

#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/Locks.h"
#include "common/Log.h"

#include <atomic>
#include <new>

namespace {

std::wstring MappingFilePath()
{
    return GetPelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
}

}  // namespace

IGetRealPath::IGetRealPath()
{
    LoadAndLog();
}

void IGetRealPath::LoadAndLog()
{
    bool loaded = false;
    try {
        loaded = LoadMapping();
    } catch (const std::bad_alloc&) {
        // The pass that asked fails; the mapping loaded before stays in use.
        throw;
    } catch (...) {
        SetMapping(nullptr);
    }
    if (loaded) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, L"IGetRealPath::IGetRealPath")
            << L"从dp_env_mapping.json文件加载json成功";
    } else {
        LogLine(LogLine::ErrorLevel{}, kLogModule, L"IGetRealPath::IGetRealPath")
            << L"从dp_env_mapping.json文件加载json失败";
    }
}

namespace {

// The file's last-write time and size; a file that is not there is a stamp of its
// own, so that its appearance counts as a change.
MappingFileStamp ReadStamp(const std::wstring& path)
{
    MappingFileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        stamp.exists = true;
        stamp.lastWrite = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
        stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return stamp;
}

}  // namespace

bool IGetRealPath::LoadMapping()
{
    const std::wstring path = MappingFilePath();
    // Taken before the read: a file replaced during the read then differs from
    // the stamp at the next check and is loaded again, never missed. Kept only
    // once the load has an outcome: a load that ran out of memory leaves the
    // mapping and the stamp it had, so the next pass loads the file again.
    const MappingFileStamp stamp = ReadStamp(path);
    Json::Value document;
    if (ReadJsonFile(path.c_str(), document) && (document.isObject() || document.isNull())) {
        SetMapping(std::make_shared<const MappingIndex>(document));
        loaded_ = stamp;
        return true;
    }
    // Whatever a partial parse left behind is not used: every lookup finds nothing.
    SetMapping(nullptr);
    loaded_ = stamp;
    WriteLog(kLogLevelError, kLogModule, L"加载文件失败 [%s]", path.c_str());
    return false;
}

bool IGetRealPath::ReloadIfChanged()
{
    try {
        if (ReadStamp(MappingFilePath()) == loaded_) {
            return false;
        }
        LoadAndLog();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

ManagerRealPath::ManagerRealPath()
{
    resolvers.push_back(std::make_unique<InstallRealPath>());
    resolvers.push_back(std::make_unique<CommonRealPath>());
}

void ManagerRealPath::ReloadMappingIfChanged()
{
    for (const std::unique_ptr<IGetRealPath>& resolver : resolvers) {
        resolver->ReloadIfChanged();
    }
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
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            manager = nullptr;
        }
        g_manager.store(manager, std::memory_order_release);
    }
    return manager;
}

ManagerRealPath* ExistingManagerRealPath()
{
    return g_manager.load(std::memory_order_acquire);
}
