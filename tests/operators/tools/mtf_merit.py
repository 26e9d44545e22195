#!/usr/bin/env python3
"""Reference transcription of the sharpness and noise calculator's merit for
one parameter vector (the two contrast passes, the stages in their order, the
peak and noise penalties). Prints the merit of the fixtures that the
calculator test compares with."""
import math

C_LOW, C_HIGH = 43.60109468765625, 11161.88024004
EA, EB, EC, EK = 1.87776, 0.51569, 3.35402, 1.87784
TSCALE = 1.2275
PI = 3.14159
EPS = 1e-10
M = 10


def eye(f):
    return EK * math.exp(-((math.log10(EA + f) / EB) ** EC))


def interpolate(xs, ys, p):
    n = len(xs)
    i = 1
    if p > xs[0]:
        while i < n - 1 and p > xs[i]:
            i += 1
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (p - xs[i - 1]) / (xs[i] - xs[i - 1])


def table_at(t, z):
    a = M * min(max(z, 0.0), 5.0)
    i = int(a)
    return t[i] + (t[i + 1] - t[i]) * (a - i)


def merit(n, delta, stages, zoom, shrink_flag, x, y, z, sig, noi, P, Q):
    shrink = shrink_flag and zoom < 1
    if 0.5 / delta < zoom:
        zoom = 0.5 / delta
    y0 = min(6 / (5 * zoom * delta), 5)
    enabled = [s[1] & 0xFF != 0 for s in stages]
    f = [k / (2.0 * (n - 1) * delta) for k in range(n)]
    E = [eye(fk) for fk in f]
    Es = [eye(TSCALE * fk) for fk in f]
    T = [0.0] + [1 / (f[k] * Es[k] * TSCALE) for k in range(1, n)]
    kmin = min(range(1, n), key=lambda k: (T[k], k))
    tmin = T[kmin]
    iE = f[1] / 2 * sum(E[j - 1] + E[j] for j in range(1, n))
    iE2 = f[1] / 2 * sum(E[j - 1] ** 2 + E[j] ** 2 for j in range(1, n))
    L = 5 * M + 2
    TW = [math.exp(-0.784 * max(i / M, 0) ** 0.5932 * max(i / M, 0) ** 0.765) for i in range(L)]

    def ts(c):
        rows = []
        for k in range(n):
            fk = max(k, EPS)
            s0, w0 = sig[k], noi[k]
            if s0 < EPS and w0 < EPS:
                s0 = w0 = EPS
            rows.append([math.exp(-0.604 * (i / M) ** 0.755 * (w0 * (i / M) / (w0 + c * s0 * s0 / (fk * fk))) ** 0.573)
                         for i in range(L)])
        return rows

    TS = {True: ts(C_LOW), False: ts(C_HIGH)}

    def run_pass(low):
        S, W = list(sig), list(noi)
        for order in range(1, 5):
            for st in range(4):
                if stages[st][0] != order or not enabled[st]:
                    continue
                if st == 0:
                    if zoom >= 1:
                        A = (0.015 * zoom - 0.0014) * zoom - 0.01
                        K = 2.9899606299212595 * zoom ** -0.7878
                    else:
                        A, K = 0.0036, 2.98996
                    for k in range(1, n):
                        if shrink:
                            u = PI * k / (2.0 * (n - 1) * zoom)
                            g = abs(math.sin(u) / u) * (1 + k ** 3 / (4 * n ** 3))
                        else:
                            g = 1 + A * (1 - math.cos(PI * k * K / (n - 1)))
                        S[k] *= g
                        W[k] *= g * g
                    idx = list(range(n))
                    S2, W2 = [], []
                    for k in range(n):
                        p = k * zoom
                        if p > n - 1:
                            S2.append(0.0)
                            W2.append(0.0)
                        else:
                            S2.append(interpolate(idx, S, p))
                            W2.append(zoom * zoom * interpolate(idx, W, p))
                    S, W = S2, W2
                elif st == 1:
                    for k in range(1, n):
                        u = k * y * PI / (2.0 * (n - 1))
                        g = 1 + x * (1 - math.sin(u) / u)
                        S[k] *= g
                        W[k] *= g * g
                elif st == 2:
                    tw = table_at(TW, z)
                    S = [S[k] * table_at(TS[low][k], z) for k in range(n)]
                    W = [W[k] * tw for k in range(n)]
                else:
                    raise RuntimeError("reserved stage")
        scale = 0.0014288716116831269 / f[1]
        W = [w * (scale * scale) / 1e-05 for w in W]
        S1 = [P[k] * S[k] for k in range(n)]
        W1 = [W[k] * P[k] * P[k] + Q[k] for k in range(n)]
        return S1, W1

    S1, W1 = run_pass(True)
    sigma = sum(S1[k - 1] * E[k - 1] + S1[k] * E[k] for k in range(1, n))
    nu = sum(W1[k - 1] * E[k - 1] ** 2 + W1[k] * E[k] ** 2 for k in range(1, n))
    excess = -1e10
    for k in range(kmin, n):
        excess = max(excess, math.sqrt(W1[k]) - math.sqrt(W1[kmin]) * T[k] / tmin)
    A = 100 * sigma * (f[1] / 2) / iE
    d = max(math.log10(nu * (f[1] / 2) / iE2), -0.3)
    qn = max(104.5 - 75.07 * d, EPS)
    qs = max(2.068 * A - 38.66, EPS)
    qn2 = (qn ** 2.5 + 1374.615583) ** 0.4
    m = (118.8 ** -2.5 + qn2 ** -2.5 + qs ** -2.5) ** (-1 / 2.5)
    if enabled[1]:
        m *= math.exp(-(((y - y0) / y0) ** 2))
    S2, _ = run_pass(False)
    peak = max(S2)
    if peak > 1.4:
        m *= math.exp(-(((peak - 1.4) / 0.2) ** 2))
    if excess > 0:
        m *= math.exp(-((excess / 0.15) ** 2))
    return m, peak, excess


def fixture_curves(n, delta):
    """The curves the test builds: a soft camera transfer, a falling noise
    spectrum, an output path transfer and a small noise floor."""
    f = [k / (2.0 * (n - 1) * delta) for k in range(n)]
    sig = [math.exp(-((fk / 4.0) ** 1.6)) for fk in f]
    noi = [2e-6 / (1 + (fk / 3.0) ** 2) for fk in f]
    P = [math.exp(-((fk / 7.0) ** 2)) for fk in f]
    Q = [1e-8 for _ in f]
    return sig, noi, P, Q


if __name__ == "__main__":
    n, delta = 65, 0.0423
    sig, noi, P, Q = fixture_curves(n, delta)
    on = [(1, 1), (2, 1), (3, 1), (4, 0)]
    cases = [
        ("enlarge", on, 1.7, False, 0.8, 2.3, 1.35, 1),
        ("shrink", on, 0.6, True, 0.8, 2.3, 1.35, 1),
        ("reordered", [(3, 1), (1, 1), (2, 1), (4, 0)], 0.8, False, 2.5, 1.5, 0.4, 1),
        ("zoom only", [(1, 1), (2, 0), (3, 0), (4, 0)], 2.5, False, 0, 0, 0, 1),
        ("penalised", [(1, 0), (2, 1), (3, 0), (4, 0)], 1.0, False, 4, 5, 0, 50),
    ]
    for name, stages, zoom, shrink, x, y, z, gain in cases:
        m, peak, excess = merit(n, delta, stages, zoom, shrink, x, y, z, sig, [v * gain for v in noi], P, Q)
        print("%-10s merit %r peak %r excess %r" % (name, m, peak, excess))
