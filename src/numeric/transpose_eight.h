// Eight rows of eight floats transposed in AVX registers, for the instruction-set units built
// for AVX2 or wider. Unit is a type from the including unit's unnamed namespace (its lanes type),
// so every instantiation stays inside that unit, built with its own instructions, and no code
// built for a wide instruction set can be picked up by the rest of the program.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace hushband {

// In place: r[j][k] becomes r[k][j].
template <class Unit>
inline void transposeEight(__m256 (&r)[8]) {
    __m256 t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
    // Within each 128-bit half, s[4i + j] holds rows 4i .. 4i + 3 of column j (of that half).
    __m256 s[8];
    for (int k = 0; k < 8; k += 4) {
        s[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        s[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x20);
        r[j + 4] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x31);
    }
}

// out[b * stride + g] = rows[g][j + b] for b, g < 8: eight bins of eight rows, turned so that
// each bin's eight rows lie side by side.
template <class Unit>
inline void transposeEightRows(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
    __m256 r[8];
    for (int g = 0; g < 8; ++g) r[g] = _mm256_loadu_ps(rows[g] + j);
    transposeEight<Unit>(r);
    for (int b = 0; b < 8; ++b) _mm256_storeu_ps(out + static_cast<std::size_t>(b) * stride, r[b]);
}

} // namespace hushband
