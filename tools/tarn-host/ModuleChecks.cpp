#include "ModuleChecks.h"

#include "ClientFiles.h"
#include "HostOutput.h"
#include "common/ByteCursor.h"
#include "common/WinHandles.h"
#include "signature/ModuleVerify.h"
#include "signature/Sha256.h"
#include "signature/VerifiedLoad.h"

#include <cstring>

namespace {

const uint8_t kResourceMagic[8] = {'T', 'A', 'R', 'N', 'K', 'E', 'Y', 'S'};
constexpr uint32_t kResourceFormat = 1;
constexpr uint32_t kFlagDevelopment = 1;
constexpr size_t kFingerprintSize = 32;
constexpr size_t kKeyEntrySize = 4 + kFingerprintSize + kModuleSignatureSize + kModuleSignatureSize;
constexpr size_t kResourceSize = 16 + 2 * kKeyEntrySize;

// One key entry: bit count, fingerprint, modulus, exponent.
bool ReadKeyEntry(ByteCursor* cursor, ModulePublicKey* key, std::string* fingerprint)
{
    uint32_t bits = 0;
    uint8_t digest[kFingerprintSize];
    ModulePublicKey read{};
    if (!cursor->ReadU32LE(&bits) || bits == 0 || bits > kModuleSignatureSize * 8 ||
        !cursor->ReadBytes(digest, sizeof(digest)) || !cursor->ReadBytes(read.modulus, sizeof(read.modulus)) ||
        !cursor->ReadBytes(read.exponent, sizeof(read.exponent))) {
        return false;
    }
    read.bitCount = static_cast<uint16_t>(bits);
    *key = read;
    *fingerprint = Sha256Text(digest);
    return true;
}

}  // namespace

bool ReadTrustedKeys(HMODULE plugin, TrustedKeys* keys, std::string* problem)
{
    HRSRC found = FindResourceW(plugin, L"TARN_MODULE_KEYS", MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (found == nullptr) {
        *problem = "the plug-in has no module key resource (TARN_MODULE_KEYS)";
        return false;
    }
    const DWORD size = SizeofResource(plugin, found);
    HGLOBAL loaded = LoadResource(plugin, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        *problem = "the plug-in's module key resource cannot be read (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    ByteCursor cursor(static_cast<const uint8_t*>(data), size);
    uint8_t magic[sizeof(kResourceMagic)];
    uint32_t format = 0;
    uint32_t flags = 0;
    TrustedKeys read;
    if (size != kResourceSize || !cursor.ReadBytes(magic, sizeof(magic)) ||
        std::memcmp(magic, kResourceMagic, sizeof(magic)) != 0 || !cursor.ReadU32LE(&format) ||
        format != kResourceFormat || !cursor.ReadU32LE(&flags) ||
        !ReadKeyEntry(&cursor, &read.keys[0], &read.fingerprints[0]) ||
        !ReadKeyEntry(&cursor, &read.keys[1], &read.fingerprints[1])) {
        *problem = "the plug-in's module key resource is not one this host reads (" + std::to_string(size) +
                   " bytes)";
        return false;
    }
    read.development = (flags & kFlagDevelopment) != 0;
    *keys = read;
    return true;
}

Json::Value TrustedKeysJson(const TrustedKeys& keys)
{
    Json::Value value(Json::objectValue);
    value["development"] = keys.development;
    value["keys"] = Json::Value(Json::arrayValue);
    for (int index = 0; index < 2; ++index) {
        Json::Value key(Json::objectValue);
        key["index"] = index;
        key["sha256"] = keys.fingerprints[index];
        value["keys"].append(key);
    }
    return value;
}

SignatureCheck CheckModuleSignature(const std::wstring& path, const TrustedKeys& keys)
{
    SignatureCheck check;
    check.exists = PathExists(path);
    if (!check.exists) {
        return check;
    }
    // As the plug-in opens it: a file that a writer holds open is refused.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        check.openError = GetLastError();
        if (check.openError == 0) {
            check.openError = ERROR_ACCESS_DENIED;
        }
        return check;
    }
    check.verified = VerifyModuleHandleWithKeys(file.get(), keys.keys[0], keys.keys[1], &check.result);
    if (check.verified) {
        check.keyIndex = check.result == SignedWithKey1 ? 1 : 0;
    }
    return check;
}

std::string SignatureCheck::Text() const
{
    if (!exists) {
        return "missing";
    }
    if (openError != 0) {
        return "no module signature this build trusts (the file cannot be opened for reading: error " +
               std::to_string(openError) + ")";
    }
    if (verified) {
        return "module signature verifies with key " + std::to_string(keyIndex);
    }
    if (result == DigestMismatch) {
        return "no module signature this build trusts (its signature verifies, but the file changed after signing)";
    }
    return "no module signature this build trusts";
}

Json::Value SignatureCheck::ToJson() const
{
    if (!exists) {
        return Json::Value();
    }
    Json::Value value(Json::objectValue);
    value["verified"] = verified;
    value["key_index"] = verified ? Json::Value(keyIndex) : Json::Value();
    if (openError != 0) {
        value["result"] = "cannot_open";
        value["error"] = static_cast<Json::UInt>(openError);
    } else {
        static const char* const names[] = {"no_valid_signature", "digest_mismatch", "signed_with_key0",
                                            "signed_with_key1"};
        value["result"] = names[result >= NoValidSignature && result <= SignedWithKey1 ? result : 0];
    }
    return value;
}

const char* StopReason(ModuleStop stop)
{
    switch (stop) {
    case ModuleStop::None:
        return "";
    case ModuleStop::Missing:
        return "missing";
    case ModuleStop::Untrusted:
        return "no module signature this build trusts";
    case ModuleStop::CannotLoad:
        return "cannot be loaded";
    case ModuleStop::LacksExports:
        return "lacks get_dp_info or release_dp_info";
    }
    return "";
}

ScriptingModule LoadScriptingModule(const std::wstring& path, const TrustedKeys& keys)
{
    ScriptingModule taken;
    const std::string shown = Utf8(path);
    const SignatureCheck check = CheckModuleSignature(path, keys);
    if (!check.exists) {
        taken.stop = ModuleStop::Missing;
        taken.detail = shown + " is " + StopReason(taken.stop);
        return taken;
    }
    if (!check.verified) {
        taken.stop = ModuleStop::Untrusted;
        taken.detail = shown + " has " + check.Text();
        return taken;
    }
    // Checked and loaded through one handle that denies writers, as the plug-in does.
    HMODULE module = nullptr;
    const VerifiedLoadStatus status = LoadVerifiedModuleWithKeys(path.c_str(), keys.keys[0], keys.keys[1], &module);
    if (status == VerifiedLoadStatus::Rejected) {
        taken.stop = ModuleStop::Untrusted;
        taken.detail = shown + " has " + StopReason(taken.stop) + " (it changed while it was checked)";
        return taken;
    }
    if (status != VerifiedLoadStatus::Loaded) {
        const DWORD error = GetLastError();
        taken.stop = ModuleStop::CannotLoad;
        taken.detail = shown + " " + StopReason(taken.stop) + " (error " + std::to_string(error) + ")";
        return taken;
    }
    taken.getDpInfo = reinterpret_cast<GetDpInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
    taken.releaseDpInfo =
        reinterpret_cast<ReleaseDpInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
    if (taken.getDpInfo == nullptr || taken.releaseDpInfo == nullptr) {
        FreeLibrary(module);
        taken.getDpInfo = nullptr;
        taken.releaseDpInfo = nullptr;
        taken.stop = ModuleStop::LacksExports;
        taken.detail = shown + " " + StopReason(taken.stop);
        return taken;
    }
    taken.stop = ModuleStop::None;
    taken.module = module;
    return taken;
}
