// Level-test sums on SSE2: 4 chains of 2 frames in double lanes, 4 x 4 tiles. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"
#include "numeric/lanes_sse2.h"

namespace hushband {
namespace excess_rows {

const ExcessKernels excessKernelsSse2 = excessTable<sse2::Lanes, 4, sse2::Lanes::F>();

} // namespace excess_rows
} // namespace hushband
