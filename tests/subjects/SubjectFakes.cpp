#include "SubjectFakes.h"

#include <gtest/gtest.h>

#include "common/JsonHelpers.h"

namespace {

wchar_t LowerAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// "*" any run, "?" one character; letters compared without case.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name)
{
    size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

std::wstring Parent(const std::wstring& path)
{
    const size_t at = path.rfind(L'\\');
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring LastName(const std::wstring& path)
{
    const size_t at = path.rfind(L'\\');
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

}  // namespace

std::wstring FakeDirectoryTree::Key(const std::wstring& path)
{
    std::wstring key = path;
    for (wchar_t& c : key) {
        c = LowerAscii(c);
    }
    while (!key.empty() && key.back() == L'\\') {
        key.pop_back();
    }
    return key;
}

std::wstring FakeDirectoryTree::Resolve(const std::wstring& path) const
{
    const std::wstring key = Key(path);
    std::wstring current;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = key.size();
        }
        current += (current.empty() && start == 0 ? L"" : L"\\") + key.substr(start, end - start);
        const auto link = links_.find(current);
        if (link != links_.end()) {
            current = link->second;
        }
        start = end + 1;
    }
    return current;
}

void FakeDirectoryTree::AddDirectory(const std::wstring& path)
{
    std::wstring clean = path;
    while (!clean.empty() && clean.back() == L'\\') {
        clean.pop_back();
    }
    const std::wstring key = Key(clean);
    if (directories_.count(key)) {
        return;
    }
    const std::wstring parent = Parent(clean);
    if (!parent.empty()) {
        AddDirectory(parent);
        DirectoryEntry entry;
        entry.name = LastName(clean);
        entry.isDirectory = true;
        directories_[Key(parent)].children.push_back(entry);
    }
    directories_[key].index = nextIndex_++;
}

void FakeDirectoryTree::AddFile(const std::wstring& path)
{
    AddDirectory(Parent(path));
    DirectoryEntry entry;
    entry.name = LastName(path);
    directories_[Key(Parent(path))].children.push_back(entry);
}

void FakeDirectoryTree::AddLink(const std::wstring& path, const std::wstring& target, bool reparsePoint)
{
    AddDirectory(Parent(path));
    DirectoryEntry entry;
    entry.name = LastName(path);
    entry.isDirectory = true;
    entry.isReparsePoint = reparsePoint;
    directories_[Key(Parent(path))].children.push_back(entry);
    links_[Key(path)] = Resolve(target);
}

bool FakeDirectoryTree::List(const std::wstring& mask, std::vector<DirectoryEntry>& entries)
{
    ++listings;
    entries.clear();
    const auto found = directories_.find(Resolve(Parent(mask)));
    if (found == directories_.end()) {
        return false;
    }
    const std::wstring pattern = LastName(mask);
    std::vector<DirectoryEntry> all;
    DirectoryEntry dot;
    dot.isDirectory = true;
    dot.name = L".";
    all.push_back(dot);
    dot.name = L"..";
    all.push_back(dot);
    all.insert(all.end(), found->second.children.begin(), found->second.children.end());
    for (const DirectoryEntry& entry : all) {
        if (WildcardMatch(pattern, entry.name)) {
            entries.push_back(entry);
        }
    }
    // As FindFirstFileW: a mask that matches nothing cannot start a listing.
    return !entries.empty();
}

bool FakeDirectoryTree::Identify(const std::wstring& path, DirectoryId& id)
{
    ++volumeQueries;
    std::uint64_t index = 0;
    if (!FindIndex(path, index)) {
        return false;
    }
    id.volume = 1;
    id.index = index;
    return true;
}

bool FakeDirectoryTree::IdentifyIndex(const std::wstring& path, std::uint64_t& index)
{
    ++indexQueries;
    return FindIndex(path, index);
}

bool FakeDirectoryTree::FindIndex(const std::wstring& path, std::uint64_t& index) const
{
    const std::wstring key = Resolve(path);
    const auto found = directories_.find(key);
    if (found == directories_.end() || hidden_.count(key) != 0) {
        return false;
    }
    index = found->second.index;
    return true;
}

void FakeDirectoryTree::HideIdentity(const std::wstring& path)
{
    hidden_.insert(Resolve(path));
}

Json::Value ParseRules(const std::string& text)
{
    Json::Value document;
    if (!text.empty()) {
        ParseJsonString(text, document);
    }
    return document;
}

std::wstring Describe(const DBSubject& subject)
{
    std::wstring text = subject.proc;
    for (const std::wstring& sign : subject.signs) {
        text += L" | " + sign;
    }
    return text;
}

std::vector<std::wstring> Describe(const std::vector<DBSubject>& subjects)
{
    std::vector<std::wstring> texts;
    for (const DBSubject& subject : subjects) {
        texts.push_back(Describe(subject));
    }
    return texts;
}

#ifndef _WIN32
#include "common/LogMemorySink.h"
#endif

#include <ostream>

void PrintTo(const SeenLine& line, std::ostream* os)
{
    *os << line.level << " " << ::testing::PrintToString(line.text);
}

std::vector<SeenLine> TakeLines()
{
    std::vector<SeenLine> lines;
#ifndef _WIN32
    for (const LogMemorySink::Entry& entry : LogMemorySink::Take()) {
        EXPECT_EQ(entry.module, L"db_collect") << ::testing::PrintToString(entry.text);
        lines.push_back(SeenLine{entry.level, entry.text});
    }
#endif
    return lines;
}
