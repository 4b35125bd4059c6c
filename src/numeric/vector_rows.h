// Row kernels of the vector math library, one set of three per instruction set. Private to
// guarded_math.cpp: the raw library results here carry the library's error, and only the
// guarded kernels decide which of them may be stored.
#pragma once

#include <cstddef>

namespace hushband {
namespace vector_rows {

// raw[j] = the vector library's atan2(double(im[j]), double(re[j])), within 1 ulp.
// cosine[j], sine[j] = its cos and sin of double(phi[j]), within 1 ulp.
// magnitude[j] = float(sqrt(double(re[j])^2 + double(im[j])^2)), exact.
void atan2Sse2(const float* im, const float* re, double* raw, std::size_t count);
void sincosSse2(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesSse2(const float* re, const float* im, float* magnitude, std::size_t count);

void atan2Avx2(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx2(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesAvx2(const float* re, const float* im, float* magnitude, std::size_t count);

void atan2Avx512(const float* im, const float* re, double* raw, std::size_t count);
void sincosAvx512(const float* phi, double* cosine, double* sine, std::size_t count);
void magnitudesAvx512(const float* re, const float* im, float* magnitude, std::size_t count);

} // namespace vector_rows
} // namespace hushband
