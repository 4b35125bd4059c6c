// The portable smoothing kernels, the reference of the vector ones, and the choice of a set's table.
#include "suppress/smoothing_kernels.h"

#include "numeric/rounding.h"

namespace hushband {
namespace smoothing_detail {

namespace {

// Interior bin k against its two neighbours, strictly: a run of equal values (plateau or
// shoulder) is never an extremum. Both tests are formed without branches, as whether a bin of
// a noisy spectrum is a peak is as good as random; at most one of them holds.
int32_t isPeak(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] < v[k]) & (v[k + 1] < v[k])); }

int32_t isValley(const float* v, int32_t k) { return static_cast<int32_t>((v[k - 1] > v[k]) & (v[k + 1] > v[k])); }

// The reference for the vector kernels. Every interior bin is written at the next free place
// of both lists, and the place moves on only in the list the bin belongs to; the place is never
// beyond the bin itself, so the writes stay within binCount entries.
void interiorExtremaPortable(const float* v, int32_t binCount, int32_t* peaks, int32_t* valleys, int32_t* counts) {
    int32_t peakCount = 0;
    int32_t valleyCount = 0;
    for (int32_t k = 1; k < binCount - 1; ++k) {
        peaks[peakCount] = k;
        valleys[valleyCount] = k;
        peakCount += isPeak(v, k);
        valleyCount += isValley(v, k);
    }
    counts[0] = peakCount;
    counts[1] = valleyCount;
}

// Fills envelope[0 .. binCount-1] with the polyline through w at the anchorCount listed bins
// (ascending, first 0, last binCount - 1). Between listed bins a and b:
//   envelope[h] = (h - a) * (w[b] - w[a]) / (b - a) + w[a]
// evaluated in double in that order and stored as float; at h = a it is w[a] itself.
void drawEnvelope(float* envelope, const float* w, const int32_t* anchors, int32_t anchorCount, int32_t binCount) {
    for (int32_t p = 0; p + 1 < anchorCount; ++p) {
        const int32_t a = anchors[p];
        const int32_t b = anchors[p + 1];
        const double wa = wide(w[a]);
        const double rise = wide(w[b]) - wa;
        const double run = static_cast<double>(b - a);
        envelope[a] = w[a];
        for (int32_t h = a + 1; h < b; ++h) {
            envelope[h] = storedAsFloat(static_cast<double>(h - a) * rise / run + wa);
        }
    }
    envelope[binCount - 1] = w[binCount - 1];
}

// w[h] = (U[h] + L[h]) * 0.5 for the envelopes through the peaks and the valleys (each list 0, ...,
// binCount - 1).
void averageEnvelopesPortable(float* w, int32_t binCount, const int32_t* peaks, const int32_t* valleys, float* upper,
                              float* lower) {
    int32_t peakCount = 1;
    while (peaks[peakCount - 1] != binCount - 1) ++peakCount;
    int32_t valleyCount = 1;
    while (valleys[valleyCount - 1] != binCount - 1) ++valleyCount;
    drawEnvelope(upper, w, peaks, peakCount, binCount);
    drawEnvelope(lower, w, valleys, valleyCount, binCount);
    for (int32_t h = 0; h < binCount; ++h) {
        w[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
    }
}

} // namespace

const SmoothingKernels smoothingKernelsPortable = {InstructionSet::Portable, &interiorExtremaPortable,
                                                   &averageEnvelopesPortable};

const SmoothingKernels& smoothingKernels(InstructionSet set) {
#if defined(__x86_64__)
    return *pickForSet(set, &smoothingKernelsPortable, &smoothingKernelsPortable, &smoothingKernelsAvx2,
                       &smoothingKernelsAvx512);
#else
    (void)set;
    return smoothingKernelsPortable;
#endif
}

} // namespace smoothing_detail
} // namespace hushband
