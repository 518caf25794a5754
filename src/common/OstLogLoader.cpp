#include "OstLogLoader.h"

#include <shlwapi.h>

#include "InstallRoots.h"
#include "Locks.h"
#include "Log.h"
#include "signature/VerifiedLoad.h"

#include <atomic>
#include <new>

#if defined(__i386__)
#define OSTLOG_THISCALL __attribute__((thiscall))
#else
#define OSTLOG_THISCALL
#endif

namespace {

using WriteSlot = int(OSTLOG_THISCALL*)(void* self, int level, const wchar_t* module, const wchar_t* text);
using LevelSlot = int(OSTLOG_THISCALL*)(void* self, int level);

constexpr int kWriteSlot = 1;
constexpr int kLevelSlot = 3;

std::atomic<CGetOstLog*> g_instance{nullptr};

TroLockerCSEx& InstanceLock()
{
    static TroLockerCSEx lock;
    return lock;
}

}  // namespace

CGetOstLog::CGetOstLog()
    : kind1Object_(nullptr), kind2Object_(nullptr), factory_(nullptr), releaseFunction_(nullptr),
      library_(nullptr)
{
}

std::wstring CGetOstLog::GetLibraryPath()
{
    const std::wstring root = GetHxTrayDir();
    const std::wstring engine = root + L"\\HxEng\\" + L"OstLog.dll";
    if (PathFileExistsW(engine.c_str())) {
        return engine;
    }
    return root + L"\\HxClient\\" + L"OstLog.dll";
}

bool CGetOstLog::LoadLibraryModule()
{
    if (library_ == nullptr) {
        const std::wstring path = GetLibraryPath();
        if (!PathFileExistsW(path.c_str())) {
            return false;
        }
        HMODULE module = nullptr;
        if (LoadVerifiedModule(path.c_str(), &module) != VerifiedLoadStatus::Loaded) {
            return false;
        }
        library_ = module;
    }
    factory_ = reinterpret_cast<int(__cdecl*)(void**, int)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "CreateObject")));
    releaseFunction_ = reinterpret_cast<int(__cdecl*)(void*)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "ReleaseObject")));
    return factory_ != nullptr && releaseFunction_ != nullptr;
}

void CGetOstLog::Load()
{
    if (!LoadLibraryModule()) {
        return;
    }
    try {
        void* object = nullptr;
        if (factory_(&object, 2) != 0) {
            kind2Object_ = static_cast<OstLogObject*>(object);
        } else {
            object = nullptr;
            if (factory_(&object, 1) != 0) {
                kind1Object_ = static_cast<OstLogObject*>(object);
            }
        }
    } catch (...) {  // the logging library's factory must not take the host down with it
    }
}

OstLogObject* CGetOstLog::ActiveObject() const
{
    return kind2Object_ != nullptr ? kind2Object_ : kind1Object_;
}

bool CGetOstLog::IsLevelEnabled(int level) const
{
    OstLogObject* object = ActiveObject();
    if (object == nullptr || object->table == nullptr) {
        return false;
    }
    return reinterpret_cast<LevelSlot>(object->table[kLevelSlot])(object, level) != 0;
}

void CGetOstLog::WriteLine(int level, const wchar_t* module, const wchar_t* text) const
{
    OstLogObject* object = ActiveObject();
    if (object == nullptr || object->table == nullptr) {
        return;
    }
    reinterpret_cast<WriteSlot>(object->table[kWriteSlot])(object, level, module, text);
}

CGetOstLog* GetLogInstance()
{
    CGetOstLog* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    ScopedLock hold(&InstanceLock());
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new (std::nothrow) CGetOstLog();
        if (instance == nullptr) {
            return nullptr;
        }
        try {
            instance->Load();
        } catch (...) {  // logging: a load that fails leaves the instance without a logging object
        }
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

bool IsLogLevelEnabled(int level)
{
    try {
        CGetOstLog* instance = GetLogInstance();
        return instance != nullptr && instance->IsLevelEnabled(level);
    } catch (...) {  // logging: a level the library cannot be asked about is off
        return false;
    }
}

void ForwardLogLine(int level, const wchar_t* module, const wchar_t* text)
{
    try {
        CGetOstLog* instance = GetLogInstance();
        if (instance != nullptr) {
            instance->WriteLine(level, module, text);
        }
    } catch (...) {  // logging: a line the library cannot take is dropped
    }
}
