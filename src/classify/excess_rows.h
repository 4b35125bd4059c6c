// The per-frame running sums of the level test, per instruction set. Private to
// excess_statistics.cpp (and the files that build the sums): every set gives each frame exactly
// the sums of the one-frame loop, bin after bin.
#pragma once

#include <cstddef>

namespace hushband {

enum class InstructionSet; // numeric/instruction_set.h

namespace excess_rows {

// rows: frameCount rows of at least binCount magnitudes.
// level[i] = the float running sum, over the bins in order, of double(m) * factor: each step
// evaluated in double and stored as float.
using LevelRows = void (*)(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                           float* level);
// excess[i] = the float running sum of x = float(m - floorLevel), with x <= 0 adding 0;
// activeBins[i] starts at initialActive and becomes float(activeBins - 1) at every such bin.
using ExcessRows = void (*)(const float* const* rows, std::size_t frameCount, std::size_t binCount,
                            float floorLevel, float initialActive, float* excess, float* activeBins);

void levelRowsSse2(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                   float* level);
void excessRowsSse2(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                    float initialActive, float* excess, float* activeBins);
void levelRowsAvx2(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                   float* level);
void excessRowsAvx2(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                    float initialActive, float* excess, float* activeBins);
void levelRowsAvx512(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                     float* level);
void excessRowsAvx512(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                      float initialActive, float* excess, float* activeBins);

// The rows excess_statistics.cpp runs for `set`; null members: its own groups of frames.
struct RowKernels {
    LevelRows levels = nullptr;
    ExcessRows excesses = nullptr;
};
RowKernels rowKernelsFor(InstructionSet set);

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
    static void bundleRows(const float* const* rows, std::size_t first, std::size_t count, const float** bundleRow) {
        for (std::size_t g = 0; g < bundle; ++g) bundleRow[g] = rows[first + (g < count ? g : 0)];
    }

    static void levels(const float* const* rows, std::size_t frameCount, std::size_t binCount, double factor,
                       float* level) {
        const D scale = L::splat(factor);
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

    static void excesses(const float* const* rows, std::size_t frameCount, std::size_t binCount, float floorLevel,
                         float initialActive, float* excess, float* activeBins) {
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

} // namespace excess_rows
} // namespace hushband
