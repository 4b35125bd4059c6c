// Hartley kernels on AVX-512: 16 float or 8 double lanes. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "numeric/lanes_avx512.h"
#include "spectral/hartley_kernels.h"
#include "spectral/hartley_vector.h"

namespace hushband {
namespace hartley_detail {

const HartleyKernels hartleyKernelsAvx512 = VectorHartley<avx512::Lanes>::table();

} // namespace hartley_detail
} // namespace hushband
