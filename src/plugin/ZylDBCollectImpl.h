#pragma once

#include "ICollectPlugin.h"

#include "common/Locks.h"

#include <atomic>
#include <string>
#include <vector>

namespace Json {
class Value;
}
struct DBSubject;
class SignerFile;
class SubjectSource;
class SubjectWatcher;
struct SubjectOutcome;

// The one collector of the module. The host gets its address from CreateObject and
// drives it through ICollectPlugin; the module owns it and destroys it at unload.
class ZylDBCollectImpl final : public ICollectPlugin {
public:
    // The scripting module's two exports.
    using GetDpInfoFn = int(__cdecl*)(char** buffer, int* length);
    using ReleaseDpInfoFn = int(__cdecl*)(char* buffer);

    // Computes the data file path and reads the persisted run-mode switch.
    ZylDBCollectImpl();
    ~ZylDBCollectImpl();

    ZylDBCollectImpl(const ZylDBCollectImpl&) = delete;
    ZylDBCollectImpl& operator=(const ZylDBCollectImpl&) = delete;

#if !defined(_MSC_VER)
    void* TARN_THISCALL ScalarDeletingDestructor(unsigned int flags) override;
#endif
    bool TARN_THISCALL Init(int32_t unused) override;
    bool TARN_THISCALL Reserved2() override;
    bool TARN_THISCALL CollectInfo(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                   int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                   char** ppBuffer) override;
    bool TARN_THISCALL Reserved4(int32_t a1, int32_t a2) override;
    bool TARN_THISCALL ReleaseInfo(char* pBuffer) override;
    bool TARN_THISCALL GetFixedValue(int* pValue) override;
    bool TARN_THISCALL SetContext(const wchar_t* pKeyName, const void* pValue, int nLen) override;
    bool TARN_THISCALL Reserved8(int32_t a1, int32_t a2, int32_t a3) override;

    // The module's instance, constructed on first use. Returns null when the
    // construction failed; the next call then tries again.
    static ZylDBCollectImpl* Instance();

    const std::wstring& DataFilePath() const { return dataFilePath; }
    bool RunMode() const { return runMode.load(); }

    // For tools that repeat a pass without its save: the scripting module's
    // discovery alone, as a pass runs it ("get_dp_info", then "release_dp_info"),
    // its result parsed into document. False, with the pass's lines, when Init has
    // not succeeded, the module fails or gives no result, or the result is not
    // JSON. Nothing is thrown but out of memory.
    bool RunDiscovery(Json::Value& document);

    // The subject stage of a pass over document (the script's parsed result):
    // every element gets its "allow_process" from the subjects source gives it,
    // with the pass's lines, and watcher (when not null) is told each decision.
    // False, with the pass's line, when document is neither an array nor null.
    // Nothing is thrown but out of memory.
    static bool AssembleSubjects(Json::Value& document, SubjectSource& source, SubjectWatcher* watcher);

private:
    bool CollectPass(char** ppBuffer);
    bool _CollectAndAnswer(char** ppBuffer);
    bool _RunScript(Json::Value& document);
    bool _CallGetDpInfo(char** buffer, int* length);
    struct ProcSignInfo;
    struct VerdictTable;
    struct PassFile;
    struct PassFiles;

    bool _AddDBSubject(Json::Value& document);
    // False, with its line, when the document is neither an array nor null.
    static bool _IsScriptResultList(const Json::Value& document);
    static void _MakeAllowProcArray(const std::vector<DBSubject>& subjects, PassFiles& files,
                                    Json::Value& allowProcess, SubjectWatcher* watcher);
    // The outcome of one subject for the existing file it names, with the
    // subject's lines: 0 when the subject asks for no check, or when one of the
    // file's names is accepted and the system's check of the signature carrying
    // it verified a certificate of that name; 1 otherwise. opened is the file's
    // handle when the pass holds one; the check opens the file when it is not.
    static SubjectOutcome _SubjectOutcome(const DBSubject& subject, PassFile& file, SignerFile& opened);
    static void _AddAllowProcToJsonArray(const VerdictTable& table, Json::Value& allowProcess,
                                         SubjectWatcher* watcher);
    struct VerdictEntry;
    static void _AddAllowProcEntry(const VerdictEntry& entry, Json::Value& allowProcess, SubjectWatcher* watcher);
    static void _SplitSignerList(const std::wstring& text, std::vector<std::wstring>& names);
    static bool _IsSignerInList(const std::wstring& name, const std::vector<std::wstring>& names);
    bool _SaveCollectInfo(Json::Value document);
    bool _DelDbCollectFile(const void* pValue);

    // Read by a pass, written by SetContext under lock, possibly on another thread.
    std::atomic<bool> runMode;
    TROLockerCS lock;
    std::wstring dataFilePath;
    bool initialized;
    GetDpInfoFn getDpInfo;
    ReleaseDpInfoFn releaseDpInfo;
};

// The run-mode INI file: GetHxTrayDir() + "\HxClient\config\data\beaswitch.dat".
std::wstring RunModeIniPath();
// The data file a pass writes: GetPelorHostDir() + "\hxEng\CollectInfo\data\dp_db_collect.dat".
std::wstring CollectedDataFilePath();
