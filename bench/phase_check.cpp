// Checks the guarded resynthesis kernel on EVERY float phase from -pi to pi (up to float(pi),
// the largest phase the analysis stores), on every instruction set this processor has:
//   re = float(q * cos(phase)), negIm = float(q * -sin(phase)), q = 1 and a pseudo-random q,
// bit for bit against libm. It also reports how far the vector library's cos and sin lie from
// libm's (in ulp of libm's result) and how many values the guard sent to the defined path.
// usage: phase_check [THREADS]   (prints one line per instruction set; exit status 1 on a mismatch)
#include <algorithm>
#include <atomic>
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

// Non-negative float bit patterns increase with value, so 0 through piBits reaches every
// non-negative float up to float(pi), subnormals included.
constexpr uint32_t piBits = 0x40490fdbu; // float(pi), just above pi
// Floats per batch: chunk / 2 bit patterns, each with both signs.
constexpr std::size_t chunk = 1u << 14;

// A float magnitude from the phase's bits: spread over many binades, either sign.
float magnitudeFor(uint32_t bits) {
    // The 64-bit multiply and the xor-shifts mix the bits; -phase has its sign bit set, so it gets
    // a different q than +phase.
    uint64_t x = bits * 0x9e3779b97f4a7c15ull;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 32;
    // The mantissa is 1 + (20 bits) / 2^20, in [1, 2), and the exponent (x >> 20) % 40 - 20 is in
    // [-20, 19]. For example, low bits 0x80000 with (x >> 20) % 40 = 20 give 1.5 * 2^0 = 1.5,
    // negated if the top bit is set.
    const double scale = std::ldexp(1.0 + static_cast<double>(x & 0xfffff) / 1048576.0, static_cast<int>((x >> 20) % 40) - 20);
    return static_cast<float>((x >> 63) != 0 ? -scale : scale);
}

using SincosRow = void (*)(const float*, double*, double*, std::size_t);

SincosRow sincosRowFor(InstructionSet set) {
    return rowFor<SincosRow>(set, vector_rows::sincosSse2, vector_rows::sincosAvx2, vector_rows::sincosAvx512);
}

struct Tally {
    uint64_t values = 0;
    uint64_t mismatches = 0;
    uint64_t fallbacks = 0;
    double worstCosUlp = 0.0;
    double worstSinUlp = 0.0;
    float worstCosPhase = 0.0f;
    float worstSinPhase = 0.0f;
};

// Checks the bit patterns in [firstBits, endBits) into local tallies and takes the lock once, at
// the end, to merge them.
void checkRange(uint32_t firstBits, uint32_t endBits, const std::vector<InstructionSet>& sets, std::vector<Tally>& tallies,
                std::mutex& lock) {
    std::vector<Tally> local(sets.size());
    // unit is the all-ones magnitude of the first pass.
    std::vector<float> phi(chunk), unit(chunk, 1.0f), q(chunk), re(chunk), negIm(chunk);
    std::vector<float> expectRe1(chunk), expectIm1(chunk), expectRe2(chunk), expectIm2(chunk);
    std::vector<double> libmCos(chunk), libmSin(chunk), vecCos(chunk), vecSin(chunk);
    // Each step takes chunk / 2 phase patterns, each with both signs.
    for (uint64_t start = firstBits; start < endBits; start += chunk / 2) {
        // The last step may be short: half is whatever remains below endBits, at most 8192.
        const std::size_t half = static_cast<std::size_t>(std::min<uint64_t>(chunk / 2, endBits - start));
        const std::size_t count = 2 * half;
        for (std::size_t k = 0; k < half; ++k) {
            const uint32_t bits = static_cast<uint32_t>(start + k);
            // Even slots hold +x and odd slots -x; bits 0 thus checks both +0 and -0.
            phi[2 * k] = floatOfBits(bits);
            phi[2 * k + 1] = -floatOfBits(bits);
        }
        for (std::size_t k = 0; k < count; ++k) {
            const double phase = static_cast<double>(phi[k]);
            libmCos[k] = std::cos(phase);
            libmSin[k] = std::sin(phase);
            q[k] = magnitudeFor(bitsOf(phi[k]));
            // The expected floats are the double product of the magnitude with libm's cos or -sin,
            // rounded once to float.
            expectRe1[k] = static_cast<float>(1.0 * libmCos[k]);
            expectIm1[k] = static_cast<float>(1.0 * -libmSin[k]);
            expectRe2[k] = static_cast<float>(static_cast<double>(q[k]) * libmCos[k]);
            expectIm2[k] = static_cast<float>(static_cast<double>(q[k]) * -libmSin[k]);
        }
        for (std::size_t s = 0; s < sets.size(); ++s) {
            Tally& t = local[s];
            for (int pass = 0; pass < 2; ++pass) {
                const std::vector<float>& magnitude = pass == 0 ? unit : q;
                const std::vector<float>& wantRe = pass == 0 ? expectRe1 : expectRe2;
                const std::vector<float>& wantIm = pass == 0 ? expectIm1 : expectIm2;
                // The fallbacks of both passes are summed, and values also counts both passes, so
                // the printed rate is per phase and magnitude pair.
                t.fallbacks += guardedPolar(magnitude.data(), phi.data(), re.data(), negIm.data(), count, sets[s]);
                for (std::size_t k = 0; k < count; ++k) {
                    // A value counts once if either output differs; only the first five per set in
                    // each thread are printed, since the count is thread-local.
                    if (bitsOf(re[k]) != bitsOf(wantRe[k]) || bitsOf(negIm[k]) != bitsOf(wantIm[k])) {
                        ++t.mismatches;
                        if (t.mismatches <= 5) {
                            std::printf("MISMATCH %s phase %.9g q %.9g: %.9g %.9g, libm %.9g %.9g\n",
                                        instructionSetName(sets[s]), static_cast<double>(phi[k]),
                                        static_cast<double>(magnitude[k]), static_cast<double>(re[k]),
                                        static_cast<double>(negIm[k]), static_cast<double>(wantRe[k]),
                                        static_cast<double>(wantIm[k]));
                        }
                    }
                }
                // Each phase is counted once per pass, so main halves this when it prints the
                // number of phases.
                t.values += count;
            }
            const SincosRow row = sincosRowFor(sets[s]);
            if (row == nullptr) continue;
            // The unguarded vector cos and sin on the same phases, measured in ulp of libm's
            // result.
            row(phi.data(), vecCos.data(), vecSin.data(), count);
            for (std::size_t k = 0; k < count; ++k) {
                const double cosUlp = ulpDistance(vecCos[k], libmCos[k]);
                const double sinUlp = ulpDistance(vecSin[k], libmSin[k]);
                // Strict > keeps the first phase that reaches the largest distance in this range.
                if (cosUlp > t.worstCosUlp) {
                    t.worstCosUlp = cosUlp;
                    t.worstCosPhase = phi[k];
                }
                if (sinUlp > t.worstSinUlp) {
                    t.worstSinUlp = sinUlp;
                    t.worstSinPhase = phi[k];
                }
            }
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        Tally& t = tallies[s];
        const Tally& l = local[s];
        t.values += l.values;
        t.mismatches += l.mismatches;
        t.fallbacks += l.fallbacks;
        // The merge uses the same strict >, so each worst distance keeps the phase that produced
        // it.
        if (l.worstCosUlp > t.worstCosUlp) {
            t.worstCosUlp = l.worstCosUlp;
            t.worstCosPhase = l.worstCosPhase;
        }
        if (l.worstSinUlp > t.worstSinUlp) {
            t.worstSinUlp = l.worstSinUlp;
            t.worstSinPhase = l.worstSinPhase;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Falls back to 1 thread when hardware_concurrency reports 0.
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1])))
                                      : std::max(1u, std::thread::hardware_concurrency());
    const std::vector<InstructionSet> sets = vectorInstructionSets();
    std::vector<Tally> tallies(sets.size());
    std::mutex lock;
    // Phase bits 0 .. piBits, each with both signs: +-0 up to +-float(pi).
    const uint64_t end = uint64_t{piBits} + 1;
    std::vector<std::thread> workers;
    // Rounded up so that threads * share covers end: with end = 1078530012 and 8 threads, share is
    // 134816252, and min clips the last range.
    const uint64_t share = (end + threads - 1) / threads;
    for (unsigned w = 0; w < threads; ++w) {
        // w * share is computed in 64 bits; a thread whose start reaches end gets an empty range
        // and merges zero tallies.
        const uint64_t first = std::min<uint64_t>(end, w * share);
        const uint64_t last = std::min<uint64_t>(end, first + share);
        // Both bounds are at most piBits + 1, so they fit in uint32_t.
        workers.emplace_back(checkRange, static_cast<uint32_t>(first), static_cast<uint32_t>(last), std::cref(sets),
                             std::ref(tallies), std::ref(lock));
    }
    for (std::thread& worker : workers) worker.join();

    bool allSame = true;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Tally& t = tallies[s];
        // The exit status is 1 if any instruction set had a mismatch.
        allSame = allSame && t.mismatches == 0;
        std::printf("%-7s phases %llu (each with 2 magnitudes): mismatches %llu, fallbacks %llu (rate %.3g), "
                    "vector vs libm at most %.3g ulp for cos (phase %.9g), %.3g ulp for sin (phase %.9g)\n",
                    instructionSetName(sets[s]), static_cast<unsigned long long>(t.values / 2),
                    static_cast<unsigned long long>(t.mismatches), static_cast<unsigned long long>(t.fallbacks),
                    static_cast<double>(t.fallbacks) / static_cast<double>(t.values), t.worstCosUlp,
                    static_cast<double>(t.worstCosPhase), t.worstSinUlp, static_cast<double>(t.worstSinPhase));
    }
    return allSame ? 0 : 1;
}
