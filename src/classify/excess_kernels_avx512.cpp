// Level-test sums on AVX-512: 4 chains of 8 frames in double lanes, 8 x 8 tiles of
// 8-float halves. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "classify/excess_vector.h"
#include "numeric/lanes_avx512.h"

namespace hushband {
namespace excess_rows {

const ExcessKernels excessKernelsAvx512 = excessTable<avx512::Lanes, 4, avx512::Lanes::H>();

} // namespace excess_rows
} // namespace hushband
