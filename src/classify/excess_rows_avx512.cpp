// Level-test sums on AVX-512: 4 chains of 8 frames in double lanes. This file alone is built with -mavx512f.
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

// Every lane of a full mask: the masked conversions avoid GCC 12's false "uninitialized"
// warning on the plain ones, and compute the same values.
constexpr __mmask8 allLanes = 0xff;

struct Avx512Lanes {
    using D = __m512d;
    using Mask = __mmask8;
    static constexpr std::size_t width = 8;
    static constexpr std::size_t chains = 4;
    static constexpr std::size_t tileBins = 8;
    static constexpr std::size_t tileFrames = 8;
    static D splat(double v) { return _mm512_set1_pd(v); }
    static D widen(const float* p) { return _mm512_maskz_cvtps_pd(allLanes, _mm256_loadu_ps(p)); }
    static D rounded(D v) { return _mm512_maskz_cvtps_pd(allLanes, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static void store(float* p, D v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(allLanes, v)); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    // Ordered: false for NaN.
    static Mask atMostZero(D v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_LE_OQ); }
    // where the mask holds: ifSet, else ifClear
    static D select(Mask mask, D ifSet, D ifClear) { return _mm512_mask_blend_pd(mask, ifClear, ifSet); }
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        transposeEight(rows, j, out, stride);
    }
};

} // namespace

void levelRowsAvx512(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                   float* level) {
    BundleSums<Avx512Lanes>::levels(rows, frameCount, binCount, factor, level);
}

void excessRowsAvx512(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                    float initialActive, float* excess, float* activeBins) {
    BundleSums<Avx512Lanes>::excesses(rows, frameCount, binCount, floorLevel, initialActive, excess, activeBins);
}

} // namespace excess_rows
} // namespace hushband

#endif // defined(__x86_64__)
