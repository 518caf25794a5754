#include "ProgramRun.h"

#include "ClientTree.h"
#include "common/WinHandles.h"

namespace {

UniqueFile InheritableFile(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueFile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& dir, DWORD timeoutMs)
{
    ProgramRun run;
    const std::wstring outPath = dir + L"\\program_out.txt";
    const std::wstring errPath = dir + L"\\program_err.txt";
    {
        UniqueFile in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
        UniqueFile out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        UniqueFile err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
        if (!in || !out || !err) {
            return run;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        std::wstring line = commandLine;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            return run;
        }
        run.started = true;
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, ~0u);
            WaitForSingleObject(process.hProcess, 5000);
        } else {
            GetExitCodeProcess(process.hProcess, &run.status);
        }
    }
    ReadWholeFile(outPath, &run.out);
    ReadWholeFile(errPath, &run.err);
    return run;
}
