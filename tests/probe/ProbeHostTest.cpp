// The host API over the real Windows calls: registry values of every kind and
// views, services registered with sc, version resources of built executables and
// the resolution of command lines against files on disk.
#include "WinTestSupport.h"
#include "common/WinHandles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring BinDir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n < MAX_PATH ? n : 0);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

bool MakeFile(const std::wstring& path)
{
    for (std::size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return file.valid();
}

bool SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

bool UnderWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

TEST(HostRegistry, ValuesOfEveryKind)
{
    // Written and read in the 32-bit view: the process's own view in both lanes.
    const wchar_t* path = L"SOFTWARE\\TarnProbeTest\\Values";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarnProbeTest");
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring name = L"MySQL Server 8.0";
    const std::wstring home = L"%ProgramFiles%\\MySQL";
    const std::wstring home32 = L"%programfiles(x86)%\\MySQL";
    const std::wstring homeOther = L"%windir%\\MySQL";
    const std::wstring longText(3000, L'x');
    const std::wstring tooLong(40000, L'y');
    const wchar_t multi[] = L"C:\\a\0C:\\b\0";
    const DWORD port = 3306;
    const unsigned long long big = 0x100000001ULL;
    const BYTE blob[] = {1, 2, 3};
    const std::vector<BYTE> hugeBlob(2u << 20, 0x5A);
    ASSERT_TRUE(SetValue(key.get(), L"Name", REG_SZ, name.c_str(), (name.size() + 1) * 2));
    ASSERT_TRUE(SetValue(key.get(), L"Home", REG_EXPAND_SZ, home.c_str(), (home.size() + 1) * 2));
    ASSERT_TRUE(SetValue(key.get(), L"Home32", REG_EXPAND_SZ, home32.c_str(), (home32.size() + 1) * 2));
    ASSERT_TRUE(SetValue(key.get(), L"HomeOther", REG_EXPAND_SZ, homeOther.c_str(), (homeOther.size() + 1) * 2));
    ASSERT_TRUE(SetValue(key.get(), L"Long", REG_SZ, longText.c_str(), (longText.size() + 1) * 2));
    ASSERT_TRUE(SetValue(key.get(), L"TooLong", REG_SZ, tooLong.c_str(), (tooLong.size() + 1) * 2));
    // Stored without its terminator, as some installers write strings.
    ASSERT_TRUE(SetValue(key.get(), L"Bare", REG_SZ, L"abc", 6));
    ASSERT_TRUE(SetValue(key.get(), L"Paths", REG_MULTI_SZ, multi, sizeof(multi)));
    ASSERT_TRUE(SetValue(key.get(), L"Port", REG_DWORD, &port, sizeof(port)));
    ASSERT_TRUE(SetValue(key.get(), L"Big", REG_QWORD, &big, sizeof(big)));
    ASSERT_TRUE(SetValue(key.get(), L"Blob", REG_BINARY, blob, sizeof(blob)));
    ASSERT_TRUE(SetValue(key.get(), L"HugeBlob", REG_BINARY, hugeBlob.data(), static_cast<DWORD>(hugeBlob.size())));
    ASSERT_TRUE(SetValue(key.get(), L"", REG_SZ, L"default", 16));
    UniqueRegKey sub;
    ASSERT_EQ(RegCreateKeyExW(key.get(), L"Instance A", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              sub.put(), nullptr),
              ERROR_SUCCESS);

    // REG_EXPAND_SZ from the machine's folders: %ProgramFiles% is the 64-bit one
    // even where this 32-bit process's environment names the x86 folder; the x86
    // folder exists on a 64-bit system only.
    const std::string error = RunWithWindowsHost(
        std::string("local wow64 = ") + (UnderWow64() ? "true" : "false") + R"(
        local p = "SOFTWARE\\TarnProbeTest\\Values"
        local v = host.reg_values(32, p)
        check(v.Name == "MySQL Server 8.0", "REG_SZ", v.Name)
        check(v.Home == "C:\\Program Files\\MySQL", "REG_EXPAND_SZ from the 64-bit program folder", v.Home)
        check(v.Home32 == (wow64 and "C:\\Program Files (x86)\\MySQL" or nil), "the 32-bit program folder", v.Home32)
        check(v.HomeOther == nil, "REG_EXPAND_SZ with another variable is left out", v.HomeOther)
        check(v.Long == string.rep("x", 3000), "long value", #tostring(v.Long))
        check(v.TooLong == nil, "a value over the text limit is left out", #tostring(v.TooLong))
        check(v.Bare == "abc", "string without terminator", v.Bare)
        check(v.Paths[1] == "C:\\a" and v.Paths[2] == "C:\\b" and #v.Paths == 2, "REG_MULTI_SZ", #v.Paths)
        check(v.Port == 3306 and math.type(v.Port) == "integer", "REG_DWORD", v.Port)
        check(v.Big == 0x100000001, "REG_QWORD", v.Big)
        check(v.Blob == nil and v.HugeBlob == nil, "REG_BINARY is left out", v.Blob)
        check(v[""] == "default", "default value", v[""])
        check(host.reg_value(32, p, "port") == 3306, "value names without case")
        check(host.reg_value(32, p, "HOME") == "C:\\Program Files\\MySQL", "one REG_EXPAND_SZ value")
        check(host.reg_value(32, p, "Blob") == nil and host.reg_value(32, p, "hugeblob") == nil,
              "one value of another kind")
        check(host.reg_value(32, p, "toolong") == nil, "one value over the text limit")
        check(host.reg_value(32, p, "none") == nil, "missing value")
        local keys = host.reg_subkeys(32, "software\\tarnprobetest\\values")
        check(#keys == 1 and keys[1] == "Instance A", "subkeys", keys[1])
        check(host.reg_subkeys(32, p .. "\\Missing") == nil, "missing key")
        check(host.reg_values(32, p .. "\\Missing") == nil, "missing key's values")
        check(host.reg_values(32, p .. "\\" .. string.rep("n", 300) .. "\\Setup") == nil,
              "a key whose name the registry cannot hold")
        return {})");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarnProbeTest");
    EXPECT_EQ(error, "");
}

TEST(HostRegistry, EnumeratedKeyNamesOpenTheirKeys)
{
    // A name with a lone surrogate, as a broken installer may write one: the name
    // the host lists must open that key again.
    const std::wstring parent = L"SOFTWARE\\TarnProbeNames\\Names";
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarnProbeNames");
    for (const std::wstring& name : {std::wstring(L"Plain"), std::wstring(L"Lone\xDC01" L"End")}) {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (parent + L"\\" + name).c_str(), 0, nullptr, 0,
                                  KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_TRUE(SetValue(key.get(), L"DisplayName", REG_SZ, name.c_str(), (name.size() + 1) * 2));
    }
    const std::string error = RunWithWindowsHost(R"(
        local parent = "SOFTWARE\\TarnProbeNames\\Names"
        local names = host.reg_subkeys(32, parent)
        check(#names == 2, "two subkeys", #names)
        local seen = 0
        for _, name in ipairs(names) do
          local display = host.reg_value(32, parent .. "\\" .. name, "DisplayName")
          check(display ~= nil, "the key opens by its listed name", name)
          check(host.reg_values(32, parent .. "\\" .. name) ~= nil, "its values", name)
          -- Values are text for the result: the surrogate reads as U+FFFD there.
          check(utf8.len(display) ~= nil, "the value is UTF-8", display)
          seen = seen + 1
        end
        check(seen == 2, "both", seen)
        return {})");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarnProbeNames");
    EXPECT_EQ(error, "");
}

TEST(HostRegistry, EachViewSeesOnlyItsOwnKeys)
{
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) {
        GTEST_SKIP() << "a 32-bit system has one registry view";
    }
    // Written as an installer of each width would, through the system's reg tool.
    RunTool(L"reg delete HKLM\\SOFTWARE\\TarnProbeView64 /f /reg:64");
    RunTool(L"reg delete HKLM\\SOFTWARE\\TarnProbeView32 /f /reg:32");
    ASSERT_EQ(RunTool(L"reg add HKLM\\SOFTWARE\\TarnProbeView64 /v Where /d sixty-four /f /reg:64"), 0);
    ASSERT_EQ(RunTool(L"reg add HKLM\\SOFTWARE\\TarnProbeView32 /v Where /d thirty-two /f /reg:32"), 0);
    const std::string error = RunWithWindowsHost(R"(
        check(host.reg_value(64, "SOFTWARE\\TarnProbeView64", "Where") == "sixty-four", "64-bit key in its view")
        check(host.reg_value(32, "SOFTWARE\\TarnProbeView64", "Where") == nil, "64-bit key in the 32-bit view")
        check(host.reg_value(32, "SOFTWARE\\TarnProbeView32", "Where") == "thirty-two", "32-bit key in its view")
        check(host.reg_value(64, "SOFTWARE\\TarnProbeView32", "Where") == nil, "32-bit key in the 64-bit view")
        local found64 = false
        for _, name in ipairs(host.reg_subkeys(64, "SOFTWARE")) do found64 = found64 or name == "TarnProbeView64" end
        check(found64, "64-bit subkey list")
        return {})");
    RunTool(L"reg delete HKLM\\SOFTWARE\\TarnProbeView64 /f /reg:64");
    RunTool(L"reg delete HKLM\\SOFTWARE\\TarnProbeView32 /f /reg:32");
    EXPECT_EQ(error, "");
}

TEST(HostServices, ListsServicesAsTheManagerHoldsThem)
{
    // Names of this run only: the prefix's service manager may keep a deleted
    // service's name (and display name) from being used again for a while.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::wstring run = std::to_wstring(now.QuadPart % 1000000007);
    const std::wstring quoted = L"TarnProbeQuoted" + run;
    const std::wstring unquoted = L"TarnProbeUnquoted" + run;
    const std::wstring dir = BinDir() + L"\\probe_services\\Server Dir";
    ASSERT_EQ(RunTool(L"sc create " + quoted + L" binPath= \"\\\"" + dir +
                      L"\\srv.exe\\\" -s quoted\" start= demand DisplayName= \"Tarn Probe " + run + L"\""),
              0);
    ASSERT_EQ(RunTool(L"sc create " + unquoted + L" binPath= \"" + dir + L"\\srv.exe -s bare\" start= disabled"), 0);
    // Every listed service has its fields; the two made here are checked exactly
    // when the manager lists them (wine's lists a service made in the running
    // session only after it has been restarted).
    const std::string error = RunWithWindowsHost(
        "local dir, qname, uname = " + LuaQuote(Utf8(dir)) + ", " + LuaQuote(Utf8(quoted)) + ", " +
        LuaQuote(Utf8(unquoted)) + R"(
        local starts = { boot = 1, system = 1, auto = 1, demand = 1, disabled = 1 }
        local states = { stopped = 1, start_pending = 1, stop_pending = 1, running = 1, continue_pending = 1,
                         pause_pending = 1, paused = 1 }
        local seen, count = {}, 0
        for _, s in ipairs(host.services()) do
          seen[s.name] = s
          count = count + 1
          check(s.name ~= "" and s.binary ~= "", "name and image path", s.name)
          check(starts[s.start] and states[s.state], "start type and state", s.name .. " " .. s.start .. " " .. s.state)
        end
        check(count > 0, "services listed")
        local q, b = seen[qname], seen[uname]
        if q then
          check(q.binary == '"' .. dir .. '\\srv.exe" -s quoted', "quoted image path", q.binary)
          check(q.display == "Tarn Probe " .. qname:match("%d+$"), "display name", q.display)
          check(q.start == "demand" and q.state == "stopped", "demand start", q.start .. " " .. q.state)
        end
        if b then
          check(b.binary == dir .. "\\srv.exe -s bare", "unquoted image path", b.binary)
          check(b.start == "disabled" and b.state == "stopped", "disabled start", b.start .. " " .. b.state)
        end
        return {})");
    RunTool(L"sc delete " + quoted);
    RunTool(L"sc delete " + unquoted);
    EXPECT_EQ(error, "");
}

TEST(HostFiles, VersionResourcesOfBuiltExecutables)
{
    const std::string bin = Utf8(BinDir());
    const std::string error = RunWithWindowsHost(
        "local bin = " + LuaQuote(bin) + R"(
        local v = host.file_version(bin .. "\\probe_versioned.exe")
        check(v ~= nil, "version resource found")
        check(v.file == "2019.150.2000.5", "fixed file version", v.file)
        check(v.product == "15.0.2000.5", "ProductVersion", v.product)
        local s = host.file_version(bin .. "\\probe_strings_only.exe")
        check(s ~= nil and s.file == "8.0.36.0" and s.product == "8.0.36", "ProductVersion of another language",
              s and s.product)
        check(host.file_version(bin .. "\\probe_plain.exe") == nil, "no version resource")
        check(host.file_version(bin .. "\\probe_missing.exe") == nil, "missing file")
        return {})");
    EXPECT_EQ(error, "");
}

TEST(HostFiles, CommandLinesResolveToExistingFiles)
{
    const std::wstring base = BinDir() + L"\\probe_cmdline";
    ASSERT_TRUE(MakeFile(base + L"\\Program Files\\App Dir\\server.exe"));
    ASSERT_TRUE(MakeFile(base + L"\\Tools\\run"));
    CreateDirectoryW((base + L"\\Program").c_str(), nullptr);  // a directory is no candidate
    const std::string error = RunWithWindowsHost(
        "local base = " + LuaQuote(Utf8(base)) + R"(
        local cases = {
          { base .. "\\Program Files\\App Dir\\server.exe -k run", base .. "\\Program Files\\App Dir\\server.exe", "-k run" },
          { base .. "\\Program Files\\App Dir\\server -k", base .. "\\Program Files\\App Dir\\server.exe", "-k" },
          { '"' .. base .. '\\Program Files\\App Dir\\server.exe" -k', base .. "\\Program Files\\App Dir\\server.exe", "-k" },
          { base .. "\\Tools\\run now", base .. "\\Tools\\run", "now" },
          { base .. "\\Program Files\\Gone\\x.exe -a", base .. "\\Program", "Files\\Gone\\x.exe -a" },
        }
        for i, c in ipairs(cases) do
          local exe, args = host.split_command_line(c[1])
          check(exe == c[2] and args == c[3], "case " .. i, tostring(exe) .. " | " .. tostring(args))
        end
        check(host.split_command_line("") == nil, "empty line")
        check(host.file_exists(base .. "\\tools\\RUN") and not host.file_exists(base .. "\\Tools"), "file_exists")
        check(host.dir_exists(base .. "\\Program Files") and not host.dir_exists(base .. "\\Tools\\run"), "dir_exists")
        check(host.file_exists("\\\\?\\" .. base .. "\\Tools\\run"), "a local path in its long form")
        return {})");
    EXPECT_EQ(error, "");
}

TEST(HostFiles, NetworkAndRelativePathsAreNotLookedAt)
{
    // A file beside the current directory exists by its relative name; the host
    // must not resolve registry data against this process's directory, nor make a
    // connection to another machine for a path.
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    const std::wstring relative = L"probe_relative_server.exe";
    const std::wstring full = std::wstring(current) + L"\\" + relative;
    ASSERT_TRUE(MakeFile(full));
    const std::string error = RunWithWindowsHost(
        "local relative, full, drive = " + LuaQuote(Utf8(relative)) + ", " + LuaQuote(Utf8(full)) + ", " +
        LuaQuote(Utf8(std::wstring(current, 2))) + R"(
        check(host.file_exists(full), "the file is there")
        check(not host.file_exists(relative), "a relative path")
        check(not host.file_exists(drive .. relative), "a drive-relative path")
        check(host.file_version(relative) == nil, "a relative path's version")
        local bare = relative:sub(1, -5)
        check(host.split_command_line(bare .. " -x") == bare, "a relative candidate is not there")
        for _, path in ipairs({ "\\\\127.0.0.1\\c$\\windows\\win.ini", "//127.0.0.1/c$/windows",
                                "\\\\?\\UNC\\127.0.0.1\\c$\\windows", "\\\\.\\C:\\windows" }) do
          check(not host.file_exists(path) and not host.dir_exists(path) and host.file_version(path) == nil,
                "not looked at", path)
        end
        return {})");
    DeleteFileW(full.c_str());
    EXPECT_EQ(error, "");
}

}  // namespace
