#include "ToolOutput.h"

#include "common/TextConvert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
void WriteTo(DWORD which, const std::string& text)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = ToWideString(text.c_str(), CP_UTF8);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) {
                return;
            }
            done += written;
        }
        return;
    }
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
            return;
        }
        done += written;
    }
}
#endif

}  // namespace

void WriteOut(const std::string& text)
{
#ifdef _WIN32
    WriteTo(STD_OUTPUT_HANDLE, text);
#else
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
#endif
}

void WriteErr(const std::string& text)
{
#ifdef _WIN32
    WriteTo(STD_ERROR_HANDLE, text);
#else
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
#endif
}

void WriteJsonDocument(const Json::Value& document)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;
    std::ostringstream out;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(document, &out);
    out << '\n';
    WriteOut(out.str());
}

int Complain(const std::string& message, int status)
{
    WriteErr("tarn-rules: " + message + "\n");
    return status;
}
