#include "SubjectCases.h"

#include "common/TextConvert.h"

namespace {

const wchar_t kCtor[] = L"[DBSubjectManager::DBSubjectManager]";
const std::wstring kNoNone = std::wstring(kCtor) + L"GetJsonObject None from dirprotect.dat失败";
const std::wstring kBadEntry = std::wstring(kCtor) + L"配置文件中的proc,dbtype配置错误";
const std::wstring kNoSign = std::wstring(kCtor) + L"读取配置文件中的sign数组出错";
const std::wstring kNoSignerName =
    std::wstring(kCtor) + L"配置文件中该主体的sign数组不为空,但没有有效的签名名称,不验证签名:";

std::wstring Summary(const std::wstring& type, int count)
{
    return std::wstring(kCtor) + type + L"已读入" + std::to_wstring(count) + L"条主体";
}

std::string Group(const std::string& subjects)
{
    return "{\"subject\":[" + subjects + "]}";
}

std::string Entry(const std::string& type, const std::string& proc, const std::string& sign)
{
    return "{\"dbtype\":\"" + type + "\",\"proc\":\"" + proc + "\",\"sign\":" + sign + "}";
}

std::string Rules(const std::string& groups)
{
    return "{\"None\":[" + groups + "]}";
}

const std::vector<RulesCase> kRulesCases = {
    {"no document", "", {}, {{5, kNoNone}}},
    {"root is an array", "[1,2]", {}, {{5, kNoNone}}},
    {"no None member", "{\"mapping\":{}}", {}, {{5, kNoNone}}},
    {"None is null", "{\"None\":null}", {}, {{5, kNoNone}}},
    {"None is an empty array", Rules(""), {}, {}},
    {"None of another type gives no groups", "{\"None\":{\"subject\":[]}}", {}, {}},
    {"groups without a subject array contribute nothing",
     Rules("{},{\"subject\":{}},{\"subject\":\"x\"},5," + Group(Entry("redis", "C:\\\\r\\\\r.exe", "[]"))),
     {{L"redis", {L"C:\\r\\r.exe"}}},
     {{2, Summary(L"redis", 1)}}},
    {"type written with capitals is stored in lower case; proc keeps its case",
     Rules(Group(Entry("MySQL", "C:\\\\DB\\\\MySQLd.exe", "[\"Oracle\"]"))),
     {{L"mysql", {L"C:\\DB\\MySQLd.exe | Oracle"}}},
     {{2, Summary(L"mysql", 1)}}},
    {"type outside the table, empty type, missing or empty proc are skipped",
     Rules(Group(Entry("sqlite", "C:\\\\s.exe", "[]") + "," + Entry("", "C:\\\\s.exe", "[]") + "," +
                 "{\"dbtype\":\"mysql\",\"sign\":[]}," + Entry("mysql", "", "[]") + "," +
                 "{\"dbtype\":5,\"proc\":\"C:\\\\s.exe\",\"sign\":[]}," +
                 Entry("mysql", "C:\\\\m.exe", "[]"))),
     {{L"mysql", {L"C:\\m.exe"}}},
     {{5, kBadEntry}, {5, kBadEntry}, {5, kBadEntry}, {5, kBadEntry}, {5, kBadEntry}, {2, Summary(L"mysql", 1)}}},
    {"a type with other letters around it is not in the table",
     Rules(Group(Entry(" mysql", "C:\\\\m.exe", "[]") + "," + Entry("mysqL", "C:\\\\m.exe", "[]"))),
     {{L"mysql", {L"C:\\m.exe"}}},
     {{5, kBadEntry}, {2, Summary(L"mysql", 1)}}},
    {"entry without a sign array is dropped; an empty one is kept",
     Rules(Group("{\"dbtype\":\"oracle\",\"proc\":\"C:\\\\o1.exe\"}," + Entry("oracle", "C:\\\\o2.exe", "null") +
                 "," + Entry("oracle", "C:\\\\o3.exe", "\"A\"") + "," + Entry("oracle", "C:\\\\o4.exe", "[]"))),
     {{L"oracle", {L"C:\\o4.exe"}}},
     {{5, kNoSign}, {5, kNoSign}, {5, kNoSign}, {2, Summary(L"oracle", 1)}}},
    {"sign elements that are not strings or are empty are ignored",
     Rules(Group(Entry("mongodb", "C:\\\\m.exe", "[\"A\",5,\"\",null,[\"X\"],\"B\",\"\\u8bfb\\u53d6\"]"))),
     {{L"mongodb", {L"C:\\m.exe | A | B | 读取"}}},
     {{2, Summary(L"mongodb", 1)}}},
    {"a sign list that yields no name is kept without signers, with a level-5 line naming proc",
     Rules(Group(Entry("mysql", "%X%\\\\bin\\\\m.exe", "[\"\",5,null,[\"A\"]]") + "," +
                 Entry("mysql", "C:\\\\n.exe", "[]"))),
     {{L"mysql", {L"%X%\\bin\\m.exe", L"C:\\n.exe"}}},
     {{5, kNoSignerName + L"%X%\\bin\\m.exe"}, {2, Summary(L"mysql", 2)}}},
    {"two groups of one type make one list, first group first, duplicates kept",
     Rules(Group(Entry("mysql", "C:\\\\a.exe", "[\"1\"]") + "," + Entry("redis", "C:\\\\r.exe", "[]")) + "," +
           Group(Entry("MYSQL", "C:\\\\b.exe", "[]") + "," + Entry("mysql", "C:\\\\a.exe", "[\"1\"]"))),
     {{L"mysql", {L"C:\\a.exe | 1", L"C:\\b.exe", L"C:\\a.exe | 1"}}, {L"redis", {L"C:\\r.exe"}}},
     {{2, Summary(L"mysql", 3)}, {2, Summary(L"redis", 1)}}},
    {"summary comes in the order of the type names",
     Rules(Group(Entry("redis", "C:\\\\1", "[]") + "," + Entry("postgresql", "C:\\\\2", "[]") + "," +
                 Entry("oracle", "C:\\\\3", "[]") + "," + Entry("mysql", "C:\\\\4", "[]") + "," +
                 Entry("mongodb", "C:\\\\5", "[]") + "," + Entry("Microsoft SQL Server", "C:\\\\6", "[]"))),
     {{L"redis", {L"C:\\1"}},
      {L"postgresql", {L"C:\\2"}},
      {L"oracle", {L"C:\\3"}},
      {L"mysql", {L"C:\\4"}},
      {L"mongodb", {L"C:\\5"}},
      {L"microsoft sql server", {L"C:\\6"}}},
     {{2, Summary(L"microsoft sql server", 1)},
      {2, Summary(L"mongodb", 1)},
      {2, Summary(L"mysql", 1)},
      {2, Summary(L"oracle", 1)},
      {2, Summary(L"postgresql", 1)},
      {2, Summary(L"redis", 1)}}},
    {"other members of root, groups and entries change nothing",
     "{\"x\":1,\"mapping\":{\"%a%\":[]},\"None\":[{\"name\":\"g\",\"subject\":[{\"dbtype\":\"redis\",\"proc\":"
     "\"C:\\\\r.exe\",\"sign\":[\"S\"],\"comment\":\"c\",\"flags\":[1]}],\"other\":[]}],\"y\":[]}",
     {{L"redis", {L"C:\\r.exe | S"}}},
     {{2, Summary(L"redis", 1)}}},
    {"entries that are not objects are bad entries",
     Rules(Group("5,\"mysql\",[]," + Entry("redis", "C:\\\\r.exe", "[]"))),
     {{L"redis", {L"C:\\r.exe"}}},
     {{5, kBadEntry}, {5, kBadEntry}, {5, kBadEntry}, {2, Summary(L"redis", 1)}}},
};


const std::wstring kGet = L"[DBSubjectManager::GetDBSubjectPath]";
const std::wstring kExpandFailed = L"[DBSubjectManager::_ExpandDirectory]FindFirstFile失败，文件目录：";
const std::wstring kWalkFailed = L"[DBSubjectManager::_GetAllProcUnderDirectory]FindFirstFile失败，文件目录：";

std::wstring Expanded(const std::wstring& directoryPart, int count, const std::wstring& filePart)
{
    return kGet + L"扩展目录 " + directoryPart + L"得到" + std::to_wstring(count) + L"条目录,suffix=" + filePart;
}

std::wstring Walked(const std::wstring& pattern, int count)
{
    return kGet + L"扩展*.exe " + pattern + L" 得到" + std::to_wstring(count) + L"条主体路径";
}

const std::vector<TreeItem> kExpansionTree = {
    {L"@\\db\\a\\bin\\mysqld.exe", false},
    {L"@\\db\\b\\bin", true},
    {L"@\\db\\f.txt", false},
    {L"@\\db\\bin\\x.exe", false},
    {L"@\\db\\bin\\y.EXE", false},
    {L"@\\db\\bin\\z.dll", false},
    {L"@\\db\\bin\\sub\\w.exe", false},
    {L"@\\db\\bin\\.hidden\\v.exe", false},
    {L"@\\db\\bin\\zz.exe", false},
    {L"@\\db\\bin\\dir.exe", true},
    {L"@\\p\\1\\q\\m\\x.exe", false},
    {L"@\\p\\1\\q\\n\\x.exe", false},
    {L"@\\p\\2\\q\\m\\x.exe", false},
    {L"@\\p\\3", true},
    {L"@\\Server 5.7\\bin\\s.exe", false},
    {L"@\\Server 8.0\\bin\\s.exe", false},
    {L"@\\Other\\bin", true},
};

// Listing order is the order of kExpansionTree above.
const std::vector<ExpansionCase> kExpansionCases = {
    {"an exact file name is returned whether or not it exists",
     {L"@\\db\\bin\\mysqld.exe", L"@\\nowhere\\m.exe"},
     {L"@\\db\\bin\\mysqld.exe", L"@\\nowhere\\m.exe"},
     {{2, Expanded(L"@\\db\\bin\\", 1, L"mysqld.exe")}, {2, Expanded(L"@\\nowhere\\", 1, L"m.exe")}}},
    {"one wildcard component lists directories only, without . and ..",
     {L"@\\db\\*\\bin\\mysqld.exe"},
     {L"@\\db\\a\\bin\\mysqld.exe", L"@\\db\\b\\bin\\mysqld.exe", L"@\\db\\bin\\bin\\mysqld.exe"},
     {{2, Expanded(L"@\\db\\*\\bin\\", 3, L"mysqld.exe")}}},
    {"two wildcard components give every existing combination",
     {L"@\\p\\*\\q\\*\\x.exe"},
     {L"@\\p\\1\\q\\m\\x.exe", L"@\\p\\1\\q\\n\\x.exe", L"@\\p\\2\\q\\m\\x.exe"},
     {{5, kExpandFailed + L"@\\p\\3\\q\\*"}, {2, Expanded(L"@\\p\\*\\q\\*\\", 3, L"x.exe")}}},
    {"a wildcard component may combine fixed text with the wildcard",
     {L"@\\Server *\\bin\\s.exe"},
     {L"@\\Server 5.7\\bin\\s.exe", L"@\\Server 8.0\\bin\\s.exe"},
     {{2, Expanded(L"@\\Server *\\bin\\", 2, L"s.exe")}}},
    {"the suffix walk is depth-first and case-sensitive; dot directories are not entered, directories not reported",
     {L"@\\db\\bin\\*.exe"},
     {L"@\\db\\bin\\x.exe", L"@\\db\\bin\\sub\\w.exe", L"@\\db\\bin\\zz.exe"},
     {{2, Expanded(L"@\\db\\bin\\", 1, L"*.exe")}, {2, Walked(L"@\\db\\bin\\*.exe", 3)}}},
    {"the suffix line keeps its fixed text whatever the suffix",
     {L"@\\db\\bin\\*.dll"},
     {L"@\\db\\bin\\z.dll"},
     {{2, Expanded(L"@\\db\\bin\\", 1, L"*.dll")}, {2, Walked(L"@\\db\\bin\\*.dll", 1)}}},
    {"mysql*.exe is a suffix pattern no file name ends with",
     {L"@\\db\\bin\\mysql*.exe"},
     {},
     {{2, Expanded(L"@\\db\\bin\\", 1, L"mysql*.exe")}, {2, Walked(L"@\\db\\bin\\mysql*.exe", 0)}}},
    {"wildcards and a suffix walk together",
     {L"@\\db\\*\\bin\\*.exe"},
     {L"@\\db\\a\\bin\\mysqld.exe"},
     {{2, Expanded(L"@\\db\\*\\bin\\", 3, L"*.exe")},
      {2, Walked(L"@\\db\\a\\bin\\*.exe", 1)},
      {2, Walked(L"@\\db\\b\\bin\\*.exe", 0)},
      {5, kWalkFailed + L"@\\db\\bin\\bin\\"},
      {2, Walked(L"@\\db\\bin\\bin\\*.exe", 0)}}},
    {"no backslash: skipped silently",
     {L"mysqld.exe", L"C:/db/bin/x.exe"},
     {},
     {}},
    {"a wildcard whose parent is missing is logged and the other candidates go on",
     {L"@\\missing\\*\\m.exe", L"@\\db\\bin\\mysqld.exe"},
     {L"@\\db\\bin\\mysqld.exe"},
     {{5, kExpandFailed + L"@\\missing\\*"},
      {2, Expanded(L"@\\missing\\*\\", 0, L"m.exe")},
      {2, Expanded(L"@\\db\\bin\\", 1, L"mysqld.exe")}}},
    {"a wildcard matching nothing in an existing directory is a failed listing",
     {L"@\\Other\\Server *\\s.exe"},
     {},
     {{5, kExpandFailed + L"@\\Other\\Server *"}, {2, Expanded(L"@\\Other\\Server *\\", 0, L"s.exe")}}},
    {"a suffix walk of a missing directory logs it",
     {L"@\\gone\\*.exe"},
     {},
     {{2, Expanded(L"@\\gone\\", 1, L"*.exe")},
      {5, kWalkFailed + L"@\\gone\\"},
      {2, Walked(L"@\\gone\\*.exe", 0)}}},
};

}  // namespace

const std::vector<RulesCase>& RulesCases()
{
    return kRulesCases;
}

const std::vector<TreeItem>& ExpansionTree()
{
    return kExpansionTree;
}

const std::vector<ExpansionCase>& ExpansionCases()
{
    return kExpansionCases;
}

std::wstring AtRoot(const std::wstring& text, const std::wstring& root)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'@') {
            out += root;
        } else {
            out += c;
        }
    }
    return out;
}

std::string MysqlRules(const std::vector<std::wstring>& procs)
{
    Json::Value entries(Json::arrayValue);
    for (const std::wstring& proc : procs) {
        Json::Value entry(Json::objectValue);
        entry["dbtype"] = "mysql";
        entry["proc"] = ToNarrowString(proc.c_str(), CP_UTF8);
        entry["sign"].append("S");
        entries.append(entry);
    }
    Json::Value group(Json::objectValue);
    group["subject"] = entries;
    Json::Value rules(Json::objectValue);
    rules["None"].append(group);
    return Json::writeString(Json::StreamWriterBuilder(), rules);
}
