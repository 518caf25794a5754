#include "HostOutput.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

void WriteBytes(FILE* stream, const std::string& bytes)
{
    if (!bytes.empty()) {
        fwrite(bytes.data(), 1, bytes.size(), stream);
    }
}

}  // namespace

void InitOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows the bytes as UTF-8 too.
    SetConsoleOutputCP(CP_UTF8);
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

void PrintText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    if (out.empty() || out.back() != '\n') {
        out.push_back('\n');
    }
    WriteBytes(stdout, out);
    fflush(stdout);
}

void PrintLine(const std::string& line)
{
    WriteBytes(stdout, line + "\n");
    fflush(stdout);
}

void PrintLine(const std::wstring& line) { PrintLine(Utf8(line)); }

int Fail(const std::string& step, const std::string& detail)
{
    fflush(stdout);
    WriteBytes(stderr, "tarn-host: " + step + ": " + detail + "\n");
    fflush(stderr);
    return 1;
}

void Warn(const std::string& detail)
{
    fflush(stdout);
    WriteBytes(stderr, "tarn-host: warning: " + detail + "\n");
    fflush(stderr);
}
