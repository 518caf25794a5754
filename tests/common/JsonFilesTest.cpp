// Reading and writing JSON files through the Win32 file API, under wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/JsonHelpers.h"
#include "common/WinHandles.h"

namespace {

// A fresh folder under the temporary directory for each test, removed with its
// files afterwards.
class JsonFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = std::wstring(temp) + L"tarn_json_" + std::to_wstring(::GetCurrentProcessId()) +
               L"_" + std::to_wstring(::GetTickCount());
        ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    }

    void TearDown() override
    {
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(::FindFirstFileW((dir_ + L"\\*").c_str(), &data));
        if (find) {
            do {
                const std::wstring name = dir_ + L"\\" + data.cFileName;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    ::RemoveDirectoryW(name.c_str());  // . and .. simply fail
                } else {
                    ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
                    ::DeleteFileW(name.c_str());
                }
            } while (::FindNextFileW(find.get(), &data));
        }
        find.reset();
        ::RemoveDirectoryW(dir_.c_str());
    }

    std::wstring Path(const wchar_t* name) const { return dir_ + L"\\" + name; }

    std::wstring Put(const wchar_t* name, const std::string& bytes) const
    {
        const std::wstring path = Path(name);
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(file.valid());
        DWORD put = 0;
        EXPECT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                                nullptr));
        return path;
    }

    static std::string Bytes(const std::wstring& path)
    {
        UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::string bytes;
        char chunk[4096];
        DWORD got = 0;
        while (file && ::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            bytes.append(chunk, got);
        }
        return bytes;
    }

    static Json::Value Sentinel()
    {
        Json::Value value;
        value["untouched"] = true;
        return value;
    }

    std::wstring dir_;
};

TEST_F(JsonFiles, ReadResultAndWhatIsLeftInTheDocument)
{
    Put(L"comments.json",
        "// rules file\r\n{\r\n  /* types */ \"None\": [1, 2], // two\r\n  \"n\": \"\xE8\xAF\xBB\"\r\n}\r\n");
    Put(L"empty.json", "");
    Put(L"broken.json", "{\"a\": [1, 2");
    ASSERT_TRUE(::CreateDirectoryW(Path(L"folder.json").c_str(), nullptr));
    const struct {
        const wchar_t* name;
        bool parsed;
        Json::ValueType type;  // of the document afterwards; the sentinel is an object
    } cases[] = {
        {L"comments.json", true, Json::objectValue},
        {L"missing.json", false, Json::objectValue},  // untouched
        {L"empty.json", false, Json::nullValue},
        {L"folder.json", false, Json::nullValue},  // exists, cannot be opened: empty text
        {L"broken.json", false, Json::objectValue},
    };
    for (const auto& c : cases) {
        Json::Value document = Sentinel();
        EXPECT_EQ(ReadJsonFile(Path(c.name).c_str(), document), c.parsed) << c.name;
        EXPECT_EQ(document.type(), c.type) << c.name;
        const bool untouched = document == Sentinel();
        EXPECT_EQ(untouched, std::wstring(c.name) == L"missing.json") << c.name;
    }
    Json::Value document;
    ASSERT_TRUE(ReadJsonFile(Path(L"comments.json").c_str(), document));
    EXPECT_EQ(document["None"].size(), 2u);
    EXPECT_EQ(GetJsonString(L"n", document, L""), L"\x8BFB");
    EXPECT_FALSE(ReadJsonFile(nullptr, document));
}

// The two halves of a read: the bytes as they are in the file, and the parse of
// them as ReadJsonFile parses a file (byte order mark, CR LF).
TEST_F(JsonFiles, BytesAreReadAsTheyAreAndParsedAsAFile)
{
    const std::string marked = "\xEF\xBB\xBF{\r\n  \"a\": \"x\r\ny\"\r\n}\r\n";
    Put(L"marked.json", marked);
    ASSERT_TRUE(::CreateDirectoryW(Path(L"folder.json").c_str(), nullptr));

    std::string bytes = "untouched";
    EXPECT_FALSE(ReadJsonFileBytes(Path(L"missing.json").c_str(), bytes));
    EXPECT_FALSE(ReadJsonFileBytes(nullptr, bytes));
    EXPECT_EQ(bytes, "untouched");
    EXPECT_TRUE(ReadJsonFileBytes(Path(L"folder.json").c_str(), bytes));  // exists, cannot be opened
    EXPECT_EQ(bytes, "");
    ASSERT_TRUE(ReadJsonFileBytes(Path(L"marked.json").c_str(), bytes));
    EXPECT_EQ(bytes, marked);

    Json::Value parsed = Sentinel();
    Json::Value read;
    ASSERT_TRUE(ParseJsonFileBytes(bytes, parsed));
    ASSERT_TRUE(ReadJsonFile(Path(L"marked.json").c_str(), read));
    EXPECT_EQ(parsed, read);
    EXPECT_EQ(parsed["a"].asString(), "x\ny");
    EXPECT_FALSE(ParseJsonFileBytes("{\"a\": [1", parsed));
    EXPECT_EQ(parsed.type(), Json::objectValue);  // what the parser built
    EXPECT_FALSE(ParseJsonFileBytes("", parsed));
    EXPECT_TRUE(parsed.isNull());  // reset first
}

TEST_F(JsonFiles, WriteStoresTheStyledLayoutWithCrLfAndReadsBack)
{
    Json::Value answer;
    answer["file"] = "c:\\data\\dp_db_collect.dat";
    answer["list"][0] = 1;
    const std::wstring path = Path(L"answer.json");
    ASSERT_TRUE(WriteJsonFile(path.c_str(), answer));
    EXPECT_EQ(Bytes(path),
              "{\r\n"
              "   \"file\" : \"c:\\\\data\\\\dp_db_collect.dat\",\r\n"
              "   \"list\" : [ 1 ]\r\n"
              "}\r\n");
    Json::Value back;
    ASSERT_TRUE(ReadJsonFile(path.c_str(), back));
    EXPECT_EQ(back, answer);

    // A second, shorter document replaces the first completely.
    ASSERT_TRUE(WriteJsonFile(path.c_str(), Json::Value(Json::arrayValue)));
    EXPECT_EQ(Bytes(path), "[]\r\n");
}

TEST_F(JsonFiles, WriteFailsWhereNoFileCanBeMade)
{
    const std::wstring folder = Path(L"folder.json");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring held = Put(L"held.json", "[1]");
    UniqueFile holder(::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    const Json::Value value(Json::arrayValue);
    EXPECT_FALSE(WriteJsonFile(nullptr, value));
    EXPECT_FALSE(WriteJsonFile(Path(L"no such folder\\x.json").c_str(), value));
    EXPECT_FALSE(WriteJsonFile(folder.c_str(), value));
    EXPECT_FALSE(WriteJsonFile(held.c_str(), value));  // another handle denies writing
    EXPECT_EQ(Bytes(held), "[1]");
}

TEST_F(JsonFiles, OtherHandlesThatShareReadAndWriteDoNotStopEither)
{
    const std::wstring path = Put(L"shared.json", "{\"a\": 1}");
    UniqueFile reader(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    Json::Value document;
    EXPECT_TRUE(ReadJsonFile(path.c_str(), document));
    document["b"] = 2;
    EXPECT_TRUE(WriteJsonFile(path.c_str(), document));
    reader.reset();
    Json::Value back;
    ASSERT_TRUE(ReadJsonFile(path.c_str(), back));
    EXPECT_EQ(back, document);
}

}  // namespace
