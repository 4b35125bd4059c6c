// The raw rows of the vector math library, per instruction set, for the tools and tests that
// check the library (the guarded rows, guarded_kernels.h, run them inside): the raw library
// results here carry the library's error, and only the guard decides which of them may be stored.
#pragma once

#include <cstddef>

namespace hushband {

enum class InstructionSet; // numeric/instruction_set.h

namespace vector_rows {

using Atan2Row = void (*)(const float*, const float*, double*, std::size_t);
using SincosRow = void (*)(const float*, double*, double*, std::size_t);

// raw[j] = the vector library's atan2(double(im[j]), double(re[j])), within 3.5 ulp.
// cosine[j], sine[j] = its cos and sin of double(phi[j]), within 3.5 ulp.
void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count);
void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count);

void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count);

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count);

} // namespace vector_rows
} // namespace hushband
