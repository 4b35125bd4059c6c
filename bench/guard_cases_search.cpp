// Searches for resynthesis inputs on which the vector library, unguarded, stores another float
// than libm: phases whose vector cos or sin differs from libm's, each with a magnitude q that
// puts q * cos (or q * -sin) from libm and from the vector library on the two sides of a float
// rounding boundary. Prints, per instruction set, cases with the vector product below the
// boundary and cases with it above, at least 2 of its ulps away, as rows of the table of
// tests/numeric/guarded_math_test.cpp. Such inputs show that the guard is needed on either side
// of the boundary and that a guard of 1 ulp is too narrow. Takes a few minutes.
// usage: guard_cases_search [CASES_PER_SIDE]   (run once; the table is kept in the tests)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "numeric/instruction_set.h"
#include "numeric/vector_rows.h"

#include "check_support.h"

using namespace hushband;

namespace {

using SincosRow = void (*)(const float*, double*, double*, std::size_t);

uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

struct Found {
    int below = 0;
    int above = 0;
};

// Looks for a magnitude q in [2^exponent, 2^(exponent + 1)) whose product with the vector
// factor and with libm's factor round to different floats, the vector product at least 2 ulp
// from the boundary. Returns true and sets q and the distance when it finds one.
bool findMagnitude(double vectorFactor, double libmFactor, int exponent, float& q, long long& distance) {
    for (uint32_t mantissa = 0; mantissa < (1u << 23); ++mantissa) {
        const float candidate = floatOfBits(static_cast<uint32_t>(exponent + 127) << 23 | mantissa);
        const double m = static_cast<double>(candidate);
        const double vectorProduct = m * vectorFactor;
        const double libmProduct = m * libmFactor;
        if (static_cast<float>(vectorProduct) == static_cast<float>(libmProduct)) continue;
        const long long d = fromFloatBoundary(vectorProduct);
        if (d >= 2 || d <= -2) {
            q = candidate;
            distance = d;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    uint64_t state = 20240917;
    for (const InstructionSet set : vectorInstructionSets()) {
        const SincosRow row = rowFor<SincosRow>(set, vector_rows::sincosSse2, vector_rows::sincosAvx2,
                                                vector_rows::sincosAvx512);
        Found found;
        constexpr std::size_t batch = 4096;
        std::vector<float> phi(batch);
        std::vector<double> cosine(batch), sine(batch);
        for (int round = 0; round < 1000 && (found.below < wanted || found.above < wanted); ++round) {
            for (float& p : phi) {
                p = static_cast<float>((static_cast<double>(nextRandom(state) >> 11) / 9007199254740992.0 * 2.0 - 1.0) *
                                       3.14159265358979);
            }
            row(phi.data(), cosine.data(), sine.data(), batch);
            for (std::size_t k = 0; k < batch && (found.below < wanted || found.above < wanted); ++k) {
                const double phase = static_cast<double>(phi[k]);
                const double terms[2][2] = {{cosine[k], std::cos(phase)}, {-sine[k], -std::sin(phase)}};
                for (int term = 0; term < 2; ++term) {
                    if (ulpDistance(terms[term][0], terms[term][1]) < 0.9) continue;
                    const int exponent = static_cast<int>(nextRandom(state) % 24) - 4;
                    float q = 0.0f;
                    long long d = 0;
                    if (!findMagnitude(terms[term][0], terms[term][1], exponent, q, d)) continue;
                    int& side = d < 0 ? found.below : found.above;
                    if (side >= wanted) continue;
                    ++side;
                    std::printf("    {0x%08xu, 0x%08xu}, // %s, %s term: vector product %lld ulp %s the boundary\n",
                                bitsOf(q), bitsOf(phi[k]), instructionSetName(set), term == 0 ? "cosine" : "sine",
                                d < 0 ? -d : d, d < 0 ? "below" : "above");
                    std::fflush(stdout);
                }
            }
        }
        if (found.below < wanted || found.above < wanted) {
            std::printf("// %s: only %d below and %d above\n", instructionSetName(set), found.below, found.above);
        }
    }
    return 0;
}
