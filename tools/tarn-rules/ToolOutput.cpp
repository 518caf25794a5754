#include "ToolOutput.h"

#include "common/TextConvert.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Characters of UTF-8 text: the bytes that do not continue a sequence.
size_t FromUtf8Length(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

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

std::string JsonDocumentText(const Json::Value& document)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;
    std::ostringstream out;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(document, &out);
    out << '\n';
    return out.str();
}

void WriteJsonDocument(const Json::Value& document)
{
    WriteOut(JsonDocumentText(document));
}

int Complain(const std::string& message, int status)
{
    WriteErr("tarn-rules: " + message + "\n");
    return status;
}

bool ErrIsConsole()
{
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
#else
    return isatty(2) == 1;
#endif
}

namespace {

unsigned long long Milliseconds()
{
#ifdef _WIN32
    return GetTickCount64();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000u + static_cast<unsigned long long>(now.tv_nsec / 1000000);
#endif
}

}  // namespace

ConsoleProgress::ConsoleProgress() : console_(ErrIsConsole()) {}

ConsoleProgress::~ConsoleProgress()
{
    Clear();
}

void ConsoleProgress::Show(const std::string& text)
{
    if (!console_) {
        return;
    }
    const unsigned long long now = Milliseconds();
    if (shown_ > 0 && now - last_ < 100) {
        return;
    }
    last_ = now;
    const size_t length = FromUtf8Length(text);
    std::string line = "\r" + text;
    if (length < shown_) {
        line += std::string(shown_ - length, ' ');
    }
    WriteErr(line);
    shown_ = length > shown_ ? length : shown_;
}

void ConsoleProgress::Clear()
{
    if (console_ && shown_ > 0) {
        WriteErr("\r" + std::string(shown_, ' ') + "\r");
        shown_ = 0;
    }
}
