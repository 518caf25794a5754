#pragma once

// The signed process files of the subject-assembly fixtures (made at build time by
// make_subject_fixtures.py into TARN_SUBJECT_FIXTURE_DIR), and the rules entries
// that name them, for the tests that lay out client trees with them.
#include <windows.h>

#include "ClientTree.h"
#include "common/TextConvert.h"

#include <json/json.h>

#include <string>
#include <vector>

#ifndef TARN_SUBJECT_FIXTURE_DIR
#error TARN_SUBJECT_FIXTURE_DIR names the folder of the signed process files
#endif

// The folder of the fixtures, as a path of the prefix.
inline std::wstring SubjectFixtureDir()
{
    return ToWideString(TARN_SUBJECT_FIXTURE_DIR, CP_UTF8);
}

// Copies a fixture to target, making target's folder.
inline bool PlaceFixture(const wchar_t* fixture, const std::wstring& target)
{
    const std::wstring source = SubjectFixtureDir() + L"\\" + fixture;
    MakeDirectories(target.substr(0, target.find_last_of(L'\\')));
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

// A rules entry: {"dbtype", "proc", "sign"}.
inline Json::Value Subject(const wchar_t* type, const std::wstring& proc, const std::vector<std::wstring>& signs)
{
    Json::Value entry(Json::objectValue);
    entry["dbtype"] = ToNarrowString(type, CP_UTF8);
    entry["proc"] = ToNarrowString(proc.c_str(), CP_UTF8);
    entry["sign"] = Json::Value(Json::arrayValue);
    for (const std::wstring& sign : signs) {
        entry["sign"].append(ToNarrowString(sign.c_str(), CP_UTF8));
    }
    return entry;
}
