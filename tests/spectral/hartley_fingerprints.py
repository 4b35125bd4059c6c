#!/usr/bin/env python3
"""Independent model of the fast Hartley transform and the real transform pair.

Every stored value is computed in Python's double arithmetic and rounded to a 32-bit
float, exactly where the C++ transform rounds. Prints, for each length given on the
command line, the FNV-1a fingerprints of the float bit patterns after hartleyTransform,
after realForward and after realInverse of that spectrum, for the ramp input that
hartley_test.cpp uses, followed by output values 1 and n - 1 of hartleyTransform.

    python3 tests/spectral/hartley_fingerprints.py 4 8 16 32 2048 16384 32768 131072
"""
import struct, math, sys
def f(x):  # nearest 32-bit float
    return struct.unpack('<f', struct.pack('<f', x))[0]
def bits(x): return struct.unpack('<I', struct.pack('<f', x))[0]
# Seeds: floats nearest to cos and sin of pi / 2^(k+1); for these angles the double
# results of math.cos and math.sin round to the nearest float.
COS = [0.0] + [f(math.cos(math.pi / 2**(k+1))) for k in range(1, 16)] + [0.0]*4
SIN = [1.0] + [f(math.sin(math.pi / 2**(k+1))) for k in range(1, 16)] + [0.0]*4
R2 = f(math.sqrt(2.0))
def fht(x, n):
    r = 0
    for i in range(1, n):
        b = n // 2
        while True:
            r ^= b
            if r & b: break
            b //= 2
        if i > r: x[i], x[r] = x[r], x[i]
    m = 0
    while (1 << m) < n: m += 1
    if m % 2 == 0:
        for g in range(0, n, 4):
            a0, a1, a2, a3 = x[g:g+4]
            f0 = f(a0+a1); f1 = f(a0-a1); f2 = f(a2+a3); f3 = f(a2-a3)
            x[g:g+4] = [f(f0+f2), f(f1+f3), f(f0-f2), f(f1-f3)]
    else:
        for g in range(0, n, 8):
            a = x[g:g+8]
            u1=f(a[0]+a[1]); w1=f(a[0]-a[1]); u2=f(a[2]+a[3]); w2=f(a[2]-a[3])
            u3=f(a[4]+a[5]); w3=f(a[4]-a[5]); u4=f(a[6]+a[7]); w4=f(a[6]-a[7])
            f0=f(u1+u2); f1=f(u1-u2); g0=f(w1+w2); g1=f(w1-w2)
            f2=f(u3+u4); f3=f(u3-u4); g2=f(R2*w3); g3=f(R2*w4)
            x[g:g+8]=[f(f0+f2),f(g0+g2),f(f1+f3),f(g1+g3),f(f0-f2),f(g0-g2),f(f1-f3),f(g1-g3)]
    if n < 16: return
    s = m % 2
    while True:
        s += 2; k1 = 2**s; k2 = 2*k1; k3 = 3*k1; k4 = 4*k1; kx = k1//2
        for g in range(0, n, k4):
            p = g
            f1=f(x[p]-x[p+k1]); f0=f(x[p]+x[p+k1]); f3=f(x[p+k2]-x[p+k3]); f2=f(x[p+k2]+x[p+k3])
            x[p+k2]=f(f0-f2); x[p]=f(f0+f2); x[p+k3]=f(f1-f3); x[p+k1]=f(f1+f3)
            q = g + kx
            g1=f(x[q]-x[q+k1]); g0=f(x[q]+x[q+k1]); g3=f(R2*x[q+k3]); g2=f(R2*x[q+k2])
            x[q+k2]=f(g0-g2); x[q]=f(g0+g2); x[q+k3]=f(g1-g3); x[q+k1]=f(g1+g3)
        tc = COS[s]; ts = SIN[s]; c1 = 1.0; s1 = 0.0
        for i in range(1, kx):
            t = c1; c1 = f(t*tc - s1*ts); s1 = f(t*ts + s1*tc)
            c2 = f(c1*c1 - s1*s1); s2 = f(2*(c1*s1))
            for g in range(0, n, k4):
                p = g + i; q = g + k1 - i
                b = f(s2*x[p+k1] - c2*x[q+k1]); a = f(c2*x[p+k1] + s2*x[q+k1])
                f1=f(x[p]-a); f0=f(x[p]+a); g1=f(x[q]-b); g0=f(x[q]+b)
                b = f(s2*x[p+k3] - c2*x[q+k3]); a = f(c2*x[p+k3] + s2*x[q+k3])
                f3=f(x[p+k2]-a); f2=f(x[p+k2]+a); g3=f(x[q+k2]-b); g2=f(x[q+k2]+b)
                b = f(s1*f2 - c1*g3); a = f(c1*f2 + s1*g3)
                x[p+k2]=f(f0-a); x[p]=f(f0+a); x[q+k3]=f(g1-b); x[q+k1]=f(g1+b)
                b = f(c1*g2 - s1*f3); a = f(s1*g2 + c1*f3)
                x[q+k2]=f(g0-a); x[q]=f(g0+a); x[p+k3]=f(f1-b); x[p+k1]=f(f1+b)
        if not (k4 < n): break
def forward(x, n):
    fht(x, n)
    for i in range(1, n//2):
        j = n - i; a = x[i]; b = x[j]
        x[j] = f((a-b)*0.5); x[i] = f((a+b)*0.5)
def inverse(x, n):
    for i in range(1, n//2):
        j = n - i; a = x[i]; b = x[j]
        x[j] = f(a-b); x[i] = f(a+b)
    fht(x, n)
def fnv(xs):
    h = 0xcbf29ce484222325
    for v in xs:
        h ^= bits(v); h = (h * 0x100000001b3) & 0xffffffffffffffff
    return h
def inp(n): return [((t * 7919) % 2001 - 1000) / 1024.0 for t in range(n)]
for n in [int(a) for a in sys.argv[1:]]:
    x = inp(n); fht(x, n); hh = fnv(x)
    y = inp(n); forward(y, n); hf = fnv(y); inverse(y, n); hi = fnv(y)
    print(n, hex(hh), hex(hf), hex(hi), x[1].hex(), x[n-1].hex())
