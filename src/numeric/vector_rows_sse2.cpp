// Row kernels for SSE2, 2 doubles at a time. This file alone is built with -msse2.
#include "numeric/vector_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <sleef.h>

namespace hushband {
namespace vector_rows {

namespace {

constexpr std::size_t width = 2;

// 2 floats widened to double (exact).
__m128d widen(const float* from) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)))); }

// 2 doubles rounded to float (round to nearest even, as a static_cast).
void storeRounded(float* to, __m128d value) { _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(value)); }

__m128d magnitudeOf(__m128d r, __m128d i) {
    // Explicit multiplies and one add, never fused: the sum must round exactly once.
    return _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i)));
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

void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        _mm_storeu_pd(raw + j, Sleef_atan2d2_u10sse2(widen(im + j), widen(re + j)));
    }
    if (j < count) {
        const Tail tail = tailOf(im + j, re + j, count - j);
        double out[width];
        _mm_storeu_pd(out, Sleef_atan2d2_u10sse2(widen(tail.first), widen(tail.second)));
        for (std::size_t k = 0; j + k < count; ++k) raw[j + k] = out[k];
    }
}

void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        const Sleef___m128d_2 both = Sleef_sincosd2_u10sse2(widen(phi + j));
        _mm_storeu_pd(sine + j, both.x);
        _mm_storeu_pd(cosine + j, both.y);
    }
    if (j < count) {
        const Tail tail = tailOf(phi + j, nullptr, count - j);
        const Sleef___m128d_2 both = Sleef_sincosd2_u10sse2(widen(tail.first));
        double s[width];
        double c[width];
        _mm_storeu_pd(s, both.x);
        _mm_storeu_pd(c, both.y);
        for (std::size_t k = 0; j + k < count; ++k) {
            sine[j + k] = s[k];
            cosine[j + k] = c[k];
        }
    }
}

void magnitudesSse2(const float* re, const float* im, float* magnitude, std::size_t count) {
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
