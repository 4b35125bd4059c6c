// The fast Hartley transform and the real transform pair, checked against direct O(n^2)
// sums in double, against the transform's known closed forms, and by round trips.
#include "spectral/hartley.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_signals.h"

using namespace hushband;

namespace {

constexpr double pi = 3.14159265358979323846;


// Largest error allowed, as a fraction of the signal's norm (of the peak, for a pure tone).
// The twiddles come from a float rotation recurrence whose error grows along each stage's
// walk: measured up to 1e-7 for stages of up to 32 steps, 6e-6 up to 256 steps and 5e-5
// beyond. The transform errors follow (measured maxima 9e-7, 9e-6 and 3e-4 of the norm);
// the bounds below leave a margin of about 4. A wrong stage, twiddle or sign gives errors
// of the order of the norm.
double relativeTolerance(int32_t n) {
    if (n <= 256) {
        return 4e-6;
    }
    if (n <= 2048) {
        return 4e-5;
    }
    return 1e-3;
}

double norm(const std::vector<float>& x) {
    double sum = 0.0;
    for (const float v : x) {
        sum += static_cast<double>(v) * static_cast<double>(v);
    }
    return std::sqrt(sum);
}

// Output bins to check directly: every bin for small n, 64 bins spread over the range
// (including both ends and the middle) for large n, where a full O(n^2) sum is too slow.
std::vector<int32_t> binsToCheck(int32_t n) {
    std::vector<int32_t> bins;
    if (n <= 16384) {
        for (int32_t k = 0; k < n; ++k) {
            bins.push_back(k);
        }
        return bins;
    }
    const int32_t step = n / 61;
    for (int32_t k = 0; k < n; k += step) {
        bins.push_back(k);
    }
    bins.push_back(n / 2);
    bins.push_back(n / 2 + 1);
    bins.push_back(n - 1);
    return bins;
}

// sum_t x[t] * (cos + sin)(2 pi t k / n), in double.
double directHartley(const std::vector<float>& x, const std::vector<double>& cas, int32_t k) {
    const int64_t n = static_cast<int64_t>(x.size());
    double sum = 0.0;
    for (int64_t t = 0; t < n; ++t) {
        sum += static_cast<double>(x[t]) * cas[(t * k) & (n - 1)];
    }
    return sum;
}

std::vector<double> casTable(int32_t n) {
    std::vector<double> cas(n);
    for (int32_t k = 0; k < n; ++k) {
        const double angle = 2.0 * pi * k / n;
        cas[k] = std::cos(angle) + std::sin(angle);
    }
    return cas;
}

// The real transform's layout from a direct DFT: Re X[k] at k for k <= n/2, -Im X[k] at n - k.
std::vector<double> directRealForward(const std::vector<float>& x) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> cosTable(n);
    std::vector<double> sinTable(n);
    for (int64_t k = 0; k < n; ++k) {
        const double angle = 2.0 * pi * static_cast<double>(k) / static_cast<double>(n);
        cosTable[k] = std::cos(angle);
        sinTable[k] = std::sin(angle);
    }
    std::vector<double> out(n);
    for (int64_t k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double negIm = 0.0;
        for (int64_t t = 0; t < n; ++t) {
            re += static_cast<double>(x[t]) * cosTable[(t * k) & (n - 1)];
            negIm += static_cast<double>(x[t]) * sinTable[(t * k) & (n - 1)];
        }
        out[k] = re;
        if (k != 0 && k != n / 2) {
            out[n - k] = negIm;
        }
    }
    return out;
}

// Every length from 4 to 2^17, so both first passes (radix 4 for even log2 n, radix 8 for
// odd) and every stage count are covered.
class HartleyAgainstDirectSum : public ::testing::TestWithParam<int32_t> {};

TEST_P(HartleyAgainstDirectSum, MatchesDirectSum) {
    const int32_t n = GetParam();
    const std::vector<float> input = uniformNoise(n, 1234u + static_cast<uint32_t>(n));
    std::vector<float> x = input;
    hartleyTransform(n, x.data());

    const std::vector<double> cas = casTable(n);
    const double tolerance = relativeTolerance(n) * norm(input);
    for (const int32_t k : binsToCheck(n)) {
        ASSERT_NEAR(x[k], directHartley(input, cas, k), tolerance) << "n = " << n << ", bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(AllLengths, HartleyAgainstDirectSum,
                         ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                           65536, 131072),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return "n" + std::to_string(info.param); });

TEST(RealForward, MatchesDirectFourierSumInLayout) {
    for (const int32_t n : {4, 8, 16, 32, 2048, 16384}) {
        const std::vector<float> input = uniformNoise(n, 99u);
        std::vector<float> x = input;
        realForward(n, x.data());
        const std::vector<double> expected = directRealForward(input);
        const double tolerance = relativeTolerance(n) * norm(input);
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_NEAR(x[k], expected[k], tolerance) << "n = " << n << ", index " << k;
        }
    }
}

TEST(HartleyTransform, FourPointsByHand) {
    // cas(2 pi t k / 4) is 1, 1, -1, -1 for k = 1 and 1, -1, 1, -1 for k = 2.
    std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f};
    hartleyTransform(4, x.data());
    EXPECT_EQ(x, (std::vector<float>{10.0f, -4.0f, -2.0f, 0.0f}));
}

TEST(HartleyTransform, ImpulseAtOneGivesCasOfTheBinAngle) {
    const int32_t n = 16;
    std::vector<float> x(n, 0.0f);
    x[1] = 1.0f;
    hartleyTransform(n, x.data());
    EXPECT_NEAR(x[1], 1.30656, 1e-5);
    EXPECT_NEAR(x[2], 1.41421, 1e-5);
    EXPECT_NEAR(x[5], 0.54120, 1e-5);
    for (int32_t k = 0; k < n; ++k) {
        const double angle = 2.0 * pi * k / n;
        EXPECT_NEAR(x[k], std::cos(angle) + std::sin(angle), 1e-6) << "bin " << k;
    }
}

// Inputs whose butterflies only add equal values or multiply zeros: the results are exact.
TEST(RealForward, ExactClosedForms) {
    for (const int32_t n : {4, 8, 16, 32, 16384, 131072}) {
        SCOPED_TRACE(n);
        std::vector<float> impulse(n, 0.0f);
        impulse[0] = 1.0f;
        realForward(n, impulse.data());
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(impulse[k], k <= n / 2 ? 1.0f : 0.0f) << "impulse, index " << k;
        }

        const float c = 0.375f;
        std::vector<float> constant(n, c);
        realForward(n, constant.data());
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(constant[k], k == 0 ? static_cast<float>(n) * c : 0.0f) << "constant, index " << k;
        }

        std::vector<float> alternating(n);
        for (int32_t t = 0; t < n; ++t) {
            alternating[t] = t % 2 == 0 ? 1.0f : -1.0f;
        }
        realForward(n, alternating.data());
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(alternating[k], k == n / 2 ? static_cast<float>(n) : 0.0f) << "alternating, index " << k;
        }
    }
}

// cos at bin m lands as n/2 at index m, sin at bin m as n/2 at index n - m; all else near 0.
TEST(RealForward, CosineAndSineAtABin) {
    struct Case {
        int32_t n;
        int32_t bin;
    };
    for (const Case c : {Case{8, 1}, Case{16, 3}, Case{32, 15}, Case{16384, 1}, Case{16384, 1000}, Case{16384, 8191},
                         Case{32768, 12345}}) {
        SCOPED_TRACE(::testing::Message() << "n = " << c.n << ", bin " << c.bin);
        std::vector<float> cosine(c.n);
        std::vector<float> sine(c.n);
        for (int32_t t = 0; t < c.n; ++t) {
            const double angle = 2.0 * pi * static_cast<double>(c.bin) * t / c.n;
            cosine[t] = static_cast<float>(std::cos(angle));
            sine[t] = static_cast<float>(std::sin(angle));
        }
        const double tolerance = relativeTolerance(c.n) * c.n / 2.0;
        realForward(c.n, cosine.data());
        realForward(c.n, sine.data());
        for (int32_t k = 0; k < c.n; ++k) {
            ASSERT_NEAR(cosine[k], k == c.bin ? c.n / 2.0 : 0.0, tolerance) << "cosine, index " << k;
            ASSERT_NEAR(sine[k], k == c.n - c.bin ? c.n / 2.0 : 0.0, tolerance) << "sine, index " << k;
        }
    }
}

// realInverse after realForward, and hartleyTransform twice, give n times the input.
TEST(RoundTrip, GivesNTimesTheInput) {
    for (const int32_t n : {4, 8, 16, 32, 1024, 16384, 131072}) {
        SCOPED_TRACE(n);
        const std::vector<float> input = uniformNoise(n, 7u);
        const double tolerance = relativeTolerance(n) * static_cast<double>(n) * norm(input);

        std::vector<float> x = input;
        realForward(n, x.data());
        realInverse(n, x.data());
        for (int32_t t = 0; t < n; ++t) {
            ASSERT_NEAR(x[t], static_cast<double>(n) * input[t], tolerance) << "real pair, sample " << t;
        }

        std::vector<float> y = input;
        hartleyTransform(n, y.data());
        hartleyTransform(n, y.data());
        for (int32_t t = 0; t < n; ++t) {
            ASSERT_NEAR(y[t], static_cast<double>(n) * input[t], tolerance) << "Hartley twice, sample " << t;
        }
    }
}

TEST(RealInverse, BinsBackToTheirSignals) {
    // A spectrum with Re X[3] = n/2 and -Im X[5] = n/2 (so X[5] = -i n/2) is cos at bin 3
    // plus sin at bin 5, times n.
    const int32_t n = 64;
    std::vector<float> x(n, 0.0f);
    x[3] = n / 2.0f;
    x[n - 5] = n / 2.0f;
    realInverse(n, x.data());
    for (int32_t t = 0; t < n; ++t) {
        const double expected = n * (std::cos(2.0 * pi * 3 * t / n) + std::sin(2.0 * pi * 5 * t / n));
        ASSERT_NEAR(x[t], expected, 1e-4) << "sample " << t;
    }
}

// The output is defined to the last bit, rounding points included. These fingerprints
// (FNV-1a over the float bit patterns) come from an independent model of the transform in
// plain double arithmetic, rounded to float at every stored value
// (tests/spectral/hartley_fingerprints.py). Any change of a rounding point, of the
// twiddle recurrence or of the operation order changes them.
uint64_t fingerprint(const std::vector<float>& x) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const float v : x) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        hash ^= bits;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Dyadic values in [-1000/1024, 1000/1024], exact as floats, the same in the model.
std::vector<float> rampInput(int32_t n) {
    std::vector<float> x(n);
    for (int32_t t = 0; t < n; ++t) {
        x[t] = static_cast<float>((t * 7919) % 2001 - 1000) / 1024.0f;
    }
    return x;
}

TEST(Transforms, OutputBitsMatchTheReferenceModel) {
    struct Case {
        int32_t n;
        uint64_t hartley;  // hartleyTransform of the input
        uint64_t forward;  // realForward of the input
        uint64_t inverse;  // realInverse of that spectrum
    };
    const Case cases[] = {
        {4, 0xb1626a089ddc53f5ull, 0xee849c51887db3f5ull, 0xd892eeefe386d3f5ull},
        {8, 0xb8d31c4bd89597bfull, 0x92b95ee1658c67c2ull, 0xd9f28a09cc2339c5ull},
        {16, 0x609f87b71d32f026ull, 0xebddeb173a9d8246ull, 0x090eeb86353c0f79ull},
        {32, 0x736c97df36085406ull, 0x1bcea0ba49597e0dull, 0xc12680f692cfb0a1ull},
        {2048, 0x87317910af26d524ull, 0xfb1bd9db136dd0ccull, 0xbabfded1a9766ea9ull},
        {16384, 0x228b98ec8492c287ull, 0xa77637a9dc3b7d36ull, 0x0007048d9660b1c6ull},
        {32768, 0xc34c352f095e91e8ull, 0x73bb7d42dd0d9704ull, 0x1276cf60373f8d45ull},
        {131072, 0xa255368d2b3a516eull, 0xdc67e08094c26db7ull, 0xb06766731388f35cull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<float> x = rampInput(c.n);
        hartleyTransform(c.n, x.data());
        EXPECT_EQ(fingerprint(x), c.hartley);

        std::vector<float> y = rampInput(c.n);
        realForward(c.n, y.data());
        EXPECT_EQ(fingerprint(y), c.forward);
        realInverse(c.n, y.data());
        EXPECT_EQ(fingerprint(y), c.inverse);
    }
}

}  // namespace
