#include "signature/ModuleVerify.h"

#include "common/WinHandles.h"
#include "signature/ModuleSignature.h"

bool Win32FileByteSource::GetSize(uint64_t* size)
{
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file_, &value) || value.QuadPart < 0) {
        return false;
    }
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool Win32FileByteSource::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) {
        return false;
    }
    DWORD got = 0;
    if (!ReadFile(file_, buffer, length, &got, nullptr)) {
        return false;
    }
    return got == length;
}

bool VerifyModuleHandleWithKeys(HANDLE file, const ModulePublicKey& key0, const ModulePublicKey& key1,
                                ModuleSignResult* result)
{
    *result = NoValidSignature;
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        return false;
    }
    try {
        Win32FileByteSource source(file);
        ModuleSignResult checked = NoValidSignature;
        if (CheckSignatureBlockWithKeys(source, key0, key1, &checked) != 1) {
            return false;
        }
        *result = checked;
        return checked == SignedWithKey0 || checked == SignedWithKey1;
    } catch (...) {  // any failure, out of memory included, refuses the module: nothing unchecked loads
        *result = NoValidSignature;
        return false;
    }
}

bool VerifyModuleHandle(HANDLE file)
{
    ModuleSignResult result = NoValidSignature;
    return VerifyModuleHandleWithKeys(file, *BuiltInModuleKey(0), *BuiltInModuleKey(1), &result);
}

bool VerifyModuleFile(const wchar_t* path)
{
    if (path == nullptr) {
        return false;
    }
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    return VerifyModuleHandle(file.get());
}
