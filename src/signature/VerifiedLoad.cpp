#include "signature/VerifiedLoad.h"

#include "common/WinHandles.h"
#include "signature/ModuleVerify.h"

VerifiedLoadStatus LoadVerifiedModule(const wchar_t* path, HMODULE* module)
{
    return LoadVerifiedModuleWithKeys(path, *BuiltInModuleKey(0), *BuiltInModuleKey(1), module);
}

VerifiedLoadStatus LoadVerifiedModuleWithKeys(const wchar_t* path, const ModulePublicKey& key0,
                                              const ModulePublicKey& key1, HMODULE* module)
{
    if (path == nullptr || module == nullptr) {
        return VerifiedLoadStatus::Rejected;
    }
    // Read sharing only: writers and deleters are shut out until the load is done.
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return VerifiedLoadStatus::Rejected;
    }
    ModuleSignResult result = NoValidSignature;
    if (!VerifyModuleHandleWithKeys(file.get(), key0, key1, &result)) {
        return VerifiedLoadStatus::Rejected;
    }
    HMODULE loaded = LoadLibraryW(path);
    if (loaded == nullptr) {
        return VerifiedLoadStatus::LoadFailed;
    }
    *module = loaded;
    return VerifiedLoadStatus::Loaded;
}
