// Cleaned magnitudes on SSE2, 2 double lanes. This file alone is built with -msse2.
#if !defined(__SSE2__)
#error "this unit must be built with -msse2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_sse2.h"
#include "suppress/clean_vector.h"

namespace hushband {
namespace clean_rows {

const CleanKernels cleanKernelsSse2 = cleanTable<sse2::Lanes>();

} // namespace clean_rows
} // namespace hushband
