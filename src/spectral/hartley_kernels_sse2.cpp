// Hartley kernels on SSE2: 4 float or 2 double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_sse2.h"
#include "spectral/hartley_kernels.h"
#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

const HartleyKernels hartleyKernelsSse2 = VectorHartley<sse2::Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
