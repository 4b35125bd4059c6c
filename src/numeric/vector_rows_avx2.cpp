// Row kernels for AVX2, 4 doubles at a time. This file alone is built with -mavx2.
#include "numeric/vector_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <sleef.h>

namespace hushband {
namespace vector_rows {

namespace {

constexpr std::size_t width = 4;

// 4 floats widened to double (exact).
__m256d widen(const float* from) { return _mm256_cvtps_pd(_mm_loadu_ps(from)); }

// 4 doubles rounded to float (round to nearest even, as a static_cast).
void storeRounded(float* to, __m256d value) { _mm_storeu_ps(to, _mm256_cvtpd_ps(value)); }

__m256d magnitudeOf(__m256d r, __m256d i) {
    // Explicit multiplies and one add, never fused: the sum must round exactly once.
    return _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i)));
}

// A short tail is copied into a full set of lanes; the spare lanes compute on harmless values.
struct Tail {
    float first[width] = {};
    float second[width] = {};
};

Tail tailOf(const float* first, const float* second, std::size_t count) {
    Tail tail;
    for (std::size_t k = 0; k < width; ++k) {
        tail.first[k] = k < count ? first[k] : 0.0f;
        tail.second[k] = k < count && second != nullptr ? second[k] : 1.0f;
    }
    return tail;
}

} // namespace

void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        _mm256_storeu_pd(raw + j, Sleef_atan2d4_u10avx2(widen(im + j), widen(re + j)));
    }
    if (j < count) {
        const Tail tail = tailOf(im + j, re + j, count - j);
        double out[width];
        _mm256_storeu_pd(out, Sleef_atan2d4_u10avx2(widen(tail.first), widen(tail.second)));
        for (std::size_t k = 0; j + k < count; ++k) raw[j + k] = out[k];
    }
}

void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        const Sleef___m256d_2 both = Sleef_sincosd4_u10avx2(widen(phi + j));
        _mm256_storeu_pd(sine + j, both.x);
        _mm256_storeu_pd(cosine + j, both.y);
    }
    if (j < count) {
        const Tail tail = tailOf(phi + j, nullptr, count - j);
        const Sleef___m256d_2 both = Sleef_sincosd4_u10avx2(widen(tail.first));
        double s[width];
        double c[width];
        _mm256_storeu_pd(s, both.x);
        _mm256_storeu_pd(c, both.y);
        for (std::size_t k = 0; j + k < count; ++k) {
            sine[j + k] = s[k];
            cosine[j + k] = c[k];
        }
    }
}

void magnitudesAvx2(const float* re, const float* im, float* magnitude, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        storeRounded(magnitude + j, magnitudeOf(widen(re + j), widen(im + j)));
    }
    if (j < count) {
        const Tail tail = tailOf(re + j, im + j, count - j);
        float out[width];
        storeRounded(out, magnitudeOf(widen(tail.first), widen(tail.second)));
        for (std::size_t k = 0; j + k < count; ++k) magnitude[j + k] = out[k];
    }
}

} // namespace vector_rows
} // namespace hushband

#endif // defined(__x86_64__)
