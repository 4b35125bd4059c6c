// Guarded row kernels: every instruction set this processor has must store exactly the floats of
// the plain double expressions, bit for bit, including signs of zero and NaN.
#include "numeric/guarded_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numeric/guarded_kernels.h"
#include "numeric/vector_rows.h"
#include "support/every_set.h"
#include "support/float_bits.h"

using namespace hushband;

namespace {

constexpr float pi = 3.14159265358979323846f;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float tiny = std::numeric_limits<float>::denorm_min();
constexpr float smallestNormal = std::numeric_limits<float>::min();
constexpr float largest = std::numeric_limits<float>::max();

float definedAtan2(float im, float re) {
    return static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)));
}

float definedCosineTerm(float q, float phi) {
    return static_cast<float>(static_cast<double>(q) * std::cos(static_cast<double>(phi)));
}

float definedSineTerm(float q, float phi) {
    return static_cast<float>(static_cast<double>(q) * -std::sin(static_cast<double>(phi)));
}

float definedMagnitude(float re, float im) {
    const double r = static_cast<double>(re);
    const double i = static_cast<double>(im);
    return static_cast<float>(std::sqrt(r * r + i * i));
}

// Row lengths that leave every possible tail after the widest vector and after one chunk.
std::vector<std::size_t> rowLengths(std::size_t available) {
    std::vector<std::size_t> lengths;
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7},
                                     std::size_t{513}, available}) {
        if (length <= available) lengths.push_back(length);
    }
    return lengths;
}

// Pairs (first, second) from every combination of the given values.
void allPairs(const std::vector<float>& values, std::vector<float>& first, std::vector<float>& second) {
    for (const float a : values) {
        for (const float b : values) {
            first.push_back(a);
            second.push_back(b);
        }
    }
}

// Random floats of a spectrum's kind: mostly of one scale, some spread over the whole range.
std::vector<float> randomFloats(std::size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 30.0f);
    std::uniform_int_distribution<uint32_t> anyBits;
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k % 4 == 3) {
            float value = 0.0f;
            do {
                const uint32_t bits = anyBits(generator);
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value));
            values[k] = value;
        } else {
            values[k] = normal(generator);
        }
    }
    return values;
}

// Float phases sampled across [-pi, pi]: every 997th float of each sign, and the ends.
std::vector<float> sampledPhases() {
    std::vector<float> phases;
    for (uint32_t bits = 0; bits <= bitsOf(pi); bits += 997) {
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        phases.push_back(value);
        phases.push_back(-value);
    }
    phases.push_back(pi);
    phases.push_back(-pi);
    return phases;
}

// The edges of atan2: signed zeros, subnormals, the smallest and largest normals, infinities,
// NaN, equal magnitudes (every value is paired with itself and its negation) and the axes
// (every value is paired with both zeros).
const std::vector<float> atan2Edges = {0.0f,  -0.0f,           tiny,           -tiny,  3.0f * tiny,
                                       smallestNormal,         -smallestNormal, 1.0f,  -1.0f,
                                       0.5f,  1e-30f,          -7.25e12f,      largest, -largest,
                                       inf,   -inf,            nan,            -nan,   pi};

TEST(GuardedAtan2, StoresTheDefinedPhaseOnEveryEdgeAndAtRandom) {
    std::vector<float> im;
    std::vector<float> re;
    allPairs(atan2Edges, im, re);
    const std::vector<float> randomIm = randomFloats(200000, 11u);
    const std::vector<float> randomRe = randomFloats(200000, 12u);
    im.insert(im.end(), randomIm.begin(), randomIm.end());
    re.insert(re.end(), randomRe.begin(), randomRe.end());

    every_set::forEachSupportedSet(vector_rows::guardedKernels, [&](InstructionSet set) {
        for (const std::size_t length : rowLengths(im.size())) {
            std::vector<float> phase(length + 1, 123.0f);
            guardedAtan2(im.data(), re.data(), phase.data(), length, set);
            for (std::size_t j = 0; j < length; ++j) {
                ASSERT_EQ(bitsOf(phase[j]), bitsOf(definedAtan2(im[j], re[j])))
                    << "atan2(" << im[j] << ", " << re[j] << ") at " << j << " of " << length;
            }
            EXPECT_EQ(phase[length], 123.0f) << "wrote past the row";
        }
    });
}

TEST(GuardedPolar, StoresTheDefinedTermsForSampledPhases) {
    const std::vector<float> phases = sampledPhases();
    // Magnitudes: positive and negative (a cleaned magnitude may be negative), signed zeros,
    // subnormal, huge, and random ones.
    const std::vector<float> magnitudes = {1.0f, -1.0f, 0.0f, -0.0f, tiny, -smallestNormal, largest, 3.5e-3f};
    std::mt19937 generator(5u);
    std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);

    std::vector<float> q;
    std::vector<float> phi;
    for (std::size_t k = 0; k < phases.size(); ++k) {
        q.push_back(magnitudes[k % magnitudes.size()]);
        phi.push_back(phases[k]);
        q.push_back(spread(generator));
        phi.push_back(phases[k]);
    }
    // Phases outside [-pi, pi] and non-finite ones take the defined path.
    for (const float odd : {4.5f, -1e6f, 3e38f, inf, -inf, nan}) {
        q.push_back(2.0f);
        phi.push_back(odd);
    }

    every_set::forEachSupportedSet(vector_rows::guardedKernels, [&](InstructionSet set) {
        for (const std::size_t length : rowLengths(q.size())) {
            std::vector<float> re(length + 1, 123.0f);
            std::vector<float> negIm(length + 1, 123.0f);
            guardedPolar(q.data(), phi.data(), re.data(), negIm.data(), length, set);
            for (std::size_t j = 0; j < length; ++j) {
                ASSERT_EQ(bitsOf(re[j]), bitsOf(definedCosineTerm(q[j], phi[j])))
                    << "q " << q[j] << " cos(" << phi[j] << ")";
                ASSERT_EQ(bitsOf(negIm[j]), bitsOf(definedSineTerm(q[j], phi[j])))
                    << "q " << q[j] << " -sin(" << phi[j] << ")";
            }
            EXPECT_EQ(re[length], 123.0f) << "wrote past the row";
            EXPECT_EQ(negIm[length], 123.0f) << "wrote past the row";
        }
    });
}

// Magnitudes and phases (float bits) on which the vector library's product q * cos or q * -sin
// lies 2 of its ulps from a float rounding boundary and libm's on the other side of it, found by
// bench/guard_cases_search.cpp: for each vector set, cases with the vector product below the
// boundary and cases with it above. Only the guard sends them to the defined path, so a guard of
// 1 ulp, or a guard window on one side of the boundary only, stores a wrong float.
struct BoundaryCase {
    uint32_t q;
    uint32_t phi;
};
constexpr BoundaryCase boundaryCases[] = {
    {0x40dc0ea8u, 0x3f7d961bu}, {0x4935259du, 0x3f7d4e53u}, // sse2, above
    {0x460acab5u, 0x4008001eu}, {0x3e7003a1u, 0xc0382468u}, // sse2, below
    {0x44c98334u, 0xbf79a911u}, {0x42b64ec5u, 0x3f815197u}, // avx2, above
    {0x47a3ba6du, 0x403f78a9u}, {0x4204f737u, 0x400fdd13u}, // avx2, below
    {0x46633ebdu, 0xbf7fa500u}, {0x4826252eu, 0xbf4ed205u}, // avx512, above
    {0x44b68e75u, 0x400c07adu}, {0x3d911b81u, 0x401eff79u}, // avx512, below
};

TEST(GuardedPolar, StoresTheDefinedTermsWhereTheVectorLibraryCrossesARoundingBoundary) {
    std::vector<float> q;
    std::vector<float> phi;
    for (const BoundaryCase& c : boundaryCases) {
        q.push_back(floatOfBits(c.q));
        phi.push_back(floatOfBits(c.phi));
    }
    const std::size_t count = q.size();
    every_set::forEachSupportedSet([&](InstructionSet set) {
        const vector_rows::SincosRow sincos = every_set::PerSet<vector_rows::SincosRow>{
            nullptr, vector_rows::sincosSse2, vector_rows::sincosAvx2, vector_rows::sincosAvx512}[set];
        if (sincos == nullptr) {
            return; // the defined path for every value
        }
        // The table still does its work on this set: unguarded, some products land on the
        // wrong side of a boundary from below and some from above, 2 ulps or more away.
        std::vector<double> cosine(count);
        std::vector<double> sine(count);
        sincos(phi.data(), cosine.data(), sine.data(), count);
        int below = 0;
        int above = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const double m = static_cast<double>(q[j]);
            const double terms[][2] = {{m * cosine[j], static_cast<double>(definedCosineTerm(q[j], phi[j]))},
                                       {m * -sine[j], static_cast<double>(definedSineTerm(q[j], phi[j]))}};
            for (const auto& term : terms) {
                const long long distance = fromFloatBoundary(term[0]);
                if (static_cast<float>(term[0]) != static_cast<float>(term[1]) && std::llabs(distance) >= 2) {
                    ++(distance < 0 ? below : above);
                }
            }
        }
        EXPECT_GE(below, 1) << "no case crosses a boundary from below on this set";
        EXPECT_GE(above, 1) << "no case crosses a boundary from above on this set";

        std::vector<float> re(count);
        std::vector<float> negIm(count);
        guardedPolar(q.data(), phi.data(), re.data(), negIm.data(), count, set);
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_EQ(bitsOf(re[j]), bitsOf(definedCosineTerm(q[j], phi[j]))) << "q " << q[j] << " cos(" << phi[j] << ")";
            EXPECT_EQ(bitsOf(negIm[j]), bitsOf(definedSineTerm(q[j], phi[j]))) << "q " << q[j] << " -sin(" << phi[j] << ")";
        }
    });
}

TEST(ExactMagnitudes, StoreTheDefinedMagnitudeOnEveryEdgeAndAtRandom) {
    std::vector<float> re;
    std::vector<float> im;
    allPairs(atan2Edges, re, im);
    const std::vector<float> randomRe = randomFloats(100000, 21u);
    const std::vector<float> randomIm = randomFloats(100000, 22u);
    re.insert(re.end(), randomRe.begin(), randomRe.end());
    im.insert(im.end(), randomIm.begin(), randomIm.end());

    every_set::forEachSupportedSet(vector_rows::guardedKernels, [&](InstructionSet set) {
        for (const std::size_t length : rowLengths(re.size())) {
            std::vector<float> magnitude(length + 1, 123.0f);
            exactMagnitudes(re.data(), im.data(), magnitude.data(), length, set);
            for (std::size_t j = 0; j < length; ++j) {
                const float expected = definedMagnitude(re[j], im[j]);
                // With a NaN among the inputs the sum's operands may be taken in either order,
                // so which NaN comes through (its sign and payload) is not fixed; the spectra
                // of real samples never hold a NaN.
                if (std::isnan(expected)) {
                    ASSERT_TRUE(std::isnan(magnitude[j])) << "|(" << re[j] << ", " << im[j] << ")|";
                    continue;
                }
                ASSERT_EQ(bitsOf(magnitude[j]), bitsOf(expected)) << "|(" << re[j] << ", " << im[j] << ")|";
            }
            EXPECT_EQ(magnitude[length], 123.0f) << "wrote past the row";
        }
    });
}

TEST(RoundsClearOfFloatBoundary, RejectsValuesNearHalfwayAndOutsideTheNormalRange) {
    const double halfway = 1.0 + std::ldexp(1.0, -24); // between the floats 1 and 1 + 2^-23
    struct Case {
        const char* name;
        double value;
        bool clear;
    };
    const Case cases[] = {
        {"a float itself", 1.0, true},
        {"just below a power of two", std::nextafter(2.0, 0.0), true},
        {"exactly halfway", halfway, false},
        {"guardUlps above halfway", halfway + static_cast<double>(guardUlps) * std::ldexp(1.0, -52), false},
        {"one ulp beyond the guard", halfway + static_cast<double>(guardUlps + 1) * std::ldexp(1.0, -52), true},
        {"guardUlps below halfway", halfway - static_cast<double>(guardUlps) * std::ldexp(1.0, -52), false},
        {"zero", 0.0, false},
        {"negative zero", -0.0, false},
        {"a float subnormal", 1e-40, false},
        {"the smallest float normal", static_cast<double>(smallestNormal), false},
        {"pi", 3.14159265358979323846, true},
        {"minus pi", -3.14159265358979323846, true},
        {"beyond the float range", 1e39, false},
        {"infinity", std::numeric_limits<double>::infinity(), false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundsClearOfFloatBoundary(c.value), c.clear) << c.name;
    }
}

} // namespace
