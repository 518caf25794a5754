#pragma once

// The outside world of the discovery script, as the module's C++ side sees it. The
// Lua bindings (HostBindings.cpp) expose it as the global table "host"; the Windows
// build implements it over the registry, the service manager and the file system
// (HostApiWin32.h), the script tests over a machine description.
//
// Text is UTF-8, with one exception: the subkey names RegSubkeys gives are the
// exact UTF-16 names, so that a name holding a lone surrogate still opens its key;
// such a surrogate comes as its own three-byte sequence (ED A0..BF xx), and paths
// passed back may hold these sequences too. Everywhere else a lone surrogate of
// the system's text reads as U+FFFD. Paths and registry paths are compared without
// case.
//
// Every query distinguishes "not there" (Missing: no evidence, the script goes on)
// from "could not be asked" (Failed: the discovery as a whole cannot be trusted, so
// the script call fails rather than report fewer installations than there are).
// One item that is too large, cannot be opened or is of a kind the script does not
// read is not there, with a note in the log; a list the discovery rests on (the
// subkeys of a key that exists, the services) that cannot be read is Failed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class HostStatus { Ok, Missing, Failed };

// The registry view a query names: the 64-bit or the 32-bit one.
enum class RegView { View64, View32 };

// Limits of what one answer holds. A name, path or string value longer than the
// system's own limit for a path is left out before the script sees it; so are the
// values of a key beyond kMaxKeyValuesBytes in all (the key is then not there).
// A subkey list or the service list beyond kMaxListBytes cannot be taken whole,
// so the query fails. Each entry counts kEntryOverhead bytes besides its text, so
// that the number of entries is bounded too.
constexpr std::size_t kMaxTextUnits = 32767;  // UTF-16 units
constexpr std::size_t kMaxKeyValuesBytes = 4u << 20;
constexpr std::size_t kMaxListBytes = 8u << 20;
constexpr std::size_t kEntryOverhead = 16;

// One registry value as the host reads it.
struct RegData {
    enum class Kind { String, ExpandString, Integer, MultiString };
    Kind kind = Kind::String;
    std::string text;                  // String, ExpandString (as stored: not expanded)
    std::int64_t number = 0;           // Integer (REG_DWORD, REG_QWORD)
    std::vector<std::string> strings;  // MultiString
};

// The machine-wide folders a REG_EXPAND_SZ value may name (see MachineText.h);
// empty where the machine has none.
struct MachineFolders {
    std::string programFiles64;  // the 64-bit program folder (the only one on a 32-bit system)
    std::string programFiles32;  // the 32-bit program folder of a 64-bit system
    std::string systemRoot;
    std::string systemDrive;
    std::string programData;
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
    // The names of the subkeys of HKLM\path (exact, see above). Missing when the
    // key does not exist; Failed when it exists but cannot be opened (access
    // denied included) or listed, or when the list is too large.
    virtual HostStatus RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names) = 0;
    // Every value of HKLM\path of a kind RegData holds; the default value is named
    // "". Values of other kinds are passed over without being read, and one that
    // is too large is left out. Missing when the key does not exist, or is one item
    // among others (required false) that cannot be opened (access denied included)
    // or whose values are too large in all; Failed when they cannot be listed, or
    // when a required key (one the discovery rests on, such as a vendor's list of
    // instances) exists but cannot be opened or read whole.
    virtual HostStatus RegValues(RegView view, const std::string& path, bool required,
                                 std::vector<std::pair<std::string, RegData>>& values) = 0;
    // One value, its name matched without case. Missing also when the value is of
    // another kind or too large, or the key cannot be opened.
    virtual HostStatus RegValue(RegView view, const std::string& path, const std::string& name, RegData& value) = 0;
    // Every Win32 service; one that went away, is withheld from this account or
    // whose configuration is too large is left out.
    virtual HostStatus Services(std::vector<ServiceEntry>& services) = 0;
    // Missing when the file does not exist, has no version resource or one too
    // large to read. Only for absolute paths on a local drive.
    virtual HostStatus FileVersion(const std::string& path, FileVersionData& version) = 0;
    // Only for absolute paths on a local drive.
    virtual bool FileExists(const std::string& path) = 0;
    virtual bool DirExists(const std::string& path) = 0;
    // The folders REG_EXPAND_SZ values are expanded from: machine-wide values,
    // never the environment of this process.
    virtual void Folders(MachineFolders& folders) = 0;
    virtual void Log(const std::string& text) = 0;

protected:
    ~IHostApi() = default;
};
