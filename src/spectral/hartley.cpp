#include "spectral/hartley.h"

#include <algorithm>
#include <cassert>
#include <cmath>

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

// Reorders x into bit-reversed index order, advancing a bit-reversed counter r with i.
void bitReverse(float* x, int32_t n) {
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
        if (i > r) {
            const float t = x[i];
            x[i] = x[r];
            x[r] = t;
        }
    }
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

// The rotation that yields the twiddles of one stage: (c1, s1) starts at angle 0 and turns
// by the stage's seed angle at every step, in float. Its rounding errors build up along
// the walk and belong to the result.
struct TwiddleWalk {
    float tc;  // cos of the step angle 2 pi / k4
    float ts;  // sin of the step angle
    float c1;  // cos of the current angle
    float s1;  // sin of the current angle
};

// The twiddles of up to twiddleChunk consecutive steps, taken from the walk ahead of the
// butterflies so that each group can then be swept in one pass over memory.
constexpr int32_t twiddleChunk = 128;
struct TwiddleChunk {
    float c1[twiddleChunk];  // cos of step i's angle
    float s1[twiddleChunk];  // sin of step i's angle
    float c2[twiddleChunk];  // cos of twice that angle
    float s2[twiddleChunk];  // sin of twice that angle
};

void fillTwiddles(TwiddleWalk& walk, TwiddleChunk& chunk, int32_t count) {
    assert(count <= twiddleChunk);
    for (int32_t k = 0; k < count; ++k) {
        const float t = walk.c1;
        walk.c1 = differenceOfProductsF(t, walk.tc, walk.s1, walk.ts);
        walk.s1 = sumOfProductsF(t, walk.ts, walk.s1, walk.tc);  // s1 on the right is the old one
        chunk.c1[k] = walk.c1;
        chunk.s1[k] = walk.s1;
        chunk.c2[k] = differenceOfProductsF(walk.c1, walk.c1, walk.s1, walk.s1);
        chunk.s2[k] = static_cast<float>(2.0 * (static_cast<double>(walk.c1) * static_cast<double>(walk.s1)));
    }
}

// The butterflies of steps first .. first + count - 1 in every group: for step i they join
// offsets p = g + i and q = g + k1 - i with the chunk's twiddles. Butterflies of different
// steps or groups touch disjoint elements, so the sweep order does not change the result.
void twiddledButterflies(float* x, int32_t n, int32_t k1, int32_t k4, const TwiddleChunk& chunk, int32_t first,
                         int32_t count) {
    const int32_t k2 = 2 * k1;
    const int32_t k3 = 3 * k1;
    for (int32_t g = 0; g < n; g += k4) {
        for (int32_t k = 0; k < count; ++k) {
            const float c1 = chunk.c1[k];
            const float s1 = chunk.s1[k];
            const float c2 = chunk.c2[k];
            const float s2 = chunk.s2[k];
            float* p = x + g + first + k;
            float* q = x + g + k1 - (first + k);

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
// each group, then the walk over steps i = 1 .. kx - 1, its twiddles restarted from
// (1, 0) at every stage.
void radix4Stage(float* x, int32_t n, int32_t s) {
    const int32_t k1 = int32_t{1} << s;
    const int32_t k4 = 4 * k1;
    const int32_t kx = k1 / 2;
    untwiddledButterflies(x, n, k1, k4);

    TwiddleWalk walk{cosSeeds[s], sinSeeds[s], 1.0f, 0.0f};
    TwiddleChunk chunk;
    for (int32_t first = 1; first < kx; first += twiddleChunk) {
        const int32_t count = std::min(twiddleChunk, kx - first);
        fillTwiddles(walk, chunk, count);
        twiddledButterflies(x, n, k1, k4, chunk, first, count);
    }
}

}  // namespace

void hartleyTransform(float* data, int32_t n) {
    assert(data != nullptr);
    assert(isSupportedLength(n));
    bitReverse(data, n);
    const int32_t m = log2Of(n);
    if (m % 2 == 0) {
        firstPassRadix4(data, n);
    } else {
        firstPassRadix8(data, n);
    }
    if (n < 16) {
        return;
    }
    int32_t s = m % 2;
    int32_t k4 = 0;
    do {
        s += 2;
        assert(s < seedCount);
        radix4Stage(data, n, s);
        k4 = int32_t{4} << s;
    } while (k4 < n);
}

void realForward(int32_t n, float* data) {
    hartleyTransform(data, n);
    // H[k] = Re X[k] - Im X[k] and H[n-k] = Re X[k] + Im X[k]: half their sum is Re X[k],
    // half their difference -Im X[k].
    const double half = static_cast<double>(0.5f);
    for (int32_t i = 1; i < n / 2; ++i) {
        const int32_t j = n - i;
        const float a = data[i];
        const float b = data[j];
        data[j] = static_cast<float>((static_cast<double>(a) - static_cast<double>(b)) * half);
        data[i] = static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) * half);
    }
}

void realInverse(int32_t n, float* data) {
    // Rebuild the Hartley spectrum without the factor 0.5; the transform then yields n times
    // the signal.
    for (int32_t i = 1; i < n / 2; ++i) {
        const int32_t j = n - i;
        const float a = data[i];
        const float b = data[j];
        data[j] = subF(a, b);
        data[i] = addF(a, b);
    }
    hartleyTransform(data, n);
}

double magnitude(float re, float im) {
    const double r = static_cast<double>(re);
    const double i = static_cast<double>(im);
    return std::sqrt(r * r + i * i);
}

} // namespace hushband
