// The JSON library is built from the distribution's sources in the Windows build;
// this shows that it links and reads a document with comments as the system
// configures it.
#include <gtest/gtest.h>

#include <json/json.h>

TEST(JsonLibrary, ReaderKeepsCommentsAndParsesMembers)
{
    const std::string text = "// rules\n{ \"None\": [ { \"subject\": \"a\\\\b.exe\" } ], \"n\": 5 }";
    Json::Reader reader;
    Json::Value root;
    ASSERT_TRUE(reader.parse(text, root));
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root["n"].asInt(), 5);
    EXPECT_EQ(root["None"][0]["subject"].asString(), "a\\b.exe");
    Json::StyledWriter writer;
    EXPECT_NE(writer.write(root).find("\"subject\""), std::string::npos);
}
