// Row kernels for SSE2, 2 doubles at a time. This file alone is built with -msse2. SSE2 has no
// 64-bit integer compares, so the guard runs value by value in guarded_math.cpp.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "numeric/vector_rows.h"

#include <sleef.h>

#include "numeric/guarded_vector.h"
#include "numeric/lanes_sse2.h"

namespace hushband {
namespace vector_rows {

namespace {

// The vector library's rows on SSE2's lanes.
struct Sse2Rows : sse2::Lanes {
    static constexpr bool hasGuard = false;
    static D atan2(D y, D x) { return Sleef_atan2d2_u35sse2(y, x); }
    static void sincos(D phase, D& sine, D& cosine) {
        const Sleef___m128d_2 both = Sleef_sincosd2_u35sse2(phase);
        sine = both.x;
        cosine = both.y;
    }
};

using Rows = VectorRows<Sse2Rows>;

} // namespace

void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count) { Rows::atan2(im, re, raw, count); }

void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count) {
    Rows::sincos(phi, cosine, sine, count);
}

const GuardedKernels guardedKernelsSse2 = Rows::table();

} // namespace vector_rows
} // namespace hushband
