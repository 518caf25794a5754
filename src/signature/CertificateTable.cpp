#include "signature/CertificateTable.h"

#include "common/SoftFailure.h"

#include <algorithm>

namespace {

bool ReadTableUnguarded(IFileByteSource& file, std::vector<uint8_t>& table)
{
    SecurityDirectory directory;
    uint32_t fileSize = 0;
    if (!LocateSecurityDirectory(file, &directory, &fileSize)) {
        return false;
    }
    if (directory.offset == 0 || directory.size == 0) {
        table.clear();
        return true;
    }
    // The directory's address is a file offset; its range must lie in the file.
    uint64_t end = 0;
    if (!CheckedAdd64(directory.offset, directory.size, &end) || end > UINT32_MAX || end > fileSize) {
        return false;
    }
    const uint32_t length = std::min(directory.size, kCertificateTableReadLimit);
    return file.ReadAt(directory.offset, length, table);
}

}  // namespace

bool ReadCertificateTableFrom(IFileByteSource& file, std::vector<uint8_t>& table)
{
    // A byte source that fails in any way leaves no table.
    return FailSoftlyEmptying(table, false, [&] { return ReadTableUnguarded(file, table); });
}
