// Cleaned magnitudes on AVX2, 4 double lanes. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "numeric/lanes_avx2.h"
#include "suppress/clean_vector.h"

namespace hushband {
namespace clean_rows {

const CleanKernels cleanKernelsAvx2 = cleanTable<avx2::Lanes>();

} // namespace clean_rows
} // namespace hushband
