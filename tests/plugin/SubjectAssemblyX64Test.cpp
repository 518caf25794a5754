// Subject assembly over x64 (PE32+) process files installed under C:\Program Files,
// as a 64-bit database server is on a 64-bit machine: the signer is read from the
// 64-bit header layout and the system's check of the signature covers the file.
#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "common/TextConvert.h"

#include <json/json.h>

#include <string>

#ifndef TARN_SUBJECT_FIXTURE_DIR
#error TARN_SUBJECT_FIXTURE_DIR names the folder of the signed process files
#endif

namespace {

std::string Utf8(const std::wstring& text) { return ToNarrowString(text.c_str(), CP_UTF8); }

// Removes the installation folder again when the test ends.
struct InstalledFolder {
    std::wstring path;
    explicit InstalledFolder(std::wstring folder) : path(std::move(folder)) { RemoveTree(path); }
    ~InstalledFolder() { RemoveTree(path); }
};

}  // namespace

TEST(SubjectAssemblyX64, SignedPe32PlusUnderProgramFilesIsReadAndChecked)
{
    CollectorScenario scenario(L"assembly_x64");
    const InstalledFolder home(L"C:\\Program Files\\TarnX64Db");
    const std::wstring bin = home.path + L"\\bin";
    ASSERT_TRUE(MakeDirectories(bin));
    const std::wstring fixtures = ToWideString(TARN_SUBJECT_FIXTURE_DIR, CP_UTF8) + L"\\";
    const std::wstring server = bin + L"\\tarn-server.exe";
    const std::wstring tampered = bin + L"\\tampered.exe";
    ASSERT_TRUE(CopyFileW((fixtures + L"vendor_a_x64.exe").c_str(), server.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((fixtures + L"tampered_a_x64.exe").c_str(), tampered.c_str(), FALSE));

    Json::Value rules(Json::objectValue);
    Json::Value& subjects = rules["None"][0]["subject"];
    for (const std::wstring& proc : {server, tampered}) {
        Json::Value entry(Json::objectValue);
        entry["dbtype"] = "mysql";
        entry["proc"] = Utf8(proc);
        entry["sign"].append("Tarn Vendor A");
        subjects.append(entry);
    }
    const std::wstring rulesDir = scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", Json::StyledWriter().write(rules)));
    scenario.SetScriptResult("[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}]");

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    scenario.Tree().TakeLog();
    char* buffer = nullptr;
    ASSERT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);

    Json::Value stored;
    ASSERT_TRUE(Json::Reader().parse(DataFileText(scenario), stored));
    const Json::Value& allow = stored[0]["allow_process"];
    ASSERT_EQ(allow.size(), 2u) << Json::StyledWriter().write(stored);
    // In path order: the changed copy still names its signer, but the system
    // rejects its signature; the intact one passes.
    EXPECT_EQ(allow[0]["name"].asString(), Utf8(tampered));
    EXPECT_EQ(allow[0]["sign"].size(), 1u);
    EXPECT_EQ(allow[0]["sign"][0].asString(), "Tarn Vendor A");
    EXPECT_EQ(allow[0]["verify_result"].asInt(), 1);
    EXPECT_EQ(allow[1]["name"].asString(), Utf8(server));
    EXPECT_EQ(allow[1]["sign"].size(), 1u);
    EXPECT_EQ(allow[1]["sign"][0].asString(), "Tarn Vendor A");
    EXPECT_EQ(allow[1]["verify_result"].asInt(), 0);

    const auto lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 5, L"ZylDBCollectImpl::_MakeAllowProcArray, 主体路径:" + tampered +
                                       L" 的数字签名校验不通过, err[0x80096010]"),
              1u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]主体的[Tarn Vendor A]签名在配置的主体签名列表中,验证通过"),
              1u);
}
