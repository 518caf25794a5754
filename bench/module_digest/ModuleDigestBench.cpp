// SHA-256 throughput of our code and of OpenSSL over the same 64 MiB buffer,
// several rounds in one run; prints both and the ratio ours / OpenSSL.
//
//   module_digest [rounds]
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signature/Sha256.h"

namespace {

// The heading printed by main spells out 64 MiB on its own, so the two change together.
constexpr size_t kBufferSize = 64u << 20;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double BestMiBPerSecond(int rounds, F hashOnce)
{
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        hashOnce();
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        // Keeps the fastest round, since interruptions can only make a round slower. The buffer
        // counts as 64 MiB, so a round of 0.05 s gives 1280 MiB/s.
        best = std::max(best, (kBufferSize / 1048576.0) / seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi yields 0 for non-numeric text, so "abc" and "-3" both become one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<uint8_t> buffer(kBufferSize);
    // Fixed seed, so every run hashes the same bytes: the first x is 3554416254, its top byte 211.
    // The high bits are used because the low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (auto& b : buffer) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }

    uint8_t ours[32] = {}, theirs[32] = {};
    const double oursRate = BestMiBPerSecond(rounds, [&] { Sha256Digest(buffer.data(), buffer.size(), ours); });
    const double portableRate = BestMiBPerSecond(
        rounds, [&] { Sha256Digest(buffer.data(), buffer.size(), ours, Sha256Engine::Portable); });
    const double opensslRate = BestMiBPerSecond(rounds, [&] {
        unsigned int length = 0;
        EVP_Digest(buffer.data(), buffer.size(), theirs, &length, EVP_sha256(), nullptr);
    });
    // The portable rounds wrote to ours last, so hash again with the default engine choice before
    // comparing with OpenSSL's digest.
    Sha256Digest(buffer.data(), buffer.size(), ours);
    if (std::memcmp(ours, theirs, 32) != 0) {
        std::fprintf(stderr, "module_digest: digests differ\n");
        return 1;
    }
    std::printf("buffer: 64 MiB, best of %d rounds\n", rounds);
    std::printf("engine: %s\n", Sha256ShaExtensionsAvailable() ? "SHA extensions" : "portable");
    std::printf("ours:     %8.1f MiB/s\n", oursRate);
    std::printf("portable: %8.1f MiB/s\n", portableRate);
    std::printf("OpenSSL:  %8.1f MiB/s\n", opensslRate);
    std::printf("ratio ours/OpenSSL: %.3f\n", oursRate / opensslRate);
    return 0;
}
