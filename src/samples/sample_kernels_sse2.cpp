// Sample encoding on SSE2, 8 samples a step in double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_sse2.h"
#include "samples/sample_vector.h"

namespace hushband {
namespace sample_kernels {

const SampleKernels sampleKernelsSse2 = sampleTable<sse2::Lanes>();

} // namespace sample_kernels
} // namespace hushband
