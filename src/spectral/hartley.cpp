#include "spectral/hartley.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace hushband {

namespace {

// cosSeeds[k] and sinSeeds[k] are the floats nearest to cos and sin of pi / 2^(k+1),
// k = 0 .. 15; entries 16 .. 19 are unused and 0. A stage whose groups span k4 = 2^(s+2)
// points takes its twiddle step, the angle 2 pi / k4, from entry s. A transform of 2^m
// points reads entries 2 .. m - 2, which bounds it at 2^17 points.
constexpr int32_t seedCount = 20;
constexpr float cosSeeds[seedCount] = {
    0x0p+0f,         0x1.6a09e6p-1f, 0x1.d906bcp-1f, 0x1.f6297cp-1f, 0x1.fd88dap-1f,
    0x1.ff621ep-1f,  0x1.ffd886p-1f, 0x1.fff622p-1f, 0x1.fffd88p-1f, 0x1.ffff62p-1f,
    0x1.ffffd8p-1f,  0x1.fffff6p-1f, 0x1.fffffep-1f, 0x1p+0f,        0x1p+0f,
    0x1p+0f,         0x0p+0f,        0x0p+0f,        0x0p+0f,        0x0p+0f,
};
constexpr float sinSeeds[seedCount] = {
    0x1p+0f,         0x1.6a09e6p-1f,  0x1.87de2ap-2f,  0x1.8f8b84p-3f,  0x1.917a6cp-4f,
    0x1.91f66p-5f,   0x1.92156p-6f,   0x1.921d2p-7f,   0x1.921f1p-8f,   0x1.921f8cp-9f,
    0x1.921faap-10f, 0x1.921fb2p-11f, 0x1.921fb4p-12f, 0x1.921fb6p-13f, 0x1.921fb6p-14f,
    0x1.921fb6p-15f, 0x0p+0f,         0x0p+0f,         0x0p+0f,         0x0p+0f,
};

// The float nearest to sqrt(2), 1.41421354, used by the pi/4 butterflies.
constexpr float sqrt2 = 0x1.6a09e6p+0f;

constexpr int32_t minLength = 4;
constexpr int32_t maxLength = 131072;

// Every helper below evaluates its expression in double and stores the result as float
// once; the transform's output is defined by exactly these rounding points.

inline float addF(float a, float b) { return static_cast<float>(static_cast<double>(a) + static_cast<double>(b)); }

inline float subF(float a, float b) { return static_cast<float>(static_cast<double>(a) - static_cast<double>(b)); }

inline float mulF(float a, float b) { return static_cast<float>(static_cast<double>(a) * static_cast<double>(b)); }

// a*b + c*d, evaluated in double, stored as float.
inline float sumOfProductsF(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                              static_cast<double>(c) * static_cast<double>(d));
}

// a*b - c*d, evaluated in double, stored as float.
inline float differenceOfProductsF(float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) -
                              static_cast<double>(c) * static_cast<double>(d));
}

bool isSupportedLength(int32_t n) { return n >= minLength && n <= maxLength && (n & (n - 1)) == 0; }

int32_t log2Of(int32_t n) {
    int32_t m = 0;
    while ((int32_t{1} << m) < n) {
        ++m;
    }
    return m;
}

// The pairs (i, r), i < r, that the bit-reversal permutation swaps, found by advancing a
// bit-reversed counter r with i.
std::vector<int32_t> bitReversalSwaps(int32_t n) {
    std::vector<int32_t> swaps;
    int32_t r = 0;
    for (int32_t i = 1; i < n; ++i) {
        int32_t b = n / 2;
        while (true) {
            r ^= b;
            if ((r & b) != 0) {
                break;
            }
            b /= 2;
        }
        if (i < r) {
            swaps.push_back(i);
            swaps.push_back(r);
        }
    }
    return swaps;
}

// First pass for even log2 n: 4-point Hartley transforms of consecutive groups.
void firstPassRadix4(float* x, int32_t n) {
    for (int32_t g = 0; g < n; g += 4) {
        float* a = x + g;
        const float f0 = addF(a[0], a[1]);
        const float f1 = subF(a[0], a[1]);
        const float f2 = addF(a[2], a[3]);
        const float f3 = subF(a[2], a[3]);
        a[0] = addF(f0, f2);
        a[1] = addF(f1, f3);
        a[2] = subF(f0, f2);
        a[3] = subF(f1, f3);
    }
}

// First pass for odd log2 n: 8-point Hartley transforms of consecutive groups.
void firstPassRadix8(float* x, int32_t n) {
    for (int32_t g = 0; g < n; g += 8) {
        float* a = x + g;
        const float u1 = addF(a[0], a[1]);
        const float w1 = subF(a[0], a[1]);
        const float u2 = addF(a[2], a[3]);
        const float w2 = subF(a[2], a[3]);
        const float u3 = addF(a[4], a[5]);
        const float w3 = subF(a[4], a[5]);
        const float u4 = addF(a[6], a[7]);
        const float w4 = subF(a[6], a[7]);
        const float f0 = addF(u1, u2);
        const float f1 = subF(u1, u2);
        const float g0 = addF(w1, w2);
        const float g1 = subF(w1, w2);
        const float f2 = addF(u3, u4);
        const float f3 = subF(u3, u4);
        const float g2 = mulF(sqrt2, w3);
        const float g3 = mulF(sqrt2, w4);
        a[0] = addF(f0, f2);
        a[1] = addF(g0, g2);
        a[2] = addF(f1, f3);
        a[3] = addF(g1, g3);
        a[4] = subF(f0, f2);
        a[5] = subF(g0, g2);
        a[6] = subF(f1, f3);
        a[7] = subF(g1, g3);
    }
}

// The two butterflies of a group that need no twiddle: at p (angle 0) and at q = p + kx
// (angle pi/4, the sqrt(2) butterfly).
void untwiddledButterflies(float* x, int32_t n, int32_t k1, int32_t k4) {
    const int32_t k2 = 2 * k1;
    const int32_t k3 = 3 * k1;
    const int32_t kx = k1 / 2;
    for (int32_t g = 0; g < n; g += k4) {
        float* p = x + g;
        const float f1 = subF(p[0], p[k1]);
        const float f0 = addF(p[0], p[k1]);
        const float f3 = subF(p[k2], p[k3]);
        const float f2 = addF(p[k2], p[k3]);
        p[k2] = subF(f0, f2);
        p[0] = addF(f0, f2);
        p[k3] = subF(f1, f3);
        p[k1] = addF(f1, f3);

        float* q = x + g + kx;
        const float g1 = subF(q[0], q[k1]);
        const float g0 = addF(q[0], q[k1]);
        const float g3 = mulF(sqrt2, q[k3]);
        const float g2 = mulF(sqrt2, q[k2]);
        q[k2] = subF(g0, g2);
        q[0] = addF(g0, g2);
        q[k3] = subF(g1, g3);
        q[k1] = addF(g1, g3);
    }
}

// The butterflies of steps i = 1 .. kx - 1 in every group: for step i they join offsets
// p = g + i and q = g + k1 - i with the step's twiddles. Butterflies of different steps or
// groups touch disjoint elements, so the sweep order does not change the result.
void twiddledButterflies(float* x, int32_t n, const hartley_detail::StageTable& st) {
    const int32_t k1 = int32_t{1} << st.s;
    const int32_t k2 = 2 * k1;
    const int32_t k3 = 3 * k1;
    const int32_t k4 = 4 * k1;
    const int32_t kx = k1 / 2;
    for (int32_t g = 0; g < n; g += k4) {
        for (int32_t i = 1; i < kx; ++i) {
            const float c1 = st.c1[i - 1];
            const float s1 = st.s1[i - 1];
            const float c2 = st.c2[i - 1];
            const float s2 = st.s2[i - 1];
            float* p = x + g + i;
            float* q = x + g + k1 - i;

            float b = differenceOfProductsF(s2, p[k1], c2, q[k1]);
            float a = sumOfProductsF(c2, p[k1], s2, q[k1]);
            const float f1 = subF(p[0], a);
            const float f0 = addF(p[0], a);
            const float g1 = subF(q[0], b);
            const float g0 = addF(q[0], b);

            b = differenceOfProductsF(s2, p[k3], c2, q[k3]);
            a = sumOfProductsF(c2, p[k3], s2, q[k3]);
            const float f3 = subF(p[k2], a);
            const float f2 = addF(p[k2], a);
            const float g3 = subF(q[k2], b);
            const float g2 = addF(q[k2], b);

            b = differenceOfProductsF(s1, f2, c1, g3);
            a = sumOfProductsF(c1, f2, s1, g3);
            p[k2] = subF(f0, a);
            p[0] = addF(f0, a);
            q[k3] = subF(g1, b);
            q[k1] = addF(g1, b);

            b = differenceOfProductsF(c1, g2, s1, f3);
            a = sumOfProductsF(s1, g2, c1, f3);
            q[k2] = subF(g0, a);
            q[0] = addF(g0, a);
            p[k3] = subF(f1, b);
            p[k1] = addF(f1, b);
        }
    }
}

// One radix-4 stage on groups of k4 = 4 * 2^s points: the two untwiddled butterflies of
// each group, then the twiddled ones.
void radix4Stage(float* x, int32_t n, const hartley_detail::StageTable& st) {
    const int32_t k1 = int32_t{1} << st.s;
    untwiddledButterflies(x, n, k1, 4 * k1);
    twiddledButterflies(x, n, st);
}

}  // namespace

namespace hartley_detail {

void bitReverse(const TransformTables& t, float* x) {
    constexpr int32_t tileBits = 4;
    constexpr int32_t side = 1 << tileBits;
    if (t.log2n < 2 * tileBits) {
        for (int32_t k = 0; k < t.swapCount; ++k) {
            std::swap(x[t.swaps[2 * k]], x[t.swaps[2 * k + 1]]);
        }
        return;
    }
    // Index bits (a, b, c) of tileBits, middleBits and tileBits go to (rev c, rev b, rev a):
    // the tile of rows a and columns c at middle bits b trades places with the tile at rev b,
    // each transposed with both coordinates reversed. Rows are read and written whole; single
    // swaps, whose partners lie up to n / 2 apart, keep evicting each other from the cache.
    constexpr int32_t reversed[side] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const int32_t middleBits = t.log2n - 2 * tileBits;
    const int32_t rowStride = int32_t{1} << (t.log2n - tileBits);
    float tile[side][side];
    float partner[side][side];
    const int32_t tiles = int32_t{1} << middleBits;
    int32_t rb = 0;  // the bit reverse of b, advanced with it
    for (int32_t b = 0; b < tiles; ++b) {
        if (b > 0) {
            int32_t bit = tiles / 2;
            while ((rb & bit) != 0) {
                rb ^= bit;
                bit /= 2;
            }
            rb |= bit;
        }
        if (rb < b) {
            continue;
        }
        float* here = x + (b << tileBits);
        float* there = x + (rb << tileBits);
        for (int32_t a = 0; a < side; ++a) {
            std::copy(here + a * rowStride, here + a * rowStride + side, tile[a]);
            std::copy(there + a * rowStride, there + a * rowStride + side, partner[a]);
        }
        for (int32_t u = 0; u < side; ++u) {
            for (int32_t v = 0; v < side; ++v) {
                there[u * rowStride + v] = tile[reversed[v]][reversed[u]];
                here[u * rowStride + v] = partner[reversed[v]][reversed[u]];
            }
        }
    }
}

namespace {

void portableTransform(const TransformTables& t, float* data) {
    bitReverse(t, data);
    if (t.log2n % 2 == 0) {
        firstPassRadix4(data, t.n);
    } else {
        firstPassRadix8(data, t.n);
    }
    for (int32_t k = 0; k < t.stageCount; ++k) {
        radix4Stage(data, t.n, t.stages[k]);
    }
}

// The definition: zero-extend, then transform in place.
void portableTransformZeroExtended(const TransformTables& t, const float* samples, int32_t count, float* data) {
    std::fill(data + count, data + t.n, 0.0f);
    std::copy(samples, samples + count, data);
    portableTransform(t, data);
}

// H[k] = Re X[k] - Im X[k] and H[n-k] = Re X[k] + Im X[k]: half their sum is Re X[k], half their
// difference -Im X[k].
void portableFold(int32_t n, float* data) {
    const double half = static_cast<double>(0.5f);
    for (int32_t i = 1; i < n / 2; ++i) {
        const int32_t j = n - i;
        const float a = data[i];
        const float b = data[j];
        data[j] = static_cast<float>((static_cast<double>(a) - static_cast<double>(b)) * half);
        data[i] = static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) * half);
    }
}

// Rebuilds the Hartley spectrum without the factor 0.5; the transform then yields n times the
// signal.
void portableUnfold(int32_t n, float* data) {
    for (int32_t i = 1; i < n / 2; ++i) {
        const int32_t j = n - i;
        const float a = data[i];
        const float b = data[j];
        data[j] = subF(a, b);
        data[i] = addF(a, b);
    }
}

std::size_t portableScale(const float* in, double factor, float* out, std::size_t count) {
    for (std::size_t t = 0; t < count; ++t) out[t] = static_cast<float>(static_cast<double>(in[t]) * factor);
    return count;
}

} // namespace

const HartleyKernels hartleyKernelsPortable = {InstructionSet::Portable, &portableTransform,
                                               &portableTransformZeroExtended, &portableFold, &portableUnfold,
                                               &portableScale};

const HartleyKernels& hartleyKernels(InstructionSet set) {
#if defined(__x86_64__)
    return *pickForSet(set, &hartleyKernelsPortable, &hartleyKernelsSse2, &hartleyKernelsAvx2,
                       &hartleyKernelsAvx512);
#else
    (void)set;
    return hartleyKernelsPortable;
#endif
}

} // namespace hartley_detail

HartleyPlan::HartleyPlan(int32_t n, InstructionSet set) : n_(n), log2n_(0), set_(InstructionSet::Portable),
                                                            kernels_(nullptr), tables_{} {
    assert(isSupportedLength(n));
    log2n_ = log2Of(n);

    // The widest set this processor runs that is not wider than the one asked for.
    for (const InstructionSet supported : supportedInstructionSets()) {
        if (supported <= set) {
            set_ = supported;
        }
    }
    kernels_ = &hartley_detail::hartleyKernels(set_);
    set_ = kernels_->set;

    // Stages run with s = m mod 2 + 2, + 4, ... while k4 = 4 * 2^s <= n. Stage s takes kx - 1
    // values of each of c1, s1, c2, s2 from a float rotation by its seed angle 2 pi / k4,
    // restarted from (1, 0); the rounding errors build up along the walk and belong to the
    // result, so the table holds exactly what the walk yields, step by step.
    std::vector<int32_t> stageIndices;
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    for (int32_t s = log2n_ % 2 + 2; (int32_t{4} << s) <= n && n >= 16; s += 2) {
        assert(s < seedCount);
        stageIndices.push_back(s);
        offsets.push_back(total);
        total += 4 * static_cast<std::size_t>((int32_t{1} << s) / 2 - 1);
    }
    twiddles_.resize(total);
    for (std::size_t k = 0; k < stageIndices.size(); ++k) {
        const int32_t s = stageIndices[k];
        const std::size_t count = static_cast<std::size_t>((int32_t{1} << s) / 2 - 1);
        float* c1 = twiddles_.data() + offsets[k];
        float* s1 = c1 + count;
        float* c2 = s1 + count;
        float* s2 = c2 + count;
        const float tc = cosSeeds[s];
        const float ts = sinSeeds[s];
        float c = 1.0f;
        float sn = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const float t = c;
            c = differenceOfProductsF(t, tc, sn, ts);
            sn = sumOfProductsF(t, ts, sn, tc);  // sn on the right is the old one
            c1[i] = c;
            s1[i] = sn;
            c2[i] = differenceOfProductsF(c, c, sn, sn);
            s2[i] = static_cast<float>(2.0 * (static_cast<double>(c) * static_cast<double>(sn)));
        }
    }
    wideTwiddles_.assign(twiddles_.begin(), twiddles_.end());
    for (std::size_t k = 0; k < stageIndices.size(); ++k) {
        const std::size_t count = static_cast<std::size_t>((int32_t{1} << stageIndices[k]) / 2 - 1);
        const float* f = twiddles_.data() + offsets[k];
        const double* d = wideTwiddles_.data() + offsets[k];
        stages_.push_back(hartley_detail::StageTable{stageIndices[k], f, f + count, f + 2 * count, f + 3 * count, d,
                                                     d + count, d + 2 * count, d + 3 * count});
    }

    if (log2n_ < 8) {
        swaps_ = bitReversalSwaps(n);  // shorter than one tile of the blocked permutation
    }
    tables_.n = n_;
    tables_.log2n = log2n_;
    tables_.stageCount = static_cast<int32_t>(stages_.size());
    tables_.stages = stages_.data();
    tables_.swapCount = static_cast<int32_t>(swaps_.size() / 2);
    tables_.swaps = swaps_.data();
}

void HartleyPlan::hartley(float* data) const {
    assert(data != nullptr);
    kernels_->transform(tables_, data);
}

void HartleyPlan::forward(float* data) const {
    hartley(data);
    kernels_->fold(n_, data);
}

void HartleyPlan::forwardZeroExtended(const float* samples, int32_t count, float* data) const {
    assert(data != nullptr && count >= 0 && count <= n_);
    assert(count == 0 || samples + count <= data || data + n_ <= samples);
    kernels_->transformZeroExtended(tables_, samples, count, data);
    kernels_->fold(n_, data);
}

void HartleyPlan::inverse(float* data) const {
    assert(data != nullptr);
    kernels_->unfold(n_, data);
    hartley(data);
}

const HartleyPlan& hartleyPlan(int32_t n) {
    assert(isSupportedLength(n));
    constexpr int32_t lengths = 18;  // log2 n = 2 .. 17
    static std::once_flag built[lengths];
    static std::unique_ptr<const HartleyPlan> plans[lengths];
    const int32_t m = log2Of(n);
    std::call_once(built[m], [n, m] { plans[m] = std::make_unique<const HartleyPlan>(n, activeInstructionSet()); });
    return *plans[m];
}

void hartleyTransform(int32_t n, float* data) { hartleyPlan(n).hartley(data); }

void realForward(int32_t n, float* data) { hartleyPlan(n).forward(data); }

void realForwardZeroExtended(int32_t n, const float* samples, int32_t count, float* data) {
    hartleyPlan(n).forwardZeroExtended(samples, count, data);
}

void realInverse(int32_t n, float* data) { hartleyPlan(n).inverse(data); }

} // namespace hushband
