#include "signature/Sha256.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TARN_SHA256_X86 1
#endif

// The 64 round constants, shared by both compression engines.
alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

const uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};


inline uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool DetectShaExtensions()
{
#ifdef TARN_SHA256_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41) {
        return false;
    }
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
#else
    return false;
#endif
}

Sha256::CompressFunction SelectCompress(Sha256Engine engine)
{
    switch (engine) {
    case Sha256Engine::Portable:
        return Sha256CompressPortable;
    case Sha256Engine::ShaExtensions:
    case Sha256Engine::Auto:
        break;
    }
#ifdef TARN_SHA256_X86
    if (Sha256ShaExtensionsAvailable()) {
        return Sha256CompressShaExtensions;
    }
#endif
    return Sha256CompressPortable;
}

}  // namespace

bool Sha256ShaExtensionsAvailable()
{
    // cpuid does not change while the process runs; a race here only repeats the probe.
    static const bool available = DetectShaExtensions();
    return available;
}

void Sha256CompressPortable(uint32_t* state, const uint8_t* blocks, size_t blockCount)
{
    uint32_t w[64];
    for (size_t block = 0; block < blockCount; ++block) {
        const uint8_t* data = blocks + block * 64;
        for (int t = 0; t < 16; ++t) {
            w[t] = LoadBE32(data + 4 * t);
        }
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = h + S1 + ch + kSha256RoundConstants[t] + w[t];
            const uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = S0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

Sha256::Sha256(Sha256Engine engine) : compress_(SelectCompress(engine))
{
    Reset();
}

void Sha256::Reset()
{
    std::memcpy(state_, kInitialState, sizeof(state_));
    pendingLength_ = 0;
    totalLength_ = 0;
}

void Sha256::Update(const uint8_t* data, size_t length)
{
    if (length == 0) {
        return;
    }
    totalLength_ += length;
    if (pendingLength_ != 0) {
        const size_t take = (64 - pendingLength_ < length) ? 64 - pendingLength_ : length;
        std::memcpy(pending_ + pendingLength_, data, take);
        pendingLength_ += take;
        data += take;
        length -= take;
        if (pendingLength_ < 64) {
            return;
        }
        compress_(state_, pending_, 1);
        pendingLength_ = 0;
    }
    const size_t whole = length / 64;
    if (whole != 0) {
        compress_(state_, data, whole);
        data += whole * 64;
        length -= whole * 64;
    }
    if (length != 0) {
        std::memcpy(pending_, data, length);
        pendingLength_ = length;
    }
}

void Sha256::UpdateZeros(size_t length)
{
    static const uint8_t kZeros[512] = {};
    while (length != 0) {
        const size_t take = length < sizeof(kZeros) ? length : sizeof(kZeros);
        Update(kZeros, take);
        length -= take;
    }
}

void Sha256::Final(uint8_t (&digest)[kSha256DigestSize])
{
    const uint64_t bitLength = totalLength_ * 8;
    uint8_t tail[72] = {0x80};
    const size_t padLength = (pendingLength_ < 56) ? 56 - pendingLength_ : 120 - pendingLength_;
    for (int i = 0; i < 8; ++i) {
        tail[padLength + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    }
    const uint64_t keepTotal = totalLength_;
    Update(tail, padLength + 8);
    totalLength_ = keepTotal;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
    }
}

void Sha256Digest(const uint8_t* data, size_t length, uint8_t (&digest)[kSha256DigestSize], Sha256Engine engine)
{
    Sha256 hash(engine);
    hash.Update(data, length);
    hash.Final(digest);
}

std::string Sha256Text(const uint8_t (&digest)[kSha256DigestSize])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kSha256DigestSize);
    for (uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}
