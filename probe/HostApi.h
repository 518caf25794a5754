#pragma once

// The outside world of the discovery script, as the module's C++ side sees it. The
// Lua bindings (HostBindings.cpp) expose it as the global table "host"; the Windows
// build implements it over the registry, the service manager and the file system
// (HostApiWin32.cpp), the script tests over a machine description.
//
// All text is UTF-8. Paths and registry paths are compared without case. Every
// query distinguishes "not there" (Missing: no evidence, the script goes on) from
// "could not be asked" (Failed: the discovery as a whole cannot be trusted, so the
// script call fails rather than report fewer installations than there are).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class HostStatus { Ok, Missing, Failed };

// The registry view a query names: the 64-bit or the 32-bit one.
enum class RegView { View64, View32 };

// One registry value as the script sees it.
struct RegData {
    enum class Kind { String, Integer, MultiString };
    Kind kind = Kind::String;
    std::string text;                  // String
    std::int64_t number = 0;           // Integer (REG_DWORD, REG_QWORD)
    std::vector<std::string> strings;  // MultiString
};

struct ServiceEntry {
    std::string name;
    std::string display;
    std::string binary;  // the image path as the service manager holds it
    std::string start;   // "boot", "system", "auto", "demand", "disabled"
    std::string state;   // "stopped", "running", ... or "unknown"
};

struct FileVersionData {
    bool hasFile = false;
    std::string file;  // "a.b.c.d" from the fixed file version
    bool hasProduct = false;
    std::string product;  // the ProductVersion string
};

class IHostApi {
public:
    // The names of the subkeys of HKLM\path.
    virtual HostStatus RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names) = 0;
    // Every value of HKLM\path of a kind RegData holds; the default value is named "".
    virtual HostStatus RegValues(RegView view, const std::string& path,
                                 std::vector<std::pair<std::string, RegData>>& values) = 0;
    // One value; Missing also when the value is of another kind.
    virtual HostStatus RegValue(RegView view, const std::string& path, const std::string& name, RegData& value) = 0;
    // Every Win32 service.
    virtual HostStatus Services(std::vector<ServiceEntry>& services) = 0;
    // Missing when the file does not exist or has no version resource.
    virtual HostStatus FileVersion(const std::string& path, FileVersionData& version) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual bool DirExists(const std::string& path) = 0;
    virtual void Log(const std::string& text) = 0;

protected:
    ~IHostApi() = default;
};
