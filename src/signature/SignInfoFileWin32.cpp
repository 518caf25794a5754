#include "common/SoftFailure.h"
#include "signature/CertificateTable.h"
#include "signature/SignInfo.h"

int32_t GetSignInfoFromFile(const std::wstring& path, std::string& subject)
{
    return FailSoftlyEmptying(subject, kSignInfoUnreadable, [&] {
        std::vector<uint8_t> table;
        if (!ReadCertificateTable(path, table)) {
            return kSignInfoUnreadable;
        }
        return GetSignInfoFromTable(table, subject);
    });
}
