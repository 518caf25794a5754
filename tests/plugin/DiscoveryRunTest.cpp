// The scripting module's discovery alone, for the tools that repeat a pass without
// its save: only after a successful Init, as a pass runs it, and without a save.
// The collector is linked in directly, as the tools link it.
#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "plugin/ZylDBCollectImpl.h"

#include <json/json.h>

#include <string>
#include <vector>

TEST(RunDiscovery, OnlyAfterInitAndAsAPassRunsIt)
{
    CollectorScenario scenario(L"run_discovery");
    scenario.SetScriptResult("[{\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"c:\\\\redis\"]}]");
    ZylDBCollectImpl collector;
    scenario.Tree().TakeLog();

    Json::Value document;
    EXPECT_FALSE(collector.RunDiscovery(document));
    EXPECT_TRUE(scenario.TakeProbeTrace().empty());
    EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5, L"未初始化，或者初始化失败"), 1u);

    ASSERT_TRUE(collector.Init(0));
    ASSERT_TRUE(collector.RunDiscovery(document));
    EXPECT_EQ(Json::FastWriter().write(document), "[{\"data\":[\"c:\\\\redis\"],\"type\":\"redis\",\"ver\":\"7.0\"}]\n");
    EXPECT_EQ(scenario.TakeProbeTrace(), (std::vector<std::string>{"get", "release"}));
    EXPECT_EQ(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);

    // A module that fails, and a result that is not JSON, give no document.
    const struct {
        const wchar_t* mode;
        const char* result;
        const wchar_t* line;
    } failures[] = {{L"throw", "[]", L"call lua error"}, {L"", "[{", nullptr}};
    for (const auto& failure : failures) {
        scenario.SetProbeMode(failure.mode);
        scenario.SetScriptResult(failure.result);
        scenario.Tree().TakeLog();
        Json::Value none;
        EXPECT_FALSE(collector.RunDiscovery(none));
        if (failure.line != nullptr) {
            EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5, failure.line), 1u);
        }
    }
    scenario.SetProbeMode(L"");
}
