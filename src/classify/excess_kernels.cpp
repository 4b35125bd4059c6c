// The portable level-test sums, groups of frames side by side, and the choice of a set's table.
#include "classify/excess_kernels.h"

#include "numeric/rounding.h"

namespace hushband {
namespace excess_rows {

namespace {

// Frames are handled this many at a time: each frame's running sums depend on their previous
// step (a rounding to float after every bin), so one frame alone waits on that chain at every
// bin, while the chains of several frames run side by side. Each frame's own sequence of
// operations is exactly the one-frame loop's.
constexpr std::size_t frameGroup = 8;

// The group's row pointers: frames past the last point to the first one (their sums are
// computed and dropped).
void groupRows(RowView rows, std::size_t first, std::size_t count, const float** groupRow) {
    for (std::size_t g = 0; g < frameGroup; ++g) groupRow[g] = rows[first + (g < count ? g : 0)];
}

void levelsPortable(RowView rows, std::size_t frameCount, int32_t fftLength, float* level) {
    const int32_t binCount = fftLength / 2;
    for (std::size_t first = 0; first < frameCount; first += frameGroup) {
        const std::size_t count = frameCount - first < frameGroup ? frameCount - first : frameGroup;
        const float* row[frameGroup];
        groupRows(rows, first, count, row);
        float sums[frameGroup] = {};
        for (int32_t j = 0; j < binCount; ++j) {
#pragma GCC unroll 8
            for (std::size_t g = 0; g < frameGroup; ++g) {
                sums[g] = storedAsFloat(wide(sums[g]) + wide(row[g][j]) * 2.0 / fftLength);
            }
        }
        for (std::size_t g = 0; g < count; ++g) level[first + g] = sums[g];
    }
}

void excessesPortable(RowView rows, std::size_t frameCount, int32_t fftLength, float floorLevel, float* excess,
                      float* activeBins) {
    const int32_t binCount = fftLength / 2;
    for (std::size_t first = 0; first < frameCount; first += frameGroup) {
        const std::size_t count = frameCount - first < frameGroup ? frameCount - first : frameGroup;
        const float* row[frameGroup];
        groupRows(rows, first, count, row);
        float sums[frameGroup];
        float active[frameGroup];
        for (std::size_t g = 0; g < frameGroup; ++g) {
            sums[g] = 0.0f;
            active[g] = storedAsFloat(fftLength * 1.0 / 2.0);
        }
        for (int32_t j = 0; j < binCount; ++j) {
#pragma GCC unroll 8
            for (std::size_t g = 0; g < frameGroup; ++g) {
                // Chosen without a branch: whether a bin rises above the floor is as good as random.
                const float x = storedAsFloat(wide(row[g][j]) - wide(floorLevel));
                const bool atOrBelow = x <= 0.0f;
                const float dropped = storedAsFloat(wide(active[g]) - 1.0);
                active[g] = atOrBelow ? dropped : active[g];
                sums[g] = storedAsFloat(wide(sums[g]) + wide(atOrBelow ? 0.0f : x));
            }
        }
        for (std::size_t g = 0; g < count; ++g) {
            excess[first + g] = sums[g];
            activeBins[first + g] = active[g];
        }
    }
}

} // namespace

const ExcessKernels excessKernelsPortable = {InstructionSet::Portable, &levelsPortable, &excessesPortable};

const ExcessKernels& excessKernels(InstructionSet set) {
#if defined(__x86_64__)
    return *pickForSet(set, &excessKernelsPortable, &excessKernelsSse2, &excessKernelsAvx2, &excessKernelsAvx512);
#else
    (void)set;
    return excessKernelsPortable;
#endif
}

} // namespace excess_rows
} // namespace hushband
