// Row kernels for AVX2, 4 doubles at a time. This file alone is built with -mavx2.
#include "numeric/vector_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <sleef.h>

#include "numeric/guarded_math.h"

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

// The lanes (one bit each) whose double clears every float rounding boundary by guardUlps,
// within the float normal range: roundsClearOfFloatBoundary on four lanes at once.
unsigned clearLanes(__m256d value) {
    const __m256i bits = _mm256_castpd_si256(value);
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7ff));
    const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(1023 - 125 - 1)),
                                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(1023 + 127 + 1), biased));
    const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x((1LL << 29) - 1));
    const __m256i nearHalfway =
        _mm256_and_si256(_mm256_cmpgt_epi64(low, _mm256_set1_epi64x((1LL << 28) - guardUlps - 1)),
                         _mm256_cmpgt_epi64(_mm256_set1_epi64x((1LL << 28) + guardUlps + 1), low));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(nearHalfway, inRange))));
}

__m256d absolute(__m256d value) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), value); }

unsigned lanesAtMost(__m256d value, double limit) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(value, _mm256_set1_pd(limit), _CMP_LE_OQ)));
}

unsigned equalLanes(__m256d value, double other) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(value, _mm256_set1_pd(other), _CMP_EQ_OQ)));
}

// Lanes that are neither infinite nor NaN.
unsigned finiteLanes(__m256d value) {
    return static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_cmp_pd(absolute(value), _mm256_set1_pd(__builtin_inf()), _CMP_LT_OQ)));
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

namespace {

// Bit k set: lane k is cleared; marks unclear[k] for the other lanes.
void markUnclear(unsigned clear, unsigned char* unclear, std::size_t lanes) {
    for (std::size_t k = 0; k < lanes; ++k) unclear[k] = ((clear >> k) & 1u) != 0 ? 0 : 1;
}

// `lanes` (at most width) phases; y and x point to a full set of lanes.
void atan2Lanes(const float* y, const float* x, float* phase, unsigned char* unclear, std::size_t lanes) {
    const __m256d im = widen(y);
    const __m256d re = widen(x);
    const __m256d angle = Sleef_atan2d4_u10avx2(im, re);
    markUnclear(finiteLanes(im) & finiteLanes(re) & clearLanes(angle), unclear, lanes);
    float out[width];
    storeRounded(out, angle);
    for (std::size_t k = 0; k < lanes; ++k) phase[k] = out[k];
}

// `lanes` (at most width) bins; q and phi point to a full set of lanes.
void polarLanes(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
                std::size_t lanes) {
    const __m256d magnitude = widen(q);
    const __m256d phase = widen(phi);
    const Sleef___m256d_2 both = Sleef_sincosd4_u10avx2(phase);
    // q * cos and q * -sin, each rounding once; the sine's sign is flipped, not subtracted from 0.
    const __m256d cosineTerm = _mm256_mul_pd(magnitude, both.y);
    const __m256d sineTerm = _mm256_mul_pd(magnitude, _mm256_xor_pd(both.x, _mm256_set1_pd(-0.0)));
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

void guardedAtan2Avx2(const float* im, const float* re, float* phase, unsigned char* unclear, std::size_t count) {
    std::size_t j = 0;
    for (; j + width <= count; j += width) {
        atan2Lanes(im + j, re + j, phase + j, unclear + j, width);
    }
    if (j < count) {
        const Tail tail = tailOf(im + j, re + j, count - j);
        atan2Lanes(tail.first, tail.second, phase + j, unclear + j, count - j);
    }
}

void guardedPolarAvx2(const float* q, const float* phi, float* re, float* negIm, unsigned char* unclear,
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
