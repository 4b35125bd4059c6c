// Frame analysis: transform length, magnitudes and phases per frame and bin, and the
// block's noise flags.
#include "spectral/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spectral/framing.h"
#include "support/float_bits.h"
#include "support/float_rows.h"
#include "support/test_signals.h"

using namespace hushband;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t frameLength = 4800;
constexpr int32_t frameOverlap = 1600;
constexpr int32_t blockLength = 96000;
constexpr int32_t fftLength = 16384;
constexpr int32_t binCount = fftLength / 2;

FrameSet frameSetOf(const Table& frames) { return rowsOf(frames); }

std::vector<float> impulse(float value, int32_t position) {
    std::vector<float> frame(frameLength, 0.0f);
    frame[position] = value;
    return frame;
}

TEST(Magnitude, IsTheEuclideanLengthInDouble) {
    EXPECT_EQ(magnitude(3.0f, 4.0f), 5.0);
    EXPECT_EQ(magnitude(-3.0f, -4.0f), 5.0);
    EXPECT_EQ(magnitude(0.0f, 0.0f), 0.0);
    // Squares beyond the float range stay finite because they are formed in double.
    EXPECT_NEAR(magnitude(3e30f, 4e30f), 5e30, 5e30 * 1e-7);
}

TEST(FftLengthFor, IsTwiceTheSmallestPowerOfTwoHoldingTheFrame) {
    struct Case {
        int32_t frameLength;
        int32_t fftLength;
    };
    for (const Case c : {Case{4800, 16384}, Case{3, 8}, Case{5, 16}, Case{4095, 8192}, Case{4097, 16384},
                         Case{96000, 262144}}) {
        EXPECT_EQ(fftLengthFor(c.frameLength), c.fftLength) << "frame length " << c.frameLength;
    }
    // A frame of 2^p samples fits 2^p exactly, so it gets 2^(p+1), not 2^(p+2).
    for (int32_t p = 0; p <= 29; ++p) {
        EXPECT_EQ(fftLengthFor(int32_t{1} << p), int32_t{1} << (p + 1)) << "p = " << p;
    }
}

TEST(AnalyseFrames, RecordsSizesAndOneRowPerFrame) {
    const FrameSpectra spectra = analyseFrames(frameSetOf(Table(3, impulse(1.0f, 0))));
    EXPECT_EQ(spectra.frameCount, 3);
    EXPECT_EQ(spectra.frameLength, frameLength);
    EXPECT_EQ(spectra.fftLength, fftLength);
    EXPECT_EQ(spectra.magnitudes.rowCount(), 3);
    EXPECT_EQ(spectra.phases.rowCount(), 3);
    EXPECT_EQ(spectra.magnitudes.rowLength(), binCount);
    EXPECT_EQ(spectra.phases.rowLength(), binCount);
}

// An impulse of value v at position 0 has the flat spectrum v, phase 0; the transform of
// it adds only zeros, so the values are exact. Each frame has its own v, so rows in the
// wrong order, or a work buffer not cleared between frames, show up.
TEST(AnalyseFrames, ImpulsesAtZeroGiveExactFlatSpectraInFrameOrder) {
    Table frames;
    for (int32_t i = 0; i < 5; ++i) {
        frames.push_back(impulse(0.25f * static_cast<float>(i + 1), 0));
    }
    frames.push_back(std::vector<float>(frameLength, 0.0f));  // a frame of zeros
    const FrameSpectra spectra = analyseFrames(frameSetOf(frames));
    for (int32_t i = 0; i < 6; ++i) {
        const float v = i < 5 ? 0.25f * static_cast<float>(i + 1) : 0.0f;
        for (int32_t j = 0; j < binCount; ++j) {
            ASSERT_EQ(spectra.magnitudes.row(i)[j], v) << "frame " << i << ", bin " << j;
            ASSERT_EQ(spectra.phases.row(i)[j], 0.0f) << "frame " << i << ", bin " << j;
        }
    }
}

// A negative sample sum turns bin 0's phase to pi; with no imaginary part anywhere, every
// other bin lies on the negative real axis too.
TEST(AnalyseFrames, NegativeImpulseHasPhasePi) {
    const FrameSpectra spectra = analyseFrames(frameSetOf({impulse(-2.0f, 0), impulse(1.0f, 0), impulse(1.0f, 0)}));
    const float floatPi = static_cast<float>(pi);
    EXPECT_EQ(spectra.phases.row(0)[0], floatPi);
    for (int32_t j = 0; j < binCount; ++j) {
        ASSERT_EQ(spectra.magnitudes.row(0)[j], 2.0f) << "bin " << j;
        ASSERT_EQ(std::fabs(spectra.phases.row(0)[j]), floatPi) << "bin " << j;
    }
}

// A 1 at position 1 has magnitude 1 and phase -2 pi j / fftLength in bin j. The allowed
// errors follow the transform's twiddle recurrence (measured up to 3e-5 in magnitude and
// 5e-7 radians in phase).
TEST(AnalyseFrames, ImpulseAtOneGivesLinearPhase) {
    const FrameSpectra spectra = analyseFrames(frameSetOf({impulse(1.0f, 1), impulse(1.0f, 1), impulse(1.0f, 1)}));
    for (int32_t j = 0; j < binCount; ++j) {
        ASSERT_NEAR(spectra.magnitudes.row(0)[j], 1.0, 1e-4) << "bin " << j;
        ASSERT_NEAR(spectra.phases.row(0)[j], -2.0 * pi * j / fftLength, 4e-6) << "bin " << j;
    }
}

// Reading the frames in place from the source gives the spectra of the cut frames bit for
// bit: frames that fit, a last frame that runs past the source, a source shorter than one
// frame, and frames that overlap by more than their hop.
TEST(AnalyseFrames, InPlaceFramesMatchTheCutFrames) {
    struct Case {
        int32_t frameLength, overlap, totalLength;
    };
    for (const Case c : {Case{frameLength, frameOverlap, blockLength}, Case{8, 2, 20}, Case{8, 2, 22},
                         Case{8, 2, 5}, Case{8, 5, 30}}) {
        const std::vector<float> source = uniformNoise(c.totalLength, 77u);
        const FrameSpectra cut = analyseFrames(cutIntoFrames(source.data(), c.frameLength, c.overlap, c.totalLength));
        const FrameSpectra inPlace = analyseFrames(source.data(), c.frameLength, c.overlap, c.totalLength);
        ASSERT_EQ(inPlace.frameCount, cut.frameCount) << c.totalLength;
        EXPECT_EQ(inPlace.frameLength, cut.frameLength);
        EXPECT_EQ(inPlace.fftLength, cut.fftLength);
        for (int32_t i = 0; i < cut.frameCount; ++i) {
            for (int32_t j = 0; j < cut.magnitudes.rowLength(); ++j) {
                ASSERT_EQ(bitsOf(inPlace.magnitudes.row(i)[j]), bitsOf(cut.magnitudes.row(i)[j]))
                    << c.totalLength << " frame " << i;
                ASSERT_EQ(bitsOf(inPlace.phases.row(i)[j]), bitsOf(cut.phases.row(i)[j]))
                    << c.totalLength << " frame " << i;
            }
        }
    }
}

// The frames of a block of noise, last frame with its 1600 trailing zeros included,
// against a direct Fourier sum in double over sampled bins. Magnitude and phase are
// compared as the complex value they describe, to within 1e-3 of the frame's norm
// (the transform's own error, from its twiddle recurrence, measures up to 1e-4 of it).
TEST(AnalyseFrames, EveryFrameOfABlockMatchesADirectFourierSum) {
    const std::vector<float> block = uniformNoise(blockLength, 2024u);
    const FrameSet set = cutIntoFrames(block.data(), frameLength, frameOverlap, blockLength);
    ASSERT_EQ(set.rowCount(), 30);
    const FrameSpectra spectra = analyseFrames(set);
    ASSERT_EQ(spectra.frameCount, 30);

    for (int32_t i = 0; i < set.rowCount(); ++i) {
        const float* frame = set.row(i);
        double norm = 0.0;
        for (int32_t t = 0; t < frameLength; ++t) {
            norm += static_cast<double>(frame[t]) * static_cast<double>(frame[t]);
        }
        const double tolerance = 1e-3 * std::sqrt(norm);
        for (int32_t j = 0; j < binCount; j += 127) {
            double re = 0.0;
            double im = 0.0;
            for (int32_t t = 0; t < frameLength; ++t) {
                const double angle = 2.0 * pi * static_cast<double>((static_cast<int64_t>(t) * j) % fftLength) / fftLength;
                re += static_cast<double>(frame[t]) * std::cos(angle);
                im -= static_cast<double>(frame[t]) * std::sin(angle);
            }
            const double m = spectra.magnitudes.row(i)[j];
            const double phase = spectra.phases.row(i)[j];
            ASSERT_NEAR(m * std::cos(phase), re, tolerance) << "frame " << i << ", bin " << j;
            ASSERT_NEAR(m * std::sin(phase), im, tolerance) << "frame " << i << ", bin " << j;
            ASSERT_NEAR(m, std::sqrt(re * re + im * im), tolerance) << "frame " << i << ", bin " << j;
        }
    }
}

}  // namespace
