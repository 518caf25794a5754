#include "TestRsaKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct KeyStore {
    EVP_PKEY* keys[2] = {};
    ModulePublicKey publicKeys[2] = {};

    KeyStore()
    {
        for (int i = 0; i < 2; ++i) {
            keys[i] = EVP_RSA_gen(4096);
            if (keys[i] == nullptr) {
                std::abort();
            }
            ModulePublicKey& pub = publicKeys[i];
            pub.bitCount = 4096;
            const std::vector<uint8_t> modulus = ModulusBytes(keys[i]);
            std::memcpy(pub.modulus, modulus.data(), sizeof(pub.modulus));
            BIGNUM* e = nullptr;
            EVP_PKEY_get_bn_param(keys[i], OSSL_PKEY_PARAM_RSA_E, &e);
            BN_bn2binpad(e, pub.exponent, sizeof(pub.exponent));
            BN_free(e);
        }
    }
    ~KeyStore()
    {
        EVP_PKEY_free(keys[0]);
        EVP_PKEY_free(keys[1]);
    }
};

KeyStore& Store()
{
    static KeyStore store;
    return store;
}

std::vector<uint8_t> Raw(EVP_PKEY* key, const std::vector<uint8_t>& value, bool privateOperation)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::vector<uint8_t> out(512);
    size_t outLength = out.size();
    int ok = 0;
    if (privateOperation) {
        ok = EVP_PKEY_decrypt_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0 &&
             EVP_PKEY_decrypt(ctx.get(), out.data(), &outLength, value.data(), value.size()) > 0;
    } else {
        ok = EVP_PKEY_encrypt_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0 &&
             EVP_PKEY_encrypt(ctx.get(), out.data(), &outLength, value.data(), value.size()) > 0;
    }
    if (!ok || outLength != 512) {
        return {};
    }
    return out;
}

}  // namespace

EVP_PKEY* TestPrivateKey(int index) { return Store().keys[index]; }

const ModulePublicKey& TestPublicKey(int index) { return Store().publicKeys[index]; }

std::vector<uint8_t> ModulusBytes(EVP_PKEY* key)
{
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<uint8_t> bytes(512);
    BN_bn2binpad(n, bytes.data(), static_cast<int>(bytes.size()));
    BN_free(n);
    return bytes;
}

std::vector<uint8_t> RawPrivate(EVP_PKEY* key, const std::vector<uint8_t>& value) { return Raw(key, value, true); }

std::vector<uint8_t> RawPublic(EVP_PKEY* key, const std::vector<uint8_t>& value) { return Raw(key, value, false); }

std::vector<uint8_t> AddSmall(std::vector<uint8_t> value, int delta)
{
    int carry = delta;
    for (size_t i = value.size(); i-- > 0 && carry != 0;) {
        const int sum = value[i] + carry;
        value[i] = static_cast<uint8_t>(sum & 0xFF);
        carry = (sum - (sum & 0xFF)) / 256;
    }
    return value;
}
