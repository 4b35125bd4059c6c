// Level-test sums on AVX2: 8 chains of 4 frames in double lanes, 8 x 8 tiles. This file alone is built with -mavx2.
#if !defined(__AVX2__)
#error "this unit must be built with -mavx2 (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"
#include "numeric/lanes_avx2.h"

namespace hushband {
namespace excess_rows {

const ExcessKernels excessKernelsAvx2 = excessTable<avx2::Lanes, 8, avx2::Lanes::F>();

} // namespace excess_rows
} // namespace hushband
