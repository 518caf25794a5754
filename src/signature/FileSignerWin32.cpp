#include "signature/FileSigner.h"

#include "common/TextConvert.h"
#include "signature/SignInfo.h"

std::wstring GetFileSignerName(const std::wstring& path)
{
    try {
        std::string subject;
        if (GetSignInfoFromFile(path, subject) != kSignInfoOk) {
            return std::wstring();
        }
        return ToWideString(subject.c_str(), CP_UTF8);
    } catch (...) {
        return std::wstring();
    }
}
