// Level-test sums on AVX2: 8 chains of 4 frames in double lanes. This file alone is built with -mavx2.
#include "classify/excess_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace hushband {
namespace excess_rows {

namespace {

// out[b * stride + g] = rows[g][j + b] for b, g < 8: eight bins of eight frames, turned so that
// each bin's eight frames lie side by side.
void transposeEight(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
    __m256 r[8];
    for (int g = 0; g < 8; ++g) r[g] = _mm256_loadu_ps(rows[g] + j);
    __m256 t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
    // Within each 128-bit half, s[4i + b] holds frames 4i .. 4i + 3 of bin b (of that half).
    __m256 s[8];
    for (int k = 0; k < 8; k += 4) {
        s[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        s[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        s[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int b = 0; b < 4; ++b) {
        _mm256_storeu_ps(out + static_cast<std::size_t>(b) * stride, _mm256_permute2f128_ps(s[b], s[b + 4], 0x20));
        _mm256_storeu_ps(out + static_cast<std::size_t>(b + 4) * stride, _mm256_permute2f128_ps(s[b], s[b + 4], 0x31));
    }
}

struct Avx2Lanes {
    using D = __m256d;
    using Mask = __m256d; // all ones in a lane where the test holds
    static constexpr std::size_t width = 4;
    static constexpr std::size_t chains = 8;
    static constexpr std::size_t tileBins = 8;
    static constexpr std::size_t tileFrames = 8;
    static D splat(double v) { return _mm256_set1_pd(v); }
    static D widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static D rounded(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    static void store(float* p, D v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    // Ordered: false for NaN.
    static Mask atMostZero(D v) { return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LE_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm256_blendv_pd(ifClear, ifSet, mask); }
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        transposeEight(rows, j, out, stride);
    }
};

} // namespace

void levelRowsAvx2(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                   float* level) {
    BundleSums<Avx2Lanes>::levels(rows, frameCount, binCount, factor, level);
}

void excessRowsAvx2(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                    float initialActive, float* excess, float* activeBins) {
    BundleSums<Avx2Lanes>::excesses(rows, frameCount, binCount, floorLevel, initialActive, excess, activeBins);
}

} // namespace excess_rows
} // namespace hushband

#endif // defined(__x86_64__)
