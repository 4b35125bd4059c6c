// Checks the guarded phase kernel on random pairs (10^8 by default) on every instruction set
// this processor has: float(atan2(double(im), double(re))) bit for bit against libm. The pairs
// mix the kinds a spectrum has and the hard ones: both parts of one scale (as in real spectra),
// any finite floats, nearly equal magnitudes, and one part far smaller than the other (near the
// axes and near +-pi). Reports the fallbacks and how far the vector library's atan2 lies from
// libm's, in ulp of libm's result.
// usage: atan2_check [PAIRS] [THREADS]   (exit status 1 on a mismatch)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "numeric/guarded_math.h"
#include "numeric/instruction_set.h"
#include "numeric/vector_rows.h"

#include "check_support.h"

using namespace hushband;

namespace {

constexpr std::size_t chunk = 1u << 14;

uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Uniform in [-1, 1), 24 random bits.
double unitValue(uint64_t bits) { return static_cast<double>(static_cast<int64_t>(bits >> 40) - (1 << 23)) / (1 << 23); }

void makePair(uint64_t& state, float& im, float& re) {
    const uint64_t a = nextRandom(state);
    const uint64_t b = nextRandom(state);
    switch (a & 3u) {
    case 0: { // one scale, as in a spectrum
        const int scale = static_cast<int>((b >> 8) % 30) - 10;
        im = static_cast<float>(std::ldexp(unitValue(a), scale));
        re = static_cast<float>(std::ldexp(unitValue(b), scale));
        break;
    }
    case 1: { // any finite floats
        uint32_t x = static_cast<uint32_t>(a >> 32);
        uint32_t y = static_cast<uint32_t>(b >> 32);
        // An all-ones exponent (infinity, NaN) loses its lowest bit: the largest finite binade.
        if (((x >> 23) & 0xffu) == 0xffu) x &= ~(1u << 23);
        if (((y >> 23) & 0xffu) == 0xffu) y &= ~(1u << 23);
        std::memcpy(&im, &x, sizeof im);
        std::memcpy(&re, &y, sizeof re);
        break;
    }
    case 2: { // nearly equal magnitudes, any signs
        re = static_cast<float>(unitValue(b) * 1000.0);
        const float nudge = std::nextafter(re, (b & 1u) != 0 ? INFINITY : -INFINITY);
        const float base = (a & 64u) != 0 ? nudge : re;
        im = (a & 128u) != 0 ? -base : base;
        break;
    }
    default: { // one part far smaller: near the axes and near +-pi
        const int gap = static_cast<int>((b >> 8) % 60) + 10;
        const double big = unitValue(b) * 100.0;
        const double small = std::ldexp(unitValue(a), -gap) * 100.0;
        const bool smallIm = (a & 64u) != 0;
        im = static_cast<float>(smallIm ? small : big);
        re = static_cast<float>(smallIm ? big : small);
        break;
    }
    }
}

using Atan2Row = void (*)(const float*, const float*, double*, std::size_t);

Atan2Row atan2RowFor(InstructionSet set) {
    return rowFor<Atan2Row>(set, vector_rows::atan2Sse2, vector_rows::atan2Avx2, vector_rows::atan2Avx512);
}

struct Tally {
    uint64_t values = 0;
    uint64_t mismatches = 0;
    uint64_t fallbacks = 0;
    double worstUlp = 0.0;
    float worstIm = 0.0f;
    float worstRe = 0.0f;
};

void checkPairs(uint64_t seed, uint64_t pairs, const std::vector<InstructionSet>& sets, std::vector<Tally>& tallies,
                std::mutex& lock) {
    std::vector<Tally> local(sets.size());
    std::vector<float> im(chunk), re(chunk), phase(chunk), expected(chunk);
    std::vector<double> libm(chunk), vec(chunk);
    uint64_t state = seed;
    for (uint64_t done = 0; done < pairs; done += chunk) {
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(chunk, pairs - done));
        for (std::size_t k = 0; k < count; ++k) {
            makePair(state, im[k], re[k]);
            libm[k] = std::atan2(static_cast<double>(im[k]), static_cast<double>(re[k]));
            expected[k] = static_cast<float>(libm[k]);
        }
        for (std::size_t s = 0; s < sets.size(); ++s) {
            Tally& t = local[s];
            t.fallbacks += guardedAtan2(im.data(), re.data(), phase.data(), count, sets[s]);
            t.values += count;
            for (std::size_t k = 0; k < count; ++k) {
                if (bitsOf(phase[k]) != bitsOf(expected[k])) {
                    ++t.mismatches;
                    if (t.mismatches <= 5) {
                        std::printf("MISMATCH %s atan2(%.9g, %.9g): %.9g, libm %.9g\n", instructionSetName(sets[s]),
                                    static_cast<double>(im[k]), static_cast<double>(re[k]),
                                    static_cast<double>(phase[k]), static_cast<double>(expected[k]));
                    }
                }
            }
            atan2RowFor(sets[s])(im.data(), re.data(), vec.data(), count);
            for (std::size_t k = 0; k < count; ++k) {
                const double distance = ulpDistance(vec[k], libm[k]);
                if (distance > t.worstUlp) {
                    t.worstUlp = distance;
                    t.worstIm = im[k];
                    t.worstRe = re[k];
                }
            }
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        tallies[s].values += local[s].values;
        tallies[s].mismatches += local[s].mismatches;
        tallies[s].fallbacks += local[s].fallbacks;
        if (local[s].worstUlp > tallies[s].worstUlp) {
            tallies[s].worstUlp = local[s].worstUlp;
            tallies[s].worstIm = local[s].worstIm;
            tallies[s].worstRe = local[s].worstRe;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t pairs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2])))
                                      : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<InstructionSet> sets = vectorInstructionSets();
    std::vector<Tally> tallies(sets.size());
    std::mutex lock;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        const uint64_t share = pairs / threads + (w < pairs % threads ? 1 : 0);
        workers.emplace_back(checkPairs, 0x5eed0000ull + w, share, std::cref(sets), std::ref(tallies), std::ref(lock));
    }
    for (std::thread& worker : workers) worker.join();

    bool allSame = true;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Tally& t = tallies[s];
        allSame = allSame && t.mismatches == 0;
        std::printf("%-7s pairs %llu: mismatches %llu, fallbacks %llu (rate %.3g), vector vs libm at most %.3g ulp "
                    "(atan2(%.9g, %.9g))\n",
                    instructionSetName(sets[s]), static_cast<unsigned long long>(t.values),
                    static_cast<unsigned long long>(t.mismatches), static_cast<unsigned long long>(t.fallbacks),
                    static_cast<double>(t.fallbacks) / static_cast<double>(t.values), t.worstUlp,
                    static_cast<double>(t.worstIm), static_cast<double>(t.worstRe));
    }
    return allSame ? 0 : 1;
}
