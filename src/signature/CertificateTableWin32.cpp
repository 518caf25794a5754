#include <windows.h>

#include "common/WinHandles.h"
#include "signature/CertificateTable.h"

namespace {

// A file opened for reading, read at absolute offsets.
class Win32FileByteSource : public IFileByteSource {
public:
    explicit Win32FileByteSource(HANDLE file) : file_(file) {}

    bool GetSize(uint64_t* size) override
    {
        LARGE_INTEGER value;
        if (!::GetFileSizeEx(file_, &value) || value.QuadPart < 0) {
            return false;
        }
        *size = static_cast<uint64_t>(value.QuadPart);
        return true;
    }

    bool ReadAt(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) override
    {
        LARGE_INTEGER position;
        position.QuadPart = offset;
        if (!::SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) {
            return false;
        }
        out.resize(length);
        if (length == 0) {
            return true;
        }
        DWORD read = 0;
        return ::ReadFile(file_, out.data(), length, &read, nullptr) && read == length;
    }

private:
    HANDLE file_;
};

}  // namespace

bool ReadCertificateTable(const std::wstring& path, std::vector<uint8_t>& table)
{
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    return ReadCertificateTableOfFile(file.get(), table);
}

bool ReadCertificateTableOfFile(void* file, std::vector<uint8_t>& table)
{
    Win32FileByteSource source(static_cast<HANDLE>(file));
    return ReadCertificateTableFrom(source, table);
}

bool ReadImageMachineOfFile(void* file, uint16_t* machine)
{
    Win32FileByteSource source(static_cast<HANDLE>(file));
    return ReadImageMachine(source, machine);
}
