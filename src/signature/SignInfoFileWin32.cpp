#include "signature/CertificateTable.h"
#include "signature/SignInfo.h"

#include <new>

int32_t GetSignInfoFromFile(const std::wstring& path, std::string& subject)
{
    try {
        std::vector<uint8_t> table;
        if (!ReadCertificateTable(path, table)) {
            return kSignInfoUnreadable;
        }
        return GetSignInfoFromTable(table, subject);
    } catch (const std::bad_alloc&) {
        subject.clear();
        throw;
    } catch (...) {
        subject.clear();
        return kSignInfoUnreadable;
    }
}
