// The Hartley transform written once over a set's lanes (numeric/lanes_<set>.h), for the
// instruction-set units (hartley_kernels_*.cpp) to instantiate with their set's Lanes. The
// lanes live in an unnamed namespace, so every instantiation stays inside its unit and no code
// built for a wide instruction set can be picked up by the rest of the program. It runs on the
// float lanes F and, for the rotations and the folding, on the double lanes D of half of them.
//
// Same bits as the portable code. The transform is defined with every value evaluated in
// double and stored as float.
// - A sum of two products (the twiddle rotations) rounds twice by definition, so it runs on
//   double lanes: both products, their sum, then one rounding to float, as written.
//   Every twiddle and every operand is a float widened to double, so each product has at most
//   48 significant bits and is exact in double: the product-then-sum as written rounds only
//   the sum, which is what a fused multiply-add rounds too. The lanes may use either.
// - A single +, - or * of two floats runs on float lanes. That is the same float: a product
//   of two floats is exact in double and rounds once; a sum or difference rounded first to
//   53 bits and then to 24 rounds to the float nearest the exact result, since
//   53 >= 2 * 24 + 2 (double rounding is innocuous then; Figueroa, 1995). Error bound: 0 ulp.
//   A sum below the float normal range is a multiple of 2^-149 that fits 24 bits, so it is
//   exact in both; overflow to infinity follows the rounded value in both; signs of zero
//   follow the same IEEE rules in both formats.
// - Butterflies of one stage touch disjoint points, so the order in which they run, and
//   whether a stage addresses the points in natural or bit-reversed order (the permutation
//   only relabels them), does not change any value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spectral/hartley_kernels.h"

namespace hushband {
namespace hartley_detail {

template <class V>
struct VectorHartley {
    using F = typename V::F;
    using D = typename V::D;
    static constexpr int32_t width = V::floatWidth;
    static constexpr int32_t half = V::doubleWidth;

    // The float nearest to sqrt(2), 1.41421354, of the pi/4 butterflies.
    static constexpr float sqrt2 = 0x1.6a09e6p+0f;

    // The twiddles of width consecutive butterflies, as low and high double halves.
    struct Twiddles {
        D c1[2];
        D s1[2];
        D c2[2];
        D s2[2];
    };

    // a = c*x + s*y and b = s*x - c*y per lane: products and sum in double, stored as float.
    static void twist(const D (&c)[2], const D (&s)[2], F x, F y, F& a, F& b) {
        const D xl = V::widenLow(x);
        const D xh = V::widenHigh(x);
        const D yl = V::widenLow(y);
        const D yh = V::widenHigh(y);
        a = V::narrow(V::sumOfExactProducts(c[0], xl, s[0], yl), V::sumOfExactProducts(c[1], xh, s[1], yh));
        b = V::narrow(V::differenceOfExactProducts(s[0], xl, c[0], yl), V::differenceOfExactProducts(s[1], xh, c[1], yh));
    }

    static void twist(double c, double s, float x, float y, float& a, float& b) {
        const double xd = static_cast<double>(x);
        const double yd = static_cast<double>(y);
        a = static_cast<float>(c * xd + s * yd);
        b = static_cast<float>(s * xd - c * yd);
    }

    // The twiddled butterfly joining the points p + c*k1 and q + c*k1, c = 0 .. 3, in place.
    // T is F with Twiddles, or float with the scalar twiddles below.
    template <class T, class Tw>
    static void twiddled(T (&p)[4], T (&q)[4], const Tw& t) {
        T a;
        T b;
        twist(t.c2, t.s2, p[1], q[1], a, b);  // b = s2*p1 - c2*q1, a = c2*p1 + s2*q1
        const T f1 = p[0] - a;
        const T f0 = p[0] + a;
        const T g1 = q[0] - b;
        const T g0 = q[0] + b;
        twist(t.c2, t.s2, p[3], q[3], a, b);  // b = s2*p3 - c2*q3, a = c2*p3 + s2*q3
        const T f3 = p[2] - a;
        const T f2 = p[2] + a;
        const T g3 = q[2] - b;
        const T g2 = q[2] + b;
        twist(t.c1, t.s1, f2, g3, a, b);  // b = s1*f2 - c1*g3, a = c1*f2 + s1*g3
        p[2] = f0 - a;
        p[0] = f0 + a;
        q[3] = g1 - b;
        q[1] = g1 + b;
        twist(t.s1, t.c1, g2, f3, a, b);  // b = c1*g2 - s1*f3, a = s1*g2 + c1*f3
        q[2] = g0 - a;
        q[0] = g0 + a;
        p[3] = f1 - b;
        p[1] = f1 + b;
    }

    struct ScalarTwiddles {
        double c1;
        double s1;
        double c2;
        double s2;
    };

    // The butterfly without twiddle (angle 0) on the points x + c*k1.
    template <class T>
    static void plain(T (&x)[4]) {
        const T f1 = x[0] - x[1];
        const T f0 = x[0] + x[1];
        const T f3 = x[2] - x[3];
        const T f2 = x[2] + x[3];
        x[2] = f0 - f2;
        x[0] = f0 + f2;
        x[3] = f1 - f3;
        x[1] = f1 + f3;
    }

    // The pi/4 butterfly with the sqrt(2) constant.
    template <class T>
    static void diagonal(T (&x)[4], T root2) {
        const T g1 = x[0] - x[1];
        const T g0 = x[0] + x[1];
        const T g3 = root2 * x[3];
        const T g2 = root2 * x[2];
        x[2] = g0 - g2;
        x[0] = g0 + g2;
        x[3] = g1 - g3;
        x[1] = g1 + g3;
    }

    // 4-point first pass on the group's elements a[0 .. 3] in order.
    template <class T>
    static void group4(T (&a)[4]) {
        const T f0 = a[0] + a[1];
        const T f1 = a[0] - a[1];
        const T f2 = a[2] + a[3];
        const T f3 = a[2] - a[3];
        a[0] = f0 + f2;
        a[1] = f1 + f3;
        a[2] = f0 - f2;
        a[3] = f1 - f3;
    }

    // 8-point first pass on the group's elements a[0 .. 7] in order.
    template <class T>
    static void group8(T (&a)[8], T root2) {
        const T u1 = a[0] + a[1];
        const T w1 = a[0] - a[1];
        const T u2 = a[2] + a[3];
        const T w2 = a[2] - a[3];
        const T u3 = a[4] + a[5];
        const T w3 = a[4] - a[5];
        const T u4 = a[6] + a[7];
        const T w4 = a[6] - a[7];
        const T f0 = u1 + u2;
        const T f1 = u1 - u2;
        const T g0 = w1 + w2;
        const T g1 = w1 - w2;
        const T f2 = u3 + u4;
        const T f3 = u3 - u4;
        const T g2 = root2 * w3;
        const T g3 = root2 * w4;
        a[0] = f0 + f2;
        a[1] = g0 + g2;
        a[2] = f1 + f3;
        a[3] = g1 + g3;
        a[4] = f0 - f2;
        a[5] = g0 - g2;
        a[6] = f1 - f3;
        a[7] = g1 - g3;
    }

    static int32_t reverseBits(int32_t value, int32_t bits) {
        int32_t reversed = 0;
        for (int32_t b = 0; b < bits; ++b) {
            reversed = (reversed << 1) | ((value >> b) & 1);
        }
        return reversed;
    }

    // The bit reverse of the successor of the number whose bit reverse is r, below count = 2^bits.
    static int32_t nextReversed(int32_t r, int32_t count) {
        int32_t bit = count / 2;
        while ((r & bit) != 0) {
            r ^= bit;
            bit /= 2;
        }
        return r | bit;
    }

    // Where the first pass reads: the data itself, or samples followed by zeros.
    struct InPlace {
        const float* x;
        F load(int32_t i) const { return V::loadF(x + i); }
        float at(int32_t i) const { return x[i]; }
    };
    struct ZeroExtended {
        const float* x;
        int32_t count;  // samples; every later point is +0.0f
        F load(int32_t i) const {
            if (i + width <= count) {
                return V::loadF(x + i);
            }
            if (i >= count) {
                return V::zeroF();
            }
            float lanes[width];
            for (int32_t k = 0; k < width; ++k) {
                lanes[k] = i + k < count ? x[i + k] : 0.0f;
            }
            return V::loadF(lanes);
        }
        float at(int32_t i) const { return i < count ? x[i] : 0.0f; }
    };

    // The first pass in natural order. In bit-reversed order it works on consecutive groups;
    // group element j of group g is the point at rev(j) * n / groupSize + rev(g), so for each j
    // the groups' elements lie side by side in natural order, and each result is stored where
    // its input came from. The permutation later moves every point to its bit-reversed place.
    template <class Source>
    static void firstPass4(const Source& in, float* x, int32_t n) {
        const int32_t run = n / 4;
        const int32_t at[4] = {0, 2 * run, run, 3 * run};
        int32_t g = 0;
        for (; g + width <= run; g += width) {
            F a[4];
            for (int32_t j = 0; j < 4; ++j) {
                a[j] = in.load(at[j] + g);
            }
            group4(a);
            for (int32_t j = 0; j < 4; ++j) {
                V::storeF(x + at[j] + g, a[j]);
            }
        }
        for (; g < run; ++g) {
            float a[4];
            for (int32_t j = 0; j < 4; ++j) {
                a[j] = in.at(at[j] + g);
            }
            group4(a);
            for (int32_t j = 0; j < 4; ++j) {
                x[at[j] + g] = a[j];
            }
        }
    }

    template <class Source>
    static void firstPass8(const Source& in, float* x, int32_t n) {
        const int32_t run = n / 8;
        const int32_t at[8] = {0, 4 * run, 2 * run, 6 * run, run, 5 * run, 3 * run, 7 * run};
        int32_t g = 0;
        for (; g + width <= run; g += width) {
            F a[8];
            for (int32_t j = 0; j < 8; ++j) {
                a[j] = in.load(at[j] + g);
            }
            group8(a, V::splatF(sqrt2));
            for (int32_t j = 0; j < 8; ++j) {
                V::storeF(x + at[j] + g, a[j]);
            }
        }
        for (; g < run; ++g) {
            float a[8];
            for (int32_t j = 0; j < 8; ++j) {
                a[j] = in.at(at[j] + g);
            }
            group8(a, sqrt2);
            for (int32_t j = 0; j < 8; ++j) {
                x[at[j] + g] = a[j];
            }
        }
    }

    template <class Source>
    static void firstPass(const TransformTables& t, const Source& in, float* x) {
        if (t.log2n % 2 == 0) {
            firstPass4(in, x, t.n);
        } else {
            firstPass8(in, x, t.n);
        }
    }

    // Applies op to the points base + at[c] + g, c = 0 .. 3, for every g below run: whole
    // vectors, then single points.
    template <class VectorOp, class ScalarOp>
    static void sweep(float* base, const int32_t (&at)[4], int32_t run, VectorOp vectorOp, ScalarOp scalarOp) {
        int32_t g = 0;
        for (; g + width <= run; g += width) {
            F v[4];
            for (int32_t c = 0; c < 4; ++c) {
                v[c] = V::loadF(base + at[c] + g);
            }
            vectorOp(v);
            for (int32_t c = 0; c < 4; ++c) {
                V::storeF(base + at[c] + g, v[c]);
            }
        }
        for (; g < run; ++g) {
            float v[4];
            for (int32_t c = 0; c < 4; ++c) {
                v[c] = base[at[c] + g];
            }
            scalarOp(v);
            for (int32_t c = 0; c < 4; ++c) {
                base[at[c] + g] = v[c];
            }
        }
    }

    // A radix-4 stage in natural order. The point at bit-reversed position g + c*k1 + i
    // (g a multiple of k4, i < k1) is at rev(i) * 4 * run + rev(c) * run + rev(g) in natural
    // order, run = n / k4: for a fixed butterfly step i the groups lie side by side.
    static void naturalStage(const StageTable& st, float* x, int32_t n) {
        const int32_t s = st.s;
        const int32_t k1 = int32_t{1} << s;
        const int32_t kx = k1 / 2;
        const int32_t run = n / (4 * k1);
        const int32_t at[4] = {0, 2 * run, run, 3 * run};

        sweep(x, at, run, [](F (&v)[4]) { plain(v); }, [](float (&v)[4]) { plain(v); });
        const F root2 = V::splatF(sqrt2);
        sweep(x + reverseBits(kx, s) * 4 * run, at, run, [root2](F (&v)[4]) { diagonal(v, root2); },
              [](float (&v)[4]) { diagonal(v, sqrt2); });

        for (int32_t i = 1; i < kx; ++i) {
            float* p = x + reverseBits(i, s) * 4 * run;
            float* q = x + reverseBits(k1 - i, s) * 4 * run;
            const ScalarTwiddles one{st.c1d[i - 1], st.s1d[i - 1], st.c2d[i - 1], st.s2d[i - 1]};
            const D c1 = V::splatD(one.c1);
            const D s1 = V::splatD(one.s1);
            const D c2 = V::splatD(one.c2);
            const D s2 = V::splatD(one.s2);
            const Twiddles all{{c1, c1}, {s1, s1}, {c2, c2}, {s2, s2}};
            int32_t g = 0;
            for (; g + width <= run; g += width) {
                F pv[4];
                F qv[4];
                for (int32_t c = 0; c < 4; ++c) {
                    pv[c] = V::loadF(p + at[c] + g);
                    qv[c] = V::loadF(q + at[c] + g);
                }
                twiddled(pv, qv, all);
                for (int32_t c = 0; c < 4; ++c) {
                    V::storeF(p + at[c] + g, pv[c]);
                    V::storeF(q + at[c] + g, qv[c]);
                }
            }
            for (; g < run; ++g) {
                float pv[4];
                float qv[4];
                for (int32_t c = 0; c < 4; ++c) {
                    pv[c] = p[at[c] + g];
                    qv[c] = q[at[c] + g];
                }
                twiddled(pv, qv, one);
                for (int32_t c = 0; c < 4; ++c) {
                    p[at[c] + g] = pv[c];
                    q[at[c] + g] = qv[c];
                }
            }
        }
    }

    // A radix-4 stage in bit-reversed order: in every group the steps i = 1 .. kx - 1 side by
    // side, their partners q = k1 - i in reversed lanes.
    static void reversedStage(const StageTable& st, float* x, int32_t n) {
        const int32_t k1 = int32_t{1} << st.s;
        const int32_t k4 = 4 * k1;
        const int32_t kx = k1 / 2;
        const int32_t at[4] = {0, k1, 2 * k1, 3 * k1};
        for (int32_t g = 0; g < n; g += k4) {
            float v[4];
            for (int32_t c = 0; c < 4; ++c) {
                v[c] = x[g + at[c]];
            }
            plain(v);
            for (int32_t c = 0; c < 4; ++c) {
                x[g + at[c]] = v[c];
            }
            for (int32_t c = 0; c < 4; ++c) {
                v[c] = x[g + kx + at[c]];
            }
            diagonal(v, sqrt2);
            for (int32_t c = 0; c < 4; ++c) {
                x[g + kx + at[c]] = v[c];
            }

            int32_t i = 1;
            for (; i + width <= kx; i += width) {
                float* p = x + g + i;                    // lane l: step i + l
                float* q = x + g + k1 - i - (width - 1);  // lane width - 1 - l: its partner k1 - i - l
                const int32_t e = i - 1;
                const Twiddles tw{{V::loadD(st.c1d + e), V::loadD(st.c1d + e + half)},
                                  {V::loadD(st.s1d + e), V::loadD(st.s1d + e + half)},
                                  {V::loadD(st.c2d + e), V::loadD(st.c2d + e + half)},
                                  {V::loadD(st.s2d + e), V::loadD(st.s2d + e + half)}};
                F pv[4];
                F qv[4];
                for (int32_t c = 0; c < 4; ++c) {
                    pv[c] = V::loadF(p + at[c]);
                    qv[c] = V::reverse(V::loadF(q + at[c]));
                }
                twiddled(pv, qv, tw);
                for (int32_t c = 0; c < 4; ++c) {
                    V::storeF(p + at[c], pv[c]);
                    V::storeF(q + at[c], V::reverse(qv[c]));
                }
            }
            for (; i < kx; ++i) {
                float* p = x + g + i;
                float* q = x + g + k1 - i;
                const ScalarTwiddles one{st.c1d[i - 1], st.s1d[i - 1], st.c2d[i - 1], st.s2d[i - 1]};
                float pv[4];
                float qv[4];
                for (int32_t c = 0; c < 4; ++c) {
                    pv[c] = p[at[c]];
                    qv[c] = q[at[c]];
                }
                twiddled(pv, qv, one);
                for (int32_t c = 0; c < 4; ++c) {
                    p[at[c]] = pv[c];
                    q[at[c]] = qv[c];
                }
            }
        }
    }

    // Early stages have long runs of groups side by side in natural order, late ones long
    // walks of steps in bit-reversed order: each stage takes the order with the longer run.
    static bool naturalOrderSuits(int32_t s, int32_t n) { return n / (int32_t{4} << s) >= (int32_t{1} << s) / 2; }

    // The bit-reversal permutation in tiles of width x width: with m = 2 * widthBits + middle
    // bits, index (a, b, c) goes to (rev c, rev b, rev a), so the tile at middle bits b trades
    // places with the tile at rev b, transposed with both coordinates reversed. Loading row
    // rev v as row v and reversing the lane bits of each row makes that a plain transpose.
    static void bitReverseInTiles(const TransformTables& t, float* x) {
        constexpr int32_t tileBits = V::widthBits;
        if (t.log2n < 2 * tileBits) {
            bitReverse(t, x);
            return;
        }
        const int32_t middleBits = t.log2n - 2 * tileBits;
        const int32_t rowStride = int32_t{1} << (t.log2n - tileBits);
        int32_t rowOf[width];
        for (int32_t v = 0; v < width; ++v) {
            rowOf[v] = reverseBits(v, tileBits) * rowStride;
        }
        const int32_t tiles = int32_t{1} << middleBits;
        int32_t rb = 0;  // the bit reverse of b, advanced with it
        for (int32_t b = 0; b < tiles; rb = nextReversed(rb, tiles), ++b) {
            if (rb < b) {
                continue;
            }
            float* here = x + (b << tileBits);
            float* there = x + (rb << tileBits);
            F tile[width];
            F partner[width];
            for (int32_t v = 0; v < width; ++v) {
                tile[v] = V::reverseLaneBits(V::loadF(here + rowOf[v]));
                partner[v] = V::reverseLaneBits(V::loadF(there + rowOf[v]));
            }
            V::transpose(tile);
            V::transpose(partner);
            for (int32_t u = 0; u < width; ++u) {
                V::storeF(there + u * rowStride, tile[u]);
                V::storeF(here + u * rowStride, partner[u]);
            }
        }
    }

    static void stagesAndPermutation(const TransformTables& t, float* x) {
        int32_t stage = 0;
        for (; stage < t.stageCount && naturalOrderSuits(t.stages[stage].s, t.n); ++stage) {
            naturalStage(t.stages[stage], x, t.n);
        }
        bitReverseInTiles(t, x);
        for (; stage < t.stageCount; ++stage) {
            reversedStage(t.stages[stage], x, t.n);
        }
    }

    static void transform(const TransformTables& t, float* x) {
        firstPass(t, InPlace{x}, x);
        stagesAndPermutation(t, x);
    }

    static void transformZeroExtended(const TransformTables& t, const float* samples, int32_t count, float* x) {
        firstPass(t, ZeroExtended{samples, count}, x);
        stagesAndPermutation(t, x);
    }

    // x[j] = (a - b) * 0.5 and x[i] = (a + b) * 0.5 for a = x[i], b = x[j], j = n - i, in double.
    static void fold(int32_t n, float* x) {
        const int32_t halfN = n / 2;
        const D h = V::splatD(0.5);
        int32_t i = 1;
        for (; i + width <= halfN; i += width) {
            float* j = x + n - i - (width - 1);
            const F a = V::loadF(x + i);
            const F b = V::reverse(V::loadF(j));
            const D al = V::widenLow(a);
            const D ah = V::widenHigh(a);
            const D bl = V::widenLow(b);
            const D bh = V::widenHigh(b);
            V::storeF(j, V::reverse(V::narrow((al - bl) * h, (ah - bh) * h)));
            V::storeF(x + i, V::narrow((al + bl) * h, (ah + bh) * h));
        }
        for (; i < halfN; ++i) {
            const double a = static_cast<double>(x[i]);
            const double b = static_cast<double>(x[n - i]);
            x[n - i] = static_cast<float>((a - b) * 0.5);
            x[i] = static_cast<float>((a + b) * 0.5);
        }
    }

    // x[j] = a - b and x[i] = a + b for a = x[i], b = x[j], j = n - i.
    static void unfold(int32_t n, float* x) {
        const int32_t halfN = n / 2;
        int32_t i = 1;
        for (; i + width <= halfN; i += width) {
            float* j = x + n - i - (width - 1);
            const F a = V::loadF(x + i);
            const F b = V::reverse(V::loadF(j));
            V::storeF(j, V::reverse(a - b));
            V::storeF(x + i, a + b);
        }
        for (; i < halfN; ++i) {
            const float a = x[i];
            const float b = x[n - i];
            x[n - i] = a - b;
            x[i] = a + b;
        }
    }

    // out[t] = float(double(in[t]) * factor), width values at a time: an exact widening, one
    // correctly rounded multiplication and a narrowing that rounds to nearest, as in the scalar
    // expression.
    static std::size_t scale(const float* in, double factor, float* out, std::size_t count) {
        const D f = V::splatD(factor);
        constexpr std::size_t step = static_cast<std::size_t>(width);
        std::size_t t = 0;
        for (; t + step <= count; t += step) {
            const F x = V::loadF(in + t);
            V::storeF(out + t, V::narrow(V::widenLow(x) * f, V::widenHigh(x) * f));
        }
        return t;
    }

    static constexpr HartleyKernels table() {
        return {V::set, &transform, &transformZeroExtended, &fold, &unfold, &scale};
    }
};

} // namespace hartley_detail
} // namespace hushband
