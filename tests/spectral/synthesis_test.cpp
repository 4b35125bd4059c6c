// Frame synthesis: the rebuilt spectrum's layout, the dropped tail, and the scaling of the
// inverse transform on every set.
#include "spectral/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "spectral/hartley.h"
#include "spectral/hartley_kernels.h"
#include "support/every_set.h"
#include "support/float_bits.h"

using namespace hushband;

namespace {

// A frame as long as the transform keeps every sample, so a forward transform of it shows the
// rebuilt spectrum: m cos(phi) at j, -m sin(phi) at n - j, 0 at n / 2. A shorter frame is the
// first samples of that one, bit for bit, on every set.
TEST(SynthesiseFrame, RebuildsEachBinWithItsPhaseAndDropsTheTail) {
    const int32_t n = 64;
    const int32_t binCount = n / 2;
    std::vector<float> m(binCount);
    std::vector<float> phi(binCount);
    for (int32_t j = 0; j < binCount; ++j) {
        m[j] = (j % 5 == 0 ? -1.0f : 1.0f) * (0.5f + 0.8f * static_cast<float>((j * 3) % 7)); // both signs
        phi[j] = static_cast<float>(-3.0 + 0.19 * j);
    }
    phi[0] = 3.14159274f; // bin 0 is real: phase pi

    SynthesisScratch scratch;
    std::vector<float> whole(n);
    synthesiseFrame(m.data(), phi.data(), n, n, whole.data(), scratch, InstructionSet::Portable);
    std::vector<float> spectrum = whole;
    realForward(n, spectrum.data());
    EXPECT_NEAR(spectrum[binCount], 0.0f, 1e-5) << "Nyquist slot";
    for (int32_t j = 0; j < binCount; ++j) {
        EXPECT_NEAR(spectrum[j], m[j] * std::cos(static_cast<double>(phi[j])), 1e-5) << "bin " << j;
        if (j > 0) {
            EXPECT_NEAR(spectrum[n - j], -m[j] * std::sin(static_cast<double>(phi[j])), 1e-5) << "bin " << j;
        }
    }

    every_set::forEachSupportedSet([&](InstructionSet set) {
        std::vector<float> head(41, 123.0f);
        synthesiseFrame(m.data(), phi.data(), n, 40, head.data(), scratch, set);
        for (int32_t t = 0; t < 40; ++t) ASSERT_EQ(bitsOf(head[t]), bitsOf(whole[t])) << "sample " << t;
        EXPECT_EQ(head[40], 123.0f) << "wrote past the frame";
    });
}

TEST(ScaleByLength, EverySetStoresTheQuotientOfEachValue) {
    // Zeros, subnormals, the ends of the float range, infinities, NaN with payloads and signs of
    // their own, then random bit patterns of every exponent (NaN among them).
    std::vector<float> in = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -3 * std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(), 1.0f, -3.75f, 1e-30f,
                             std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             floatOfBits(0x7fc01234u), floatOfBits(0xffc00077u)};
    std::mt19937 generator(23u);
    for (int k = 0; k < 4000; ++k) in.push_back(floatOfBits(static_cast<uint32_t>(generator())));
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 17; ++length) lengths.push_back(length);
    lengths.push_back(in.size());

    // Powers of two up to the largest (divided through their exact reciprocal), and lengths that
    // are none.
    for (const int32_t fftLength : {4, 64, 16384, 1 << 30, 48, 4800}) {
        SCOPED_TRACE(fftLength);
        every_set::forEachSupportedSet(hartley_detail::hartleyKernels, [&](InstructionSet set) {
            for (const std::size_t length : lengths) {
                std::vector<float> out(length + 1, 123.0f);
                scaleByLength(in.data(), fftLength, out.data(), length, set);
                for (std::size_t t = 0; t < length; ++t) {
                    ASSERT_EQ(bitsOf(out[t]), bitsOf(static_cast<float>(static_cast<double>(in[t]) / fftLength)))
                        << in[t] << " at " << t << " of " << length;
                }
                EXPECT_EQ(out[length], 123.0f) << "wrote past the row";
            }
        });
    }
}

} // namespace
