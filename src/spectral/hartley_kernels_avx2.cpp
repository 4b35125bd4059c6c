// Hartley kernels on AVX2: 8 float or 4 double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_avx2.h"
#include "spectral/hartley_kernels.h"
#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

const HartleyKernels hartleyKernelsAvx2 = VectorHartley<avx2::Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
