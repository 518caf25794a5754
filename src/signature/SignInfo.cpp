#include "signature/SignInfo.h"

#include <algorithm>

#include "common/ByteCursor.h"
#include "common/SoftFailure.h"
#include "signature/ASN1Parser.h"
#include "signature/CertificateTable.h"
#include "signature/SignInfoCollecter.h"

namespace {

constexpr uint32_t kWinCertificateHeaderSize = 8;
constexpr uint16_t kWinCertRevision2 = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 2;

}  // namespace

int32_t ParseSignInfo(const uint8_t* blob, uint32_t length, std::string& subject)
{
    return FailSoftlyEmptying(subject, kSignInfoUnreadable, [&] {
        SignInfoCollecter collecter;
        ASN1Parser parser(blob, length, &collecter, 0);
        parser.Parse();  // a walk error only ends the walk; what was collected counts
        return collecter.GetSignInfo(subject);
    });
}

int32_t GetSignInfoFromTable(const std::vector<uint8_t>& table, std::string& subject)
{
    if (table.size() <= kWinCertificateHeaderSize) {
        return kSignInfoNoTable;
    }
    ByteCursor cursor(table.data(), table.size());
    uint32_t entryLength = 0;
    uint16_t revision = 0;
    uint16_t type = 0;
    cursor.ReadU32LE(&entryLength);
    cursor.ReadU16LE(&revision);
    cursor.ReadU16LE(&type);
    if (revision != kWinCertRevision2 || type != kWinCertTypePkcsSignedData) {
        return kSignInfoNotPkcs7;
    }
    // The entry's length counts its 8-byte header; the blob is cut short at the
    // end of the table.
    const size_t blobLength =
        entryLength > kWinCertificateHeaderSize
            ? std::min<size_t>(entryLength - kWinCertificateHeaderSize, cursor.Remaining())
            : 0;
    ByteCursor blob;
    cursor.ReadCursor(blobLength, &blob);
    return ParseSignInfo(blob.Data(), static_cast<uint32_t>(blob.Remaining()), subject);
}

int32_t GetSignInfoFromSource(IFileByteSource& file, std::string& subject)
{
    return FailSoftlyEmptying(subject, kSignInfoUnreadable, [&] {
        std::vector<uint8_t> table;
        if (!ReadCertificateTableFrom(file, table)) {
            return kSignInfoUnreadable;
        }
        return GetSignInfoFromTable(table, subject);
    });
}
