// Sample encoding with SSE2, 8 samples at a time in double lanes. This file alone is built
// with -msse2.
#include "wav/sample_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace hushband {
namespace sample_kernels {

namespace {

// Four samples: scale * value in double (the same product as the scalar path, no contraction),
// clamped to -32768..32767, non-finite products replaced by +0, truncated to int32. For a
// finite product p, max(p, -32768) then min(.., 32767) is the clamp, and a clamped value
// truncates as the scalar path truncates then saturates. p - p is 0 exactly when p is finite
// (inf - inf and NaN - NaN are NaN), so the mask keeps exactly the finite lanes.
__m128i encodeFour(__m128 values, __m128d scale) {
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d halves[2] = {_mm_mul_pd(scale, _mm_cvtps_pd(values)),
                               _mm_mul_pd(scale, _mm_cvtps_pd(_mm_movehl_ps(values, values)))};
    __m128i words[2];
    for (int h = 0; h < 2; ++h) {
        const __m128d product = halves[h];
        const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(product, product), zero);
        const __m128d clamped = _mm_and_pd(_mm_min_pd(_mm_max_pd(product, low), high), finite);
        words[h] = _mm_cvttpd_epi32(clamped); // two int32 in the low half
    }
    return _mm_unpacklo_epi64(words[0], words[1]);
}

} // namespace

int64_t encodeSse2(const float* samples, int64_t count, double sampleScale, uint8_t* bytes) {
    const __m128d scale = _mm_set1_pd(sampleScale);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i first = encodeFour(_mm_loadu_ps(samples + i), scale);
        const __m128i second = encodeFour(_mm_loadu_ps(samples + i + 4), scale);
        // every value is within int16 already, so the saturating pack only narrows; x86 stores
        // the 16-bit words little-endian, as the file wants them
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * i), _mm_packs_epi32(first, second));
    }
    return i;
}

} // namespace sample_kernels
} // namespace hushband

#else

namespace hushband {
namespace sample_kernels {
int64_t encodeSse2(const float*, int64_t, double, uint8_t*) { return 0; }
} // namespace sample_kernels
} // namespace hushband

#endif
