// The smoothing kernels written once over a set's lanes (numeric/lanes_<set>.h), for the
// instruction-set units (smoothing_kernels_*.cpp) to instantiate: the envelope sweep runs one
// bin per double lane, doubleWidth bins a time, on every value from load to store (moving floats
// between the halves of the wider registers limited the speed of a wider sweep). Each unit adds
// its own interiorExtrema (the kernel of the same name in SmoothingKernels) to its set's Lanes.
// The lanes live in an unnamed namespace, so every instantiation stays inside its unit and no
// code built for a wide instruction set can be picked up by the rest of the program. Only the
// AVX2 and AVX-512 units include this: the operands are filled 8 bins at a time (fill8).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "numeric/rounding.h"
#include "suppress/smoothing_kernels.h"

namespace hushband {
namespace smoothing_detail {

// Operands of the bins c0 .. c0 + chunk - 1: bin c0 + i lies on the line from anchor from[i]
// (value fromValue[i]) to anchor to[i] (value toValue[i]); the last bin of the spectrum is
// its own anchor, from = to.
constexpr int32_t chunk = 256;
struct ChunkOperands {
    alignas(32) int32_t from[chunk + 8];
    alignas(32) int32_t to[chunk + 8];
    alignas(32) float fromValue[chunk + 8];
    alignas(32) float toValue[chunk + 8];
};

template <class L>
struct EnvelopeSweep {
    using D = typename L::D;
    using H = typename L::H;

    // One envelope's walk along its anchor list: bins a <= h < b lie on the line from w[a] to
    // w[b]. The values are read when the walk reaches a segment, before the sweep writes the
    // smoothed values over them (it writes only bins the walk has passed).
    struct SegmentWalk {
        const int32_t* anchors;
        int32_t next; // index of b in anchors
        int32_t a;
        int32_t b;
        float wa;
        float wb;
    };

    static SegmentWalk startWalk(const int32_t* anchors, const float* w) {
        return {anchors, 1, anchors[0], anchors[1], w[anchors[0]], w[anchors[1]]};
    }

    // Fills the operands of bins c0 .. c1 - 1 (c1 <= binCount - 1) and moves the walk on. A
    // segment's operands are written 8 bins at a time from its first bin in the chunk; the next
    // segment writes over what passes its end, and what passes c1 lies in the 8 spare entries.
    // Most segments of a noisy spectrum are shorter than 8 bins, and 16-bin stores measured slower.
    static void fillChunk(SegmentWalk& walk, const float* w, int32_t c0, int32_t c1, ChunkOperands& operands) {
        // The walk in locals: the stores below could alias its fields, which would keep them in memory.
        int32_t next = walk.next;
        int32_t a = walk.a;
        int32_t b = walk.b;
        float wa = walk.wa;
        float wb = walk.wb;
        int32_t h = c0;
        for (;;) {
            const int32_t end = b < c1 ? b : c1;
            for (int32_t i = h - c0; i < end - c0; i += 8) {
                L::fill8(operands.from + i, a);
                L::fill8(operands.to + i, b);
                L::fill8(operands.fromValue + i, wa);
                L::fill8(operands.toValue + i, wb);
            }
            if (b >= c1) {
                break;
            }
            h = b;
            a = b;
            wa = wb;
            ++next;
            b = walk.anchors[next];
            wb = w[b];
        }
        walk.next = next;
        walk.a = a;
        walk.b = b;
        walk.wa = wa;
        walk.wb = wb;
    }

    // doubleWidth bins of one envelope, from their operands at entry i: (h - a) * (w[b] - w[a]) / (b - a)
    // + w[a] in double, in that order, and w[a] itself at an anchor (h = a). Correctly rounded
    // vector division gives each lane the scalar quotient; anchor lanes divide by a run that may
    // be 0 and are replaced by w[a].
    static D lineValues(typename L::I bins, const ChunkOperands& operands, int32_t i) {
        const typename L::I from = L::loadI(operands.from + i);
        const D wa = L::widen(operands.fromValue + i);
        const D wb = L::widen(operands.toValue + i);
        const D offset = L::toDouble(L::subtractI(bins, from));
        const D run = L::toDouble(L::subtractI(L::loadI(operands.to + i), from));
        const D line = offset * (wb - wa) / run + wa;
        return L::select(L::equal(offset, L::zeroD()), wa, line);
    }

    // The portable code's expression for bin h, whose operands are entry i, for the bins after
    // the last whole vector.
    static float envelopeAt(int32_t h, const ChunkOperands& operands, int32_t i) {
        const int32_t a = operands.from[i];
        if (h == a) {
            return operands.fromValue[i];
        }
        const double wa = wide(operands.fromValue[i]);
        const double rise = wide(operands.toValue[i]) - wa;
        return storedAsFloat(static_cast<double>(h - a) * rise / static_cast<double>(operands.to[i] - a) + wa);
    }

    static void averageEnvelopes(float* w, int32_t binCount, const int32_t* peaks, const int32_t* valleys, float* upper,
                                 float* lower) {
        SegmentWalk upperWalk = startWalk(peaks, w);
        SegmentWalk lowerWalk = startWalk(valleys, w);
        ChunkOperands upperOperands;
        ChunkOperands lowerOperands;
        const D half = L::splatD(0.5);
        const int32_t last = binCount - 1;
        for (int32_t c0 = 0; c0 < binCount; c0 += chunk) {
            const int32_t c1 = binCount - c0 > chunk ? c0 + chunk : binCount;
            // The walks fill the operands of bins before the last one; the last bin closes both
            // lists as its own anchor. All of them read w before this chunk's bins are written.
            const int32_t walked = c1 < last ? c1 : last;
            fillChunk(upperWalk, w, c0, walked, upperOperands);
            fillChunk(lowerWalk, w, c0, walked, lowerOperands);
            if (c1 == binCount) {
                for (ChunkOperands* operands : {&upperOperands, &lowerOperands}) {
                    operands->from[last - c0] = last;
                    operands->to[last - c0] = last;
                    operands->fromValue[last - c0] = w[last];
                    operands->toValue[last - c0] = w[last];
                }
            }
            int32_t h = c0;
            for (; h + L::doubleWidth <= c1; h += L::doubleWidth) {
                const typename L::I bins = L::countFrom(h);
                const H u = L::narrow(lineValues(bins, upperOperands, h - c0));
                const H l = L::narrow(lineValues(bins, lowerOperands, h - c0));
                L::storeH(upper + h, u);
                L::storeH(lower + h, l);
                // float((double(u) + double(l)) * 0.5)
                L::storeNarrowed(w + h, (L::widen(u) + L::widen(l)) * half);
            }
            for (; h < c1; ++h) {
                upper[h] = envelopeAt(h, upperOperands, h - c0);
                lower[h] = envelopeAt(h, lowerOperands, h - c0);
                w[h] = storedAsFloat((wide(upper[h]) + wide(lower[h])) * 0.5);
            }
        }
    }

    static constexpr SmoothingKernels table() { return {L::set, &L::interiorExtrema, &averageEnvelopes}; }
};

} // namespace smoothing_detail
} // namespace hushband
