#include "signature/FileSigner.h"

#include "common/TextConvert.h"
#include "signature/CertificateTable.h"
#include "signature/SignInfo.h"

#include <vector>

std::wstring GetFileSignerName(const std::wstring& path)
{
    SignerFile file;
    return file.Open(path) ? file.SignerName() : std::wstring();
}

bool SignerFile::Open(const std::wstring& path)
{
    try {
        path_ = path;
    } catch (...) {
        return false;
    }
    file_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.valid();
}

std::wstring SignerFile::SignerName() const
{
    try {
        std::vector<uint8_t> table;
        std::string subject;
        if (!file_ || !ReadCertificateTableOfFile(file_.get(), table) ||
            GetSignInfoFromTable(table, subject) != kSignInfoOk) {
            return std::wstring();
        }
        return ToWideString(subject.c_str(), CP_UTF8);
    } catch (...) {
        return std::wstring();
    }
}

SignatureTrust SignerFile::Check() const
{
    if (!file_) {
        return SignatureTrust{false, static_cast<long>(ERROR_INVALID_HANDLE), std::wstring()};
    }
    return CheckEmbeddedSignature(path_, file_.get());
}
