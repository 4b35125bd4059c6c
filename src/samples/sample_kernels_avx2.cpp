// Sample encoding on AVX2, 8 samples a step in double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_avx2.h"
#include "samples/sample_vector.h"

namespace hushband {
namespace sample_kernels {

const SampleKernels sampleKernelsAvx2 = sampleTable<avx2::Lanes>();

} // namespace sample_kernels
} // namespace hushband
