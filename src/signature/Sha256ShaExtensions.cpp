// SHA-256 compression with the x86 SHA extensions (sha256rnds2, sha256msg1/2).
// Compiled for those instructions function by function, so the rest of the
// program keeps the baseline instruction set; callers check cpuid first.
#include "signature/Sha256.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define TARN_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds with message words w (already scheduled) and constants of group g.
#define TARN_SHA_ROUNDS4(w, g)                                                                        \
    do {                                                                                              \
        __m128i msg = _mm_add_epi32(                                                                  \
            (w), _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * (g))));        \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                          \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                           \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                          \
    } while (0)

// Next four message words into a (which held w[t-16..t-13]); b, c, d hold the
// following groups, d the most recent.
#define TARN_SHA_SCHEDULE(a, b, c, d) \
    (a) = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32((a), (b)), _mm_alignr_epi8((d), (c), 4)), (d))

TARN_SHA_TARGET
void Sha256CompressShaExtensions(uint32_t* state, const uint8_t* blocks, size_t blockCount)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The instructions want the state as ABEF and CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (size_t block = 0; block < blockCount; ++block) {
        const __m128i* data = reinterpret_cast<const __m128i*>(blocks + block * 64);
        const __m128i savedAbef = state0;
        const __m128i savedCdgh = state1;

        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(data), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(data + 1), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(data + 2), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(data + 3), byteSwap);
        TARN_SHA_ROUNDS4(m0, 0);
        TARN_SHA_ROUNDS4(m1, 1);
        TARN_SHA_ROUNDS4(m2, 2);
        TARN_SHA_ROUNDS4(m3, 3);
        for (int g = 4; g < 16; g += 4) {
            TARN_SHA_SCHEDULE(m0, m1, m2, m3);
            TARN_SHA_ROUNDS4(m0, g);
            TARN_SHA_SCHEDULE(m1, m2, m3, m0);
            TARN_SHA_ROUNDS4(m1, g + 1);
            TARN_SHA_SCHEDULE(m2, m3, m0, m1);
            TARN_SHA_ROUNDS4(m2, g + 2);
            TARN_SHA_SCHEDULE(m3, m0, m1, m2);
            TARN_SHA_ROUNDS4(m3, g + 3);
        }

        state0 = _mm_add_epi32(state0, savedAbef);
        state1 = _mm_add_epi32(state1, savedCdgh);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#else

// Other CPUs have no such instructions; the selector never picks this.
void Sha256CompressShaExtensions(uint32_t* state, const uint8_t* blocks, size_t blockCount)
{
    Sha256CompressPortable(state, blocks, blockCount);
}

#endif
