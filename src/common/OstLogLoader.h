#pragma once

// Windows build: the loader of the client's logging library. One instance per
// process, made on the first log call and never destroyed. On creation it finds
// the library under the HxTray root, loads it only after its module signature
// check passed, and asks its factory for a logging object, kind 2 first and kind 1
// only when kind 2 is refused. With no logging object, every level is off.
#include <windows.h>

#include <string>

// The library's logging object as a host built with Microsoft's compiler sees it:
// a table of thiscall slots; slot 1 writes (level, module, text), slot 3 answers
// whether a level is written (non-zero for yes). Other slots are not used.
struct OstLogObject {
    void** table;
};

class CGetOstLog {
public:
    CGetOstLog();
    virtual ~CGetOstLog() = default;

    CGetOstLog(const CGetOstLog&) = delete;
    CGetOstLog& operator=(const CGetOstLog&) = delete;

    // Loads the library and asks for the logging object; reports nothing.
    void Load();

    bool IsLevelEnabled(int level) const;
    void WriteLine(int level, const wchar_t* module, const wchar_t* text) const;

    // "\HxEng\OstLog.dll" under the HxTray root when a file is there, otherwise
    // "\HxClient\OstLog.dll", taken without testing it.
    virtual std::wstring GetLibraryPath();

private:
    bool LoadLibraryModule();
    OstLogObject* ActiveObject() const;

    OstLogObject* kind1Object_;
    OstLogObject* kind2Object_;
    int(__cdecl* factory_)(void** object, int kind);
    int(__cdecl* releaseFunction_)(void* object);
    HMODULE library_;
};

// The process-wide instance, created on first use under the process-wide lock.
CGetOstLog* GetLogInstance();
