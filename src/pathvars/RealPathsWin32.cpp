// The parts of the resolvers that read the client installation: loading the
// mapping file, and the process's manager.
#include <windows.h>

#include "ManagerRealPath.h"

#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/Locks.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "signature/Sha256.h"

#include <atomic>

std::wstring MappingFilePath()
{
    return GetPelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
}

namespace {

// The mapping file's bytes, read once, and what they are: whether the file was
// there, and the digest of exactly those bytes, which are the ones parsed.
struct MappingFileRead {
    bool exists = false;
    std::string bytes;
    MappingFileContent content;
};

MappingFileRead ReadMappingFile(const std::wstring& path)
{
    MappingFileRead read;
    read.exists = ReadJsonFileBytes(path.c_str(), read.bytes);
    read.content.exists = read.exists;
    Sha256 sha;
    sha.Update(reinterpret_cast<const uint8_t*>(read.bytes.data()), read.bytes.size());
    sha.Final(read.content.digest);
    return read;
}

}  // namespace

IGetRealPath::IGetRealPath()
{
    const MappingFileRead read = ReadMappingFile(MappingFilePath());
    LoadAndLog(read.exists, read.bytes, read.content);
}

void IGetRealPath::LoadAndLog(bool exists, const std::string& bytes, const MappingFileContent& content)
{
    // Out of memory fails the pass that asked, and the mapping loaded before stays
    // in use; any other failure leaves no mapping.
    bool loaded = false;
    if (!FailSoftly([&] { loaded = LoadMapping(exists, bytes, content); })) {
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

bool IGetRealPath::LoadMapping(bool exists, const std::string& bytes, const MappingFileContent& content)
{
    // The content is kept only once the load has an outcome: a load that ran out
    // of memory leaves the mapping and the content it had, so the next pass loads
    // the file again.
    Json::Value document;
    if (exists && ParseJsonFileBytes(bytes, document) && (document.isObject() || document.isNull())) {
        SetMapping(std::make_shared<const MappingIndex>(document));
        loaded_ = content;
        return true;
    }
    // Whatever a partial parse left behind is not used: every lookup finds nothing.
    SetMapping(nullptr);
    loaded_ = content;
    WriteLog(kLogLevelError, kLogModule, L"加载文件失败 [%s]", MappingFilePath().c_str());
    return false;
}

bool IGetRealPath::ReloadIfChanged()
{
    return FailSoftly(false, [&] {
        // One read: the bytes that are compared are the bytes that are parsed, so
        // a rewrite between two reads cannot pair one content with the other's
        // digest.
        const MappingFileRead read = ReadMappingFile(MappingFilePath());
        if (read.content == loaded_) {
            return false;
        }
        LoadAndLog(read.exists, read.bytes, read.content);
        return true;
    });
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
        manager = FailSoftly(nullptr, [] { return new ManagerRealPath(); });
        g_manager.store(manager, std::memory_order_release);
    }
    return manager;
}

ManagerRealPath* ExistingManagerRealPath()
{
    return g_manager.load(std::memory_order_acquire);
}
