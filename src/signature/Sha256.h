#pragma once

// SHA-256, own code (the DLL takes no crypto library). Two compression engines:
// a portable one and one built on the CPU's SHA extensions, chosen at run time
// from cpuid. Tests can ask for either engine by name.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kSha256DigestSize = 32;

enum class Sha256Engine {
    Auto,           // SHA extensions when the CPU reports them, portable otherwise
    Portable,
    ShaExtensions,  // only meaningful when Sha256ShaExtensionsAvailable()
};

// True when cpuid reports the SHA extensions together with SSSE3 and SSE4.1.
bool Sha256ShaExtensionsAvailable();

class Sha256 {
public:
    explicit Sha256(Sha256Engine engine = Sha256Engine::Auto);

    void Update(const uint8_t* data, size_t length);
    // Feeds length zero bytes (stretches of the module digest that are blanked).
    void UpdateZeros(size_t length);
    // Writes the digest; the object must be reset before it is fed again.
    void Final(uint8_t (&digest)[kSha256DigestSize]);
    void Reset();

    using CompressFunction = void (*)(uint32_t* state, const uint8_t* blocks, size_t blockCount);

private:
    CompressFunction compress_;
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingLength_;
    uint64_t totalLength_;
};

// One-shot helper.
void Sha256Digest(const uint8_t* data, size_t length, uint8_t (&digest)[kSha256DigestSize],
                  Sha256Engine engine = Sha256Engine::Auto);

// A digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Text(const uint8_t (&digest)[kSha256DigestSize]);

// The two compression functions: state of eight words, blockCount blocks of 64 bytes.
// The round constants of the compression function.
extern const uint32_t kSha256RoundConstants[64];

void Sha256CompressPortable(uint32_t* state, const uint8_t* blocks, size_t blockCount);
// Present only on x86; calls must be guarded by Sha256ShaExtensionsAvailable().
void Sha256CompressShaExtensions(uint32_t* state, const uint8_t* blocks, size_t blockCount);
