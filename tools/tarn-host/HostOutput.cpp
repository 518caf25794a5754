#include "HostOutput.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

bool g_json = false;

Json::Value& Document()
{
    static Json::Value document(Json::objectValue);
    return document;
}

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
    if (g_json) {
        return;
    }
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
    if (g_json) {
        return;
    }
    WriteBytes(stdout, line + "\n");
    fflush(stdout);
}

void PrintLine(const std::wstring& line) { PrintLine(Utf8(line)); }

int Fail(const std::string& step, const std::string& detail) { return Fail(step, detail, std::string()); }

int Fail(const std::string& step, const std::string& detail, const std::string& reason)
{
    fflush(stdout);
    WriteBytes(stderr, "tarn-host: " + step + ": " + detail + "\n");
    fflush(stderr);
    if (!Document().isMember("error")) {
        Json::Value error(Json::objectValue);
        error["step"] = step;
        error["message"] = detail;
        if (!reason.empty()) {
            error["reason"] = reason;
        }
        Document()["error"] = error;
    }
    return 1;
}

void Warn(const std::string& detail)
{
    fflush(stdout);
    WriteBytes(stderr, "tarn-host: warning: " + detail + "\n");
    fflush(stderr);
    Document()["warnings"].append(detail);
}

void SetJsonOutput(bool on) { g_json = on; }

bool JsonOutput() { return g_json; }

Json::Value& Report() { return Document(); }

std::string JsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;
    return Json::writeString(builder, value) + "\n";
}

int FinishReport(const std::string& command, int status)
{
    Json::Value& document = Document();
    document["command"] = command;
    document["ok"] = status == 0;
    if (g_json) {
        WriteBytes(stdout, JsonText(document));
        fflush(stdout);
    }
    return status;
}
