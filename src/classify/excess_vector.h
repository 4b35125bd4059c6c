// The kernels of excess_kernels.h written once over a set of double lanes, for the set units
// (excess_kernels_*.cpp) to instantiate with their own lanes type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classify/excess_kernels.h"
#include "numeric/rounding.h"

namespace hushband {
namespace excess_rows {

// Frames in double lanes: lane g of a chain holds one frame's running sum, and performs exactly
// the one-frame loop's IEEE operations on it, bin after bin (widening is exact; addition,
// subtraction and multiplication round correctly in a vector as in a scalar; the narrowing to
// float rounds to nearest like a static_cast). A frame's sum depends on its previous step, so
// L::chains independent vectors of L::width frames run side by side to hide that latency:
// a bundle of L::chains * L::width frames at a time. The magnitudes of a bundle arrive a tile
// of L::tileBins bins at a time, transposed into a column per bin (column[b][g] = frame g's
// bin b). L is defined in an unnamed namespace of each instruction set's file, so every file
// keeps its own copy of this code, built with its own instructions.
template <class L>
struct BundleSums {
    using D = typename L::D;
    static constexpr std::size_t bundle = L::chains * L::width;

    // column[b * bundle + g] = rows[g][j + b] for b < bins (at most L::tileBins), g < bundle.
    static void loadColumns(const float* const* rows, std::size_t j, std::size_t bins, float* column) {
        if (bins == L::tileBins) {
            for (std::size_t g = 0; g < bundle; g += L::tileFrames) L::transposeTile(rows + g, j, column + g, bundle);
            return;
        }
        for (std::size_t b = 0; b < bins; ++b) {
            for (std::size_t g = 0; g < bundle; ++g) column[b * bundle + g] = rows[g][j + b];
        }
    }

    // The bundle's row pointers: frames past the last point to the first one (their sums are
    // computed and dropped).
    static void bundleRows(RowView rows, std::size_t first, std::size_t count, const float** bundleRow) {
        for (std::size_t g = 0; g < bundle; ++g) bundleRow[g] = rows[first + (g < count ? g : 0)];
    }

    static void levels(RowView rows, std::size_t frameCount, int32_t fftLength, float* level) {
        // The lanes take m * (2 / fftLength) for m * 2 / fftLength. For fftLength = 2^k (k <= 30)
        // both are the exact value m * 2^(1-k): doubling a float is exact, and a float m is 0 or at
        // least 2^-149 in magnitude, so m * 2^(1-k) is 0 or at least 2^-178, far from the double
        // subnormals where it could round, and at most 2^129, far below the double overflow.
        // Infinities and NaN come out of either form alike. Other lengths take the portable row,
        // which forms the quotient as written.
        if (fftLength <= 0 || (fftLength & (fftLength - 1)) != 0) {
            excessKernelsPortable.levels(rows, frameCount, fftLength, level);
            return;
        }
        const std::size_t binCount = static_cast<std::size_t>(fftLength / 2);
        const D scale = L::splat(2.0 / static_cast<double>(fftLength));
        for (std::size_t first = 0; first < frameCount; first += bundle) {
            const std::size_t count = frameCount - first < bundle ? frameCount - first : bundle;
            const float* bundleRow[bundle];
            bundleRows(rows, first, count, bundleRow);
            D sum[L::chains];
            for (std::size_t c = 0; c < L::chains; ++c) sum[c] = L::splat(0.0);
            float column[L::tileBins * bundle];
            for (std::size_t j = 0; j < binCount; j += L::tileBins) {
                const std::size_t bins = binCount - j < L::tileBins ? binCount - j : L::tileBins;
                loadColumns(bundleRow, j, bins, column);
                for (std::size_t b = 0; b < bins; ++b) {
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < L::chains; ++c) {
                        const D m = L::widen(column + b * bundle + c * L::width);
                        sum[c] = L::rounded(L::add(sum[c], L::mul(m, scale)));
                    }
                }
            }
            float out[bundle];
            for (std::size_t c = 0; c < L::chains; ++c) L::store(out + c * L::width, sum[c]);
            for (std::size_t g = 0; g < count; ++g) level[first + g] = out[g];
        }
    }

    static void excesses(RowView rows, std::size_t frameCount, int32_t fftLength, float floorLevel,
                         float* excess, float* activeBins) {
        const std::size_t binCount = static_cast<std::size_t>(fftLength / 2);
        const float initialActive = storedAsFloat(fftLength * 1.0 / 2.0);
        const D floorD = L::splat(static_cast<double>(floorLevel));
        const D one = L::splat(1.0);
        const D zero = L::splat(0.0);
        for (std::size_t first = 0; first < frameCount; first += bundle) {
            const std::size_t count = frameCount - first < bundle ? frameCount - first : bundle;
            const float* bundleRow[bundle];
            bundleRows(rows, first, count, bundleRow);
            D sum[L::chains];
            D active[L::chains];
            for (std::size_t c = 0; c < L::chains; ++c) {
                sum[c] = zero;
                active[c] = L::splat(static_cast<double>(initialActive));
            }
            float column[L::tileBins * bundle];
            for (std::size_t j = 0; j < binCount; j += L::tileBins) {
                const std::size_t bins = binCount - j < L::tileBins ? binCount - j : L::tileBins;
                loadColumns(bundleRow, j, bins, column);
                for (std::size_t b = 0; b < bins; ++b) {
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < L::chains; ++c) {
                        // x = float(m - floorLevel); a bin at or below the floor (ordered test:
                        // NaN is above) drops the count by one and adds +0 instead of x.
                        const D x = L::rounded(L::sub(L::widen(column + b * bundle + c * L::width), floorD));
                        const typename L::Mask atOrBelow = L::atMostZero(x);
                        active[c] = L::select(atOrBelow, L::rounded(L::sub(active[c], one)), active[c]);
                        sum[c] = L::rounded(L::add(sum[c], L::select(atOrBelow, zero, x)));
                    }
                }
            }
            float sums[bundle];
            float counts[bundle];
            for (std::size_t c = 0; c < L::chains; ++c) {
                L::store(sums + c * L::width, sum[c]);
                L::store(counts + c * L::width, active[c]);
            }
            for (std::size_t g = 0; g < count; ++g) {
                excess[first + g] = sums[g];
                activeBins[first + g] = counts[g];
            }
        }
    }
};

// The table of the set whose lanes are L.
template <class L>
constexpr ExcessKernels excessTable() {
    return {L::set, &BundleSums<L>::levels, &BundleSums<L>::excesses};
}

} // namespace excess_rows
} // namespace hushband
