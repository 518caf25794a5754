#include "Log.h"

#include <cstdarg>

const wchar_t kLogModule[] = L"db_collect";

namespace {

std::wstring NameOrEmpty(const wchar_t* name)
{
    return name != nullptr ? std::wstring(name) : std::wstring();
}

std::wstring WidenBytes(const char* text, size_t length)
{
    std::wstring wide;
    wide.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    }
    return wide;
}

}  // namespace

LogLine::LogLine(int level, const wchar_t* module, const wchar_t* function)
    : module_(NameOrEmpty(module)), function_(NameOrEmpty(function)), level_(level)
{
}

LogLine::LogLine(ErrorLevel, const wchar_t* module, const wchar_t* function)
    : LogLine(kLogLevelError, module, function)
{
}

LogLine::LogLine(ProgressLevel, const wchar_t* module, const wchar_t* function)
    : LogLine(kLogLevelProgress, module, function)
{
}

LogLine::~LogLine()
{
    try {
        if (!Enabled()) {
            return;
        }
        line_ = L"[" + function_ + L"]" + stream_.str();
        ForwardLogLine(level_, module_.c_str(), line_.c_str());
    } catch (...) {  // logging, in a destructor: a line that cannot be composed is dropped
    }
}

bool LogLine::Enabled() const
{
    return IsLogLevelEnabled(level_);
}

LogLine& LogLine::operator<<(const wchar_t* text)
{
    if (Enabled() && text != nullptr) {
        stream_ << text;
    }
    return *this;
}

LogLine& LogLine::operator<<(const std::wstring& text)
{
    if (Enabled()) {
        stream_ << text;
    }
    return *this;
}

LogLine& LogLine::operator<<(int value)
{
    if (Enabled()) {
        stream_ << value;
    }
    return *this;
}

LogLine& LogLine::operator<<(const char* text)
{
    if (Enabled() && text != nullptr) {
        stream_ << WidenBytes(text, std::char_traits<char>::length(text));
    }
    return *this;
}

LogLine& LogLine::operator<<(const std::string& text)
{
    if (Enabled()) {
        stream_ << WidenBytes(text.data(), text.size());
    }
    return *this;
}
