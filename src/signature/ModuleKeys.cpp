// The build's two trusted module keys and the payload tags. They come from a
// header that the configure step writes into the build tree from the key files
// (public keys only; no private key is ever compiled in).
#include "signature/ModuleSignature.h"

#include "ModuleKeyData.h"

const ModulePublicKey* BuiltInModuleKey(uint32_t index)
{
    return index < 2 ? &module_key_data::kKeys[index] : nullptr;
}
