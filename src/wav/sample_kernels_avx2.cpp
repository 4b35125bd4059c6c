// Sample encoding with AVX2, 8 samples at a time in double lanes. This file alone is built
// with -mavx2.
#include "wav/sample_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace hushband {
namespace sample_kernels {

namespace {

// Four samples as in the SSE2 kernel: the double product, the clamp, +0 for a non-finite
// product (p - p == 0 holds exactly for finite p), truncation to int32.
__m128i encodeFour(__m128 values, __m256d scale) {
    const __m256d product = _mm256_mul_pd(scale, _mm256_cvtps_pd(values));
    const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(product, product), _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d clamped = _mm256_and_pd(
        _mm256_min_pd(_mm256_max_pd(product, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0)), finite);
    return _mm256_cvttpd_epi32(clamped);
}

} // namespace

int64_t encodeAvx2(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    const __m256d scale = _mm256_set1_pd(sampleScale);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i first = encodeFour(_mm_loadu_ps(samples + i), scale);
        const __m128i second = encodeFour(_mm_loadu_ps(samples + i + 4), scale);
        // in int16 range already: the pack only narrows; stored little-endian
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * i), _mm_packs_epi32(first, second));
    }
    return i;
}

} // namespace sample_kernels
} // namespace hushband

#else

namespace hushband {
namespace sample_kernels {
int64_t encodeAvx2(const float*, int64_t, double, uint8_t*) { return 0; }
} // namespace sample_kernels
} // namespace hushband

#endif
