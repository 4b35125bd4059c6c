// Cleaned magnitudes on AVX-512, 8 double lanes. This file alone is built with -mavx512f.
#if !defined(__AVX512F__)
#error "this unit must be built with -mavx512f (see CMakeLists.txt)"
#endif

#include "numeric/lanes_avx512.h"
#include "suppress/clean_vector.h"

namespace hushband {
namespace clean_rows {

const CleanKernels cleanKernelsAvx512 = cleanTable<avx512::Lanes>();

} // namespace clean_rows
} // namespace hushband
