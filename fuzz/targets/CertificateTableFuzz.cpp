// A whole file image through the PE header reading, the certificate table and the
// first WIN_CERTIFICATE entry, as the signer name of an executable on a subject
// path is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "signature/CertificateTable.h"
#include "signature/PeHeaders.h"
#include "signature/SignInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        MemoryFileSource file(ByteCursor(data, size));
        std::vector<uint8_t> table;
        if (ReadCertificateTableFrom(file, table)) {
            if (table.size() > size || table.size() > kCertificateTableReadLimit) {
                __builtin_trap();
            }
            std::string subject;
            GetSignInfoFromTable(table, subject);
        }
    }
    MemoryFileSource file(ByteCursor(data, size));
    std::string subject;
    const int32_t result = GetSignInfoFromSource(file, subject);
    switch (result) {
    case kSignInfoOk:
    case kSignInfoUnreadable:
    case kSignInfoNoTable:
    case kSignInfoNotPkcs7:
    case kSignInfoSignerNotFound:
        break;
    default:
        __builtin_trap();
    }
    if (result != kSignInfoOk && !subject.empty()) {
        __builtin_trap();  // a failure never hands out a name
    }
    return 0;
}
