// Row kernels for AVX-512, 8 doubles at a time. This file alone is built with -mavx512f.
#include "numeric/vector_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"

namespace hushband {
namespace vector_rows {

namespace {

constexpr std::size_t width = 8;

// Every lane of a full mask: the masked forms avoid GCC 12's false "uninitialized" warning on
// the plain ones, and compute the same values.
constexpr __mmask8 allLanes = 0xff;

// 8 floats widened to double (exact).
__m512d widen(const float* from) { return _mm512_maskz_cvtps_pd(allLanes, _mm256_loadu_ps(from)); }

// 8 doubles rounded to float (round to nearest even, as a static_cast).
void storeRounded(float* to, __m512d value) { _mm256_storeu_ps(to, _mm512_maskz_cvtpd_ps(allLanes, value)); }

__m512d magnitudeOf(__m512d r, __m512d i) {
    // Explicit multiplies and one add, never fused: the sum must round exactly once.
    return _mm512_maskz_sqrt_pd(allLanes, _mm512_add_pd(_mm512_mul_pd(r, r), _mm512_mul_pd(i, i)));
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

// The lanes (one bit each) whose double clears every float rounding boundary by guardUlps,
// within the float normal range: roundsClearOfFloatBoundary on eight lanes at once.
unsigned clearLanes(__m512d value) {
    const __m512i bits = _mm512_castpd_si512(value);
    const __m512i biased = _mm512_and_si512(_mm512_maskz_srli_epi64(allLanes, bits, 52), _mm512_set1_epi64(0x7ff));
    // 1023 - 125 <= biased <= 1023 + 127, as one unsigned compare
    const __mmask8 inRange =
        _mm512_cmple_epu64_mask(_mm512_sub_epi64(biased, _mm512_set1_epi64(1023 - 125)), _mm512_set1_epi64(252));
    const __m512i low = _mm512_and_si512(bits, _mm512_set1_epi64((1LL << 29) - 1));
    // 2^28 - guardUlps <= low <= 2^28 + guardUlps, as one unsigned compare
    const __mmask8 nearHalfway = _mm512_cmple_epu64_mask(
        _mm512_sub_epi64(low, _mm512_set1_epi64((1LL << 28) - guardUlps)), _mm512_set1_epi64(2 * guardUlps));
    return static_cast<unsigned>(inRange & static_cast<__mmask8>(~nearHalfway));
}

__m512d absolute(__m512d value) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(value), _mm512_set1_epi64(0x7fffffffffffffffLL)));
}

unsigned lanesAtMost(__m512d value, double limit) {
    return _mm512_cmp_pd_mask(value, _mm512_set1_pd(limit), _CMP_LE_OQ);
}

unsigned equalLanes(__m512d value, double other) {
    return _mm512_cmp_pd_mask(value, _mm512_set1_pd(other), _CMP_EQ_OQ);
}

// Lanes that are neither infinite nor NaN.
unsigned finiteLanes(__m512d value) {
    return _mm512_cmp_pd_mask(absolute(value), _mm512_set1_pd(__builtin_inf()), _CMP_LT_OQ);
}

} // namespace

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        _mm512_storeu_pd(raw + j, Sleef_atan2d8_u10avx512f(widen(im + j), widen(re + j)));
    }
    if (j < count) {
        const Tail tail = tailOf(im + j, re + j, count - j);
        double out[width];
        _mm512_storeu_pd(out, Sleef_atan2d8_u10avx512f(widen(tail.first), widen(tail.second)));
        for (std::size_t k = 0; j + k < count; ++k) raw[j + k] = out[k];
    }
}

void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        const Sleef___m512d_2 both = Sleef_sincosd8_u10avx512f(widen(phi + j));
        _mm512_storeu_pd(sine + j, both.x);
        _mm512_storeu_pd(cosine + j, both.y);
    }
    if (j < count) {
        const Tail tail = tailOf(phi + j, nullptr, count - j);
        const Sleef___m512d_2 both = Sleef_sincosd8_u10avx512f(widen(tail.first));
        double s[width];
        double c[width];
        _mm512_storeu_pd(s, both.x);
        _mm512_storeu_pd(c, both.y);
        for (std::size_t k = 0; j + k < count; ++k) {
            sine[j + k] = s[k];
            cosine[j + k] = c[k];
        }
    }
}

void magnitudesAvx512(const float* re, const float* im, float* magnitude, std::size_t count) {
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

namespace {

// Bit k set: lane k is cleared; marks unclear[k] for the other lanes.
void markUnclear(unsigned clear, unsigned char* unclear, std::size_t lanes) {
    for (std::size_t k = 0; k < lanes; ++k) unclear[k] = ((clear >> k) & 1u) != 0 ? 0 : 1;
}

// `lanes` (at most width) phases; y and x point to a full set of lanes.
void atan2Lanes(const float* y, const float* x, float* phase, unsigned char* unclear, std::size_t lanes) {
    const __m512d im = widen(y);
    const __m512d re = widen(x);
    const __m512d angle = Sleef_atan2d8_u10avx512f(im, re);
    markUnclear(finiteLanes(im) & finiteLanes(re) & clearLanes(angle), unclear, lanes);
    float out[width];
    storeRounded(out, angle);
    for (std::size_t k = 0; k < lanes; ++k) phase[k] = out[k];
}

// `lanes` (at most width) bins; q and phi point to a full set of lanes.
void polarLanes(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                std::size_t lanes) {
    const __m512d magnitude = widen(q);
    const __m512d phase = widen(phi);
    const Sleef___m512d_2 both = Sleef_sincosd8_u10avx512f(phase);
    // q * cos and q * -sin, each rounding once; the sine's sign is flipped, not subtracted from 0.
    const __m512d cosineTerm = _mm512_mul_pd(magnitude, both.y);
    const __m512d sineTerm = _mm512_mul_pd(magnitude, _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(both.x), _mm512_castpd_si512(_mm512_set1_pd(-0.0)))));
    const unsigned inRange = lanesAtMost(absolute(phase), 4.0);
    const unsigned zeroMagnitude = equalLanes(magnitude, 0.0) & ~equalLanes(phase, 0.0);
    markUnclear(inRange & (zeroMagnitude | (clearLanes(cosineTerm) & clearLanes(sineTerm))), unclear, lanes);
    float cosineOut[width];
    float sineOut[width];
    storeRounded(cosineOut, cosineTerm);
    storeRounded(sineOut, sineTerm);
    for (std::size_t k = 0; k < lanes; ++k) {
        re[k] = cosineOut[k];
        negIm[k] = sineOut[k];
    }
}

} // namespace

void guardedAtan2Avx512(const float* im, const float* re, float* phase, unsigned char* unclear, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        atan2Lanes(im + j, re + j, phase + j, unclear + j, width);
    }
    if (j < count) {
        const Tail tail = tailOf(im + j, re + j, count - j);
        atan2Lanes(tail.first, tail.second, phase + j, unclear + j, count - j);
    }
}

void guardedPolarAvx512(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                      std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        polarLanes(q + j, phi + j, re + j, negIm + j, unclear + j, width);
    }
    if (j < count) {
        const Tail tail = tailOf(q + j, phi + j, count - j);
        polarLanes(tail.first, tail.second, re + j, negIm + j, unclear + j, count - j);
    }
}

} // namespace vector_rows
} // namespace hushband

#endif // defined(__x86_64__)
