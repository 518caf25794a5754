// modsign: the build machine's tool for module signature blocks.
//
//   modsign keygen OUT_PRIVATE OUT_PUBLIC
//   modsign sign --key PRIVATE_PEM --index 0|1 FILE
//   modsign verify --pub PUBLIC_PEM FILE
//
// sign also takes --test-payload-length N, for the verifier's tests only: it signs
// a payload of N bytes instead of 48, which a verifier must refuse.
//
// Exit status: 0 done; 1 the file was refused (not PE, already has a certificate
// table) or does not verify; 2 wrong usage or a missing or unusable key; 3 the
// file could not be read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModSignCore.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIo = 3;

int Usage()
{
    std::fprintf(stderr,
                 "usage:\n"
                 "  modsign keygen OUT_PRIVATE OUT_PUBLIC\n"
                 "  modsign sign --key PRIVATE_PEM --index 0|1 FILE\n"
                 "  modsign verify --pub PUBLIC_PEM FILE\n"
                 "sign writes the 532-byte signature block at the end of a PE module that has\n"
                 "no certificate table yet. Exit status: 0 done, 1 file refused or not valid,\n"
                 "2 usage or key problem, 3 read or write failure.\n");
    return kExitUsage;
}

int Fail(int status, const std::string& file, const std::string& message)
{
    std::fprintf(stderr, "modsign: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ", message.c_str());
    return status;
}

using KeyOwner = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

int Keygen(int argc, char** argv)
{
    if (argc != 4) {
        return Usage();
    }
    std::string error;
    if (!modsign::GenerateKeyPair(argv[2], argv[3], &error)) {
        return Fail(kExitIo, "", error);
    }
    return 0;
}

int Sign(int argc, char** argv)
{
    std::string keyPath, file, indexText;
    long payloadLength = static_cast<long>(modsign::kPayloadSize);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            keyPath = argv[++i];
        } else if (arg == "--index" && i + 1 < argc) {
            indexText = argv[++i];
        } else if (arg == "--test-payload-length" && i + 1 < argc) {
            // For the verifier's tests only: a payload of another length.
            char* end = nullptr;
            payloadLength = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0') {
                return Usage();
            }
        } else if (file.empty() && arg.rfind("--", 0) != 0) {
            file = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty()) {
        return Usage();
    }
    if (keyPath.empty()) {
        return Fail(kExitUsage, file, "no signing key given (--key PRIVATE_PEM)");
    }
    if (indexText != "0" && indexText != "1") {
        return Fail(kExitUsage, file, "--index must be 0 or 1");
    }
    std::string error;
    KeyOwner key(modsign::LoadPrivateKey(keyPath, &error), EVP_PKEY_free);
    if (!key) {
        return Fail(kExitUsage, file, error);
    }
    std::vector<uint8_t> image;
    if (!modsign::ReadFileBytes(file, &image, &error)) {
        return Fail(kExitIo, file, error);
    }
    modsign::SignOptions options;
    options.keyIndex = indexText == "1" ? 1 : 0;
    if (payloadLength <= 0 || payloadLength > 501) {
        return Fail(kExitUsage, file, "--test-payload-length out of range");
    }
    options.payloadLength = static_cast<size_t>(payloadLength);
    switch (modsign::SignModuleImage(&image, key.get(), options, &error)) {
    case modsign::SignStatus::Signed:
        break;
    case modsign::SignStatus::RefusedFile:
        return Fail(kExitRefused, file, error);
    case modsign::SignStatus::BadKey:
        return Fail(kExitUsage, file, error);
    case modsign::SignStatus::Failed:
        return Fail(kExitIo, file, error);
    }
    if (!modsign::WriteFileBytes(file, image, &error)) {
        return Fail(kExitIo, file, error);
    }
    return 0;
}

int Verify(int argc, char** argv)
{
    std::string keyPath, file;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pub" && i + 1 < argc) {
            keyPath = argv[++i];
        } else if (file.empty() && arg.rfind("--", 0) != 0) {
            file = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty()) {
        return Usage();
    }
    if (keyPath.empty()) {
        return Fail(kExitUsage, file, "no public key given (--pub PUBLIC_PEM)");
    }
    std::string error;
    KeyOwner key(modsign::LoadPublicKey(keyPath, &error), EVP_PKEY_free);
    if (!key) {
        return Fail(kExitUsage, file, error);
    }
    std::vector<uint8_t> image;
    if (!modsign::ReadFileBytes(file, &image, &error)) {
        return Fail(kExitIo, file, error);
    }
    uint32_t index = 0;
    if (modsign::VerifyModuleImage(image, key.get(), &index, &error) != 0) {
        return Fail(kExitRefused, file, error);
    }
    std::printf("%s: valid, key index %u\n", file.c_str(), index);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    if (command == "keygen") {
        return Keygen(argc, argv);
    }
    if (command == "sign") {
        return Sign(argc, argv);
    }
    if (command == "verify") {
        return Verify(argc, argv);
    }
    return Usage();
}
