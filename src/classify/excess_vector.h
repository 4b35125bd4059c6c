// The kernels of excess_kernels.h written once over a set's double lanes (numeric/lanes_<set>.h),
// for the set units (excess_kernels_*.cpp) to instantiate with their set's Lanes and two tuning
// choices: the chains, and the lanes of the tile that turns rows into columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "classify/excess_kernels.h"
#include "numeric/rounding.h"

namespace hushband {
namespace excess_rows {

// Frames in double lanes: lane g of a chain holds one frame's running sum, and performs exactly
// the one-frame loop's IEEE operations on it, bin after bin (widening is exact; addition,
// subtraction and multiplication round correctly in a vector as in a scalar; the narrowing to
// float rounds to nearest like a static_cast). A frame's sum depends on its previous step, so
// `chains` independent vectors of L::doubleWidth frames run side by side to hide that latency:
// a bundle of chains * L::doubleWidth frames at a time. The magnitudes of a bundle arrive a tile
// of tileBins bins at a time, transposed into a column per bin (column[b][g] = frame g's bin b):
// Tile is L::F, or L::H where that is the faster transpose. L lives in an unnamed namespace,
// so every set unit keeps its own copy of this code, built with its own instructions.
template <class L, std::size_t chains, class Tile>
struct BundleSums {
    using D = typename L::D;
    static constexpr std::size_t width = L::doubleWidth;
    static constexpr std::size_t bundle = chains * width;
    static constexpr std::size_t tileBins = sizeof(Tile) / sizeof(float);
    static constexpr bool floatTile = std::is_same<Tile, typename L::F>::value;

    // out[b * stride + g] = rows[g][j + b] for b, g < tileBins.
    static void transposeTile(const float* const* rows, std::size_t j, float* out, std::size_t stride) {
        Tile r[tileBins];
        for (std::size_t g = 0; g < tileBins; ++g) {
            if constexpr (floatTile) {
                r[g] = L::loadF(rows[g] + j);
            } else {
                r[g] = L::loadH(rows[g] + j);
            }
        }
        L::transpose(r);
        for (std::size_t b = 0; b < tileBins; ++b) {
            if constexpr (floatTile) {
                L::storeF(out + b * stride, r[b]);
            } else {
                L::storeH(out + b * stride, r[b]);
            }
        }
    }

    // column[b * bundle + g] = rows[g][j + b] for b < bins (at most tileBins), g < bundle.
    static void loadColumns(const float* const* rows, std::size_t j, std::size_t bins, float* column) {
        if (bins == tileBins) {
            for (std::size_t g = 0; g < bundle; g += tileBins) transposeTile(rows + g, j, column + g, bundle);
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
        const D scale = L::splatD(2.0 / static_cast<double>(fftLength));
        for (std::size_t first = 0; first < frameCount; first += bundle) {
            const std::size_t count = frameCount - first < bundle ? frameCount - first : bundle;
            const float* bundleRow[bundle];
            bundleRows(rows, first, count, bundleRow);
            D sum[chains];
            for (std::size_t c = 0; c < chains; ++c) sum[c] = L::splatD(0.0);
            float column[tileBins * bundle];
            for (std::size_t j = 0; j < binCount; j += tileBins) {
                const std::size_t bins = binCount - j < tileBins ? binCount - j : tileBins;
                loadColumns(bundleRow, j, bins, column);
                for (std::size_t b = 0; b < bins; ++b) {
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < chains; ++c) {
                        const D m = L::widen(column + b * bundle + c * width);
                        sum[c] = L::rounded(sum[c] + m * scale);
                    }
                }
            }
            float out[bundle];
            for (std::size_t c = 0; c < chains; ++c) L::storeNarrowed(out + c * width, sum[c]);
            for (std::size_t g = 0; g < count; ++g) level[first + g] = out[g];
        }
    }

    static void excesses(RowView rows, std::size_t frameCount, int32_t fftLength, float floorLevel,
                         float* excess, float* activeBins) {
        const std::size_t binCount = static_cast<std::size_t>(fftLength / 2);
        const float initialActive = storedAsFloat(fftLength * 1.0 / 2.0);
        const D floorD = L::splatD(static_cast<double>(floorLevel));
        const D one = L::splatD(1.0);
        const D zero = L::splatD(0.0);
        for (std::size_t first = 0; first < frameCount; first += bundle) {
            const std::size_t count = frameCount - first < bundle ? frameCount - first : bundle;
            const float* bundleRow[bundle];
            bundleRows(rows, first, count, bundleRow);
            D sum[chains];
            D active[chains];
            for (std::size_t c = 0; c < chains; ++c) {
                sum[c] = zero;
                active[c] = L::splatD(static_cast<double>(initialActive));
            }
            float column[tileBins * bundle];
            for (std::size_t j = 0; j < binCount; j += tileBins) {
                const std::size_t bins = binCount - j < tileBins ? binCount - j : tileBins;
                loadColumns(bundleRow, j, bins, column);
                for (std::size_t b = 0; b < bins; ++b) {
#pragma GCC unroll 8
                    for (std::size_t c = 0; c < chains; ++c) {
                        // x = float(m - floorLevel); a bin at or below the floor (ordered test:
                        // NaN is above) drops the count by one and adds +0 instead of x.
                        const D x = L::rounded(L::widen(column + b * bundle + c * width) - floorD);
                        const typename L::Mask atOrBelow = L::atMost(x, zero);
                        active[c] = L::select(atOrBelow, L::rounded(active[c] - one), active[c]);
                        sum[c] = L::rounded(sum[c] + L::select(atOrBelow, zero, x));
                    }
                }
            }
            float sums[bundle];
            float counts[bundle];
            for (std::size_t c = 0; c < chains; ++c) {
                L::storeNarrowed(sums + c * width, sum[c]);
                L::storeNarrowed(counts + c * width, active[c]);
            }
            for (std::size_t g = 0; g < count; ++g) {
                excess[first + g] = sums[g];
                activeBins[first + g] = counts[g];
            }
        }
    }
};

// The table of the set whose lanes are L.
template <class L, std::size_t chains, class Tile>
constexpr ExcessKernels excessTable() {
    using Sums = BundleSums<L, chains, Tile>;
    return {L::set, &Sums::levels, &Sums::excesses};
}

} // namespace excess_rows
} // namespace hushband
