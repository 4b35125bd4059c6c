#include "suppress/suppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "spectral/hartley.h"
#include "support/every_set.h"
#include "support/float_bits.h"
#include "suppress/clean_kernels.h"

using namespace hushband;

namespace {

// --- one bin --------------------------------------------------------------------------------

struct BinCase {
    const char* name;
    float m, R, P, K;
    bool hasNoise;
    float limit; // ratioCaps entry when hasNoise, else ratioThresholds entry
    float q;
};

void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }

class CleanMagnitude : public testing::TestWithParam<BinCase> {};

TEST_P(CleanMagnitude, RoundsEachOfTheThreeSteps) {
    const BinCase& c = GetParam();
    EXPECT_EQ(cleanMagnitude(c.m, c.R, c.P, c.K, c.hasNoise, c.limit), c.q);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanMagnitude,
    testing::Values(
        // e = 5 capped to 3: 10 - 3 * 2 * 1 = 4 in exact arithmetic.
        BinCase{"capped", 10, 2, 2, 1, true, 3, 3.9999998f},
        // e = 3 equals the cap and stays: 6 - 3 * 2 * 1 = 0.
        BinCase{"atCap", 6, 2, 2, 1, true, 3, 0.0f},
        // e = 5 exceeds the threshold and becomes 1: 10 - 1 * 3 * 1.
        BinCase{"aboveThreshold", 10, 2, 3, 1, false, 4, 7.0f},
        // e = 3 stays: 6 - 3 * 3 * 1 = -3, no floor.
        BinCase{"belowThreshold", 6, 2, 3, 1, false, 4, -2.9999998f},
        // e = 4 equals the threshold and stays: 8 - 4 * 3 * 1 = -4.
        BinCase{"atThreshold", 8, 2, 3, 1, false, 4, -3.9999998f},
        // Zero factor: the bin keeps its magnitude instead of dividing by zero.
        BinCase{"silentBin", 0, 2, 2, 1, true, 3, 0.0f},
        BinCase{"silentBinBorrowed", 0, 2, 3, 1, false, 4, 0.0f},
        BinCase{"zeroCap", 10, 2, 2, 1, true, 0, 10.0f},
        // A negative threshold turns the zero factor of a silent bin into 1: 0 - 1 * 3 * 1.
        BinCase{"negativeThreshold", 0, 2, 3, 1, false, -1, -3.0f}),
    [](const testing::TestParamInfo<BinCase>& info) { return std::string(info.param.name); });

// --- rows of bins, on every instruction set ---------------------------------------------------

struct Bin {
    float m, R, P, K, limit;
};

// The bins where a lane could leave the scalar steps: factors above, at and below the limit,
// zero factors (silent bins of either sign, a zero or negative limit, a factor that underflows),
// negative and subnormal magnitudes, and NaN (with payloads and signs of their own) or infinity
// in each input alone, which every step passes on.
std::vector<Bin> edgeBins() {
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float nan = floatOfBits(0x7fc01234u);
    const float negativeNan = floatOfBits(0xffc00077u);
    const float signalingNan = floatOfBits(0x7f800123u);
    return {{10, 2, 2, 1, 3},           {6, 2, 2, 1, 3},          {5.0f, 1.25f, 0.75f, 0.3f, 4},
            {0, 2, 2, 1, 3},            {-0.0f, 2, 2, 1, 3},      {10, 2, 2, 1, 0},
            {10, 2, 2, 1, -0.0f},       {0, 2, 3, 1, -1},         {tiny, 3e38f, 0.5f, 0.5f, 3},
            {tiny, 1, 1, 0.5f, 3},      {-10, 2, 2, 1, 3},        {3e38f, 1e-30f, 1e30f, 1, 1e38f},
            {nan, 2, 2, 1, 3},          {10, negativeNan, 2, 1, 3}, {10, 2, nan, 1, 3},
            {10, 2, 2, negativeNan, 3}, {10, 2, 2, 1, nan},       {signalingNan, 2, 2, 1, 3},
            {inf, 2, 2, 1, 3},          {-inf, 2, 2, 1, 3},       {10, 0, 2, 1, 3},
            {0, 0, 2, 1, 3},            {10, inf, 2, 1, 3},       {10, 2, inf, 1, 3},
            {10, 2, 2, inf, 3},         {10, 2, 2, 1, inf}};
}

// Every edge at every lane position (the list is repeated with a length prime to the lane
// counts), then bins like those of a block: magnitudes around the noise level with exact zeros,
// limits from the default coefficients and 0.
std::vector<Bin> binRow() {
    std::vector<Bin> row;
    const std::vector<Bin> edges = edgeBins();
    for (int repeat = 0; repeat < 8; ++repeat) row.insert(row.end(), edges.begin(), edges.end());
    std::mt19937 generator(17u);
    std::uniform_real_distribution<float> level(0.0f, 40.0f);
    std::uniform_real_distribution<float> noise(0.2f, 5.0f);
    std::uniform_real_distribution<float> ratio(0.5f, 1.5f);
    const float limits[] = {2.0f, 2.5f, 3.0f, 4.0f, 0.0f};
    for (std::size_t k = 0; k < 3000; ++k) {
        const float m = k % 97 == 0 ? 0.0f : level(generator);
        row.push_back({m, noise(generator), noise(generator), ratio(generator), limits[k % 5]});
    }
    return row;
}

TEST(CleanMagnitudes, EverySetStoresTheBitsOfEachBin) {
    const std::vector<Bin> row = binRow();
    std::vector<float> m, R, P, K, limit;
    for (const Bin& bin : row) {
        m.push_back(bin.m);
        R.push_back(bin.R);
        P.push_back(bin.P);
        K.push_back(bin.K);
        limit.push_back(bin.limit);
    }
    // Rows shorter than a vector, tails of every length, and the whole row.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 17; ++length) lengths.push_back(length);
    lengths.push_back(row.size());

    every_set::forEachSupportedSet(clean_rows::cleanKernels, [&](InstructionSet set) {
        for (const bool hasNoise : {true, false}) {
            for (const std::size_t length : lengths) {
                std::vector<float> clean(length + 1, 123.0f);
                cleanMagnitudes(m.data(), R.data(), P.data(), K.data(), limit.data(), hasNoise, clean.data(), length,
                                set);
                for (std::size_t j = 0; j < length; ++j) {
                    const Bin& b = row[j];
                    ASSERT_EQ(bitsOf(clean[j]), bitsOf(cleanMagnitude(b.m, b.R, b.P, b.K, hasNoise, b.limit)))
                        << "bin " << j << " of " << length << ": m " << b.m << " R " << b.R << " P " << b.P
                        << " K " << b.K << " limit " << b.limit << (hasNoise ? " (cap)" : " (threshold)");
                }
                EXPECT_EQ(clean[length], 123.0f) << "wrote past the row";
            }
        }
    });
}

// --- bands ----------------------------------------------------------------------------------

struct BandRange {
    int32_t first, last, band;
};

struct BandCase {
    const char* name;
    double sampleRate;
    std::vector<BandRange> ranges;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class BandsOfBins : public testing::TestWithParam<BandCase> {};

TEST_P(BandsOfBins, DefaultEdgesSplitTheBins) {
    const BandCase& c = GetParam();
    BandEdges edges;
    edges.edges = {static_cast<float>(50.0 / c.sampleRate), static_cast<float>(8000.0 / c.sampleRate),
                   static_cast<float>(16000.0 / c.sampleRate)};
    std::vector<int32_t> expected;
    for (const BandRange& r : c.ranges) {
        expected.insert(expected.end(), static_cast<std::size_t>(r.last - r.first + 1), r.band);
    }
    ASSERT_EQ(expected.size(), 8192u);
    EXPECT_EQ(bandsOfBins(16384, edges), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandsOfBins,
    testing::Values(BandCase{"rate44100", 44100.0, {{0, 18, 0}, {19, 2972, 1}, {2973, 5944, 2}, {5945, 8191, 3}}},
                    BandCase{"rate16000", 16000.0, {{0, 51, 0}, {52, 8191, 1}}}),
    [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(BandsOfBinsOrder, FirstHoldingTestDecidesForUnsortedEdges) {
    BandEdges edges;
    edges.edges = {0.125f, 0.0625f, 0.375f}; // bins below 4, 2 and 12 of 32
    const std::vector<int32_t> bands = bandsOfBins(32, edges);
    EXPECT_EQ(bands, (std::vector<int32_t>{0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3}));
}

// --- whole frames ---------------------------------------------------------------------------

struct Analysed {
    FrameSpectra spectra;
    std::vector<float> nyquist; // per frame: index fftLength / 2 of the forward transform
};

// Magnitudes and phases of each frame as the analysis stage forms them.
Analysed analyse(const std::vector<std::vector<float>>& frames, int32_t fftLength) {
    const int32_t binCount = fftLength / 2;
    Analysed result;
    FrameSpectra& s = result.spectra;
    s.frameCount = static_cast<int32_t>(frames.size());
    s.frameLength = static_cast<int32_t>(frames.front().size());
    s.fftLength = fftLength;
    s.magnitudes.resize(s.frameCount, binCount);
    s.phases.resize(s.frameCount, binCount);
    std::vector<float> buffer(static_cast<std::size_t>(fftLength));
    for (int32_t i = 0; i < s.frameCount; ++i) {
        const std::vector<float>& frame = frames[static_cast<std::size_t>(i)];
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        std::copy(frame.begin(), frame.end(), buffer.begin());
        realForward(fftLength, buffer.data());
        float* magnitudes = s.magnitudes.row(i);
        float* phases = s.phases.row(i);
        for (int32_t j = 0; j < binCount; ++j) {
            const float re = buffer[j];
            const float im = j == 0 ? 0.0f : -buffer[fftLength - j];
            magnitudes[j] = static_cast<float>(magnitude(re, im));
            phases[j] = static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)));
        }
        result.nyquist.push_back(buffer[binCount]);
    }
    return result;
}

std::vector<float> testSignal(int32_t length, int32_t seed) {
    std::vector<float> x(static_cast<std::size_t>(length));
    uint32_t state = 2463534242u + static_cast<uint32_t>(seed);
    for (int32_t t = 0; t < length; ++t) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double noise = static_cast<double>(state % 20001u) / 10000.0 - 1.0;
        // The alternating term gives every frame a clear Nyquist component.
        const double alternating = t % 2 == 0 ? 0.01 : -0.01;
        x[t] = static_cast<float>(0.3 * noise + 0.5 * std::sin(0.013 * t * (1 + seed)) + 0.05 * seed + alternating);
    }
    return x;
}

NoiseProfile uniformNoise(int32_t binCount, float rawMean, float ratio) {
    NoiseProfile noise;
    noise.rawMean.assign(static_cast<std::size_t>(binCount), rawMean);
    noise.correctionRatio.assign(static_cast<std::size_t>(binCount), ratio);
    noise.smoothedMean.assign(static_cast<std::size_t>(binCount), rawMean);
    return noise;
}

BandEdges defaultEdges(double sampleRate) {
    BandEdges edges;
    edges.edges = {static_cast<float>(50.0 / sampleRate), static_cast<float>(8000.0 / sampleRate),
                   static_cast<float>(16000.0 / sampleRate)};
    return edges;
}

struct IdentityCase {
    const char* name;
    bool hasNoise;
    float ratio; // K in every bin
    float cap;   // every ratioCaps entry
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class SuppressNoiseIdentity : public testing::TestWithParam<IdentityCase> {};

// When every bin keeps its magnitude, a frame comes back as the analysed frame without its
// Nyquist component (which has no magnitude bin): x[t] - (-1)^t * X[n/2] / n.
TEST_P(SuppressNoiseIdentity, KeptBinsGiveTheFrameBackWithoutNyquist) {
    const IdentityCase& c = GetParam();
    const int32_t fftLength = 16384;
    const int32_t frameLength = 4800;
    const std::vector<std::vector<float>> frames{testSignal(frameLength, 0), testSignal(frameLength, 1),
                                                 testSignal(frameLength, 2)};
    const Analysed analysed = analyse(frames, fftLength);
    const NoiseProfile noise = uniformNoise(fftLength / 2, 1.5f, c.ratio);
    const std::vector<float> runningProfile(fftLength / 2, 0.8f);
    BandCoefficients coefficients;
    coefficients.ratioCaps = {c.cap, c.cap, c.cap, c.cap};

    const FrameSet out = suppressNoise(runningProfile, analysed.spectra, noise, c.hasNoise, defaultEdges(44100.0), coefficients);

    ASSERT_EQ(out.rowCount(), 3);
    ASSERT_EQ(out.rowLength(), frameLength);
    for (int32_t i = 0; i < 3; ++i) {
        const double nyquist = static_cast<double>(analysed.nyquist[i]) / fftLength;
        ASSERT_GT(std::fabs(nyquist), 1e-3) << "the fixture has a Nyquist component to remove";
        double worst = 0.0;
        for (int32_t t = 0; t < frameLength; ++t) {
            const double expected = frames[i][t] - (t % 2 == 0 ? nyquist : -nyquist);
            worst = std::max(worst, std::fabs(out.row(i)[t] - expected));
        }
        // A forward and inverse transform alone are off by up to about 5e-5 on these frames
        // (float twiddle recurrence); a wrong slot or scale is off by far more.
        EXPECT_LT(worst, 1e-4) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuppressNoiseIdentity,
    testing::Values(IdentityCase{"capsNoSubtraction", true, 0.0f, 3.0f},
                    IdentityCase{"thresholdsNoSubtraction", false, 0.0f, 3.0f},
                    // Caps of 0 make every factor 0; such bins keep their magnitude whatever K is.
                    IdentityCase{"zeroCaps", true, 0.7f, 0.0f}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// Frames as long as the transform keep every output sample, so a forward transform of the
// output shows the rebuilt spectrum: q cos(phi) at j, -q sin(phi) at n - j, 0 at n / 2.
TEST(SuppressNoiseSpectrum, EachBinIsLimitedByItsBandAndRebuiltWithItsPhase) {
    const int32_t n = 64;
    const int32_t binCount = n / 2;
    BandEdges edges;
    edges.edges = {4.0f / n, 12.0f / n, 20.0f / n}; // bands 0..3: bins 0-3, 4-11, 12-19, 20-31
    BandCoefficients coefficients;
    coefficients.ratioCaps = {1.0f, 2.0f, 3.0f, 0.5f};
    coefficients.ratioThresholds = {2.0f, 1.5f, 4.0f, 0.25f};
    const float R = 1.25f, P = 2.0f, K = 0.25f;

    for (const bool hasNoise : {true, false}) {
        FrameSpectra spectra;
        spectra.frameCount = 2;
        spectra.frameLength = n;
        spectra.fftLength = n;
        spectra.magnitudes.resize(2, binCount);
        spectra.phases.resize(2, binCount);
        for (int32_t i = 0; i < 2; ++i) {
            float* m = spectra.magnitudes.row(i);
            float* phi = spectra.phases.row(i);
            for (int32_t j = 0; j < binCount; ++j) {
                m[j] = 0.5f + 0.8f * static_cast<float>((j * (3 + i)) % 7);
                phi[j] = static_cast<float>(-3.0 + 0.19 * j + 0.5 * i);
            }
            phi[0] = i == 0 ? 3.14159274f : 0.0f; // bin 0 is real: phase pi or 0
        }
        const NoiseProfile noise = uniformNoise(binCount, R, K);
        const std::vector<float> runningProfile(binCount, P);

        FrameSet out = suppressNoise(runningProfile, spectra, noise, hasNoise, edges, coefficients);
        ASSERT_EQ(out.rowCount(), 2);
        ASSERT_EQ(out.rowLength(), n);
        for (int32_t i = 0; i < 2; ++i) {
            float* spectrum = out.row(i);
            realForward(n, spectrum);
            EXPECT_NEAR(spectrum[binCount], 0.0f, 1e-5) << "Nyquist slot, frame " << i;
            for (int32_t j = 0; j < binCount; ++j) {
                const int32_t band = j < 4 ? 0 : j < 12 ? 1 : j < 20 ? 2 : 3;
                const double m = spectra.magnitudes.row(i)[j];
                double e = m / R;
                if (hasNoise) {
                    e = std::min(e, static_cast<double>(coefficients.ratioCaps[band]));
                } else if (e > coefficients.ratioThresholds[band]) {
                    e = 1.0;
                }
                const double q = m - e * P * K; // the three steps in exact arithmetic
                const double phase = spectra.phases.row(i)[j];
                EXPECT_NEAR(spectrum[j], q * std::cos(phase), 1e-5) << "frame " << i << " bin " << j;
                if (j > 0) {
                    EXPECT_NEAR(spectrum[n - j], -q * std::sin(phase), 1e-5) << "frame " << i << " bin " << j;
                }
            }
        }
    }
}

TEST(SuppressNoiseSilence, SilentFramesStaySilent) {
    const int32_t n = 16384;
    FrameSpectra spectra;
    spectra.frameCount = 2;
    spectra.frameLength = 4800;
    spectra.fftLength = n;
    spectra.magnitudes = FloatRows(2, n / 2);
    spectra.phases = FloatRows(2, n / 2);
    const NoiseProfile noise = uniformNoise(n / 2, 0.01f, 1.0f);
    const std::vector<float> runningProfile(n / 2, 0.01f);
    for (const bool hasNoise : {true, false}) {
        const FrameSet out = suppressNoise(runningProfile, spectra, noise, hasNoise, defaultEdges(48000.0), BandCoefficients{});
        EXPECT_EQ(out, FloatRows(2, 4800));
    }
}

} // namespace
