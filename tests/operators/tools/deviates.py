#!/usr/bin/env python3
"""Reference transcription of the optimiser's uniform generator: two combined
multiplicative congruential generators (Schrage's method) with a 32-entry
shuffle table. Prints the first deviates for the seeds given on the command
line; the optimiser test holds its output."""
import sys

IM1, IM2 = 2147483563, 2147483399
IA1, IQ1, IR1 = 40014, 53668, 12211
IA2, IQ2, IR2 = 40692, 52774, 3791
NTAB = 32
NDIV = 1 + (IM1 - 1) // NTAB
RNMX = 1.0 - 1.2e-7


def tdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Generator:
    def __init__(self, seed):
        self.idum = -int(seed)
        self.idum2 = 123456789
        self.iy = 0
        self.iv = [0] * NTAB

    def next(self):
        if self.idum <= 0:
            self.idum = 1 if self.idum == 0 else -self.idum
            self.idum2 = self.idum
            for j in range(NTAB + 7, -1, -1):
                k = tdiv(self.idum, IQ1)
                self.idum = IA1 * (self.idum - k * IQ1) - k * IR1
                if self.idum < 0:
                    self.idum += IM1
                if j < NTAB:
                    self.iv[j] = self.idum
            self.iy = self.iv[0]
        k = tdiv(self.idum, IQ1)
        self.idum = IA1 * (self.idum - k * IQ1) - k * IR1
        if self.idum < 0:
            self.idum += IM1
        k = tdiv(self.idum2, IQ2)
        self.idum2 = IA2 * (self.idum2 - k * IQ2) - k * IR2
        if self.idum2 < 0:
            self.idum2 += IM2
        j = tdiv(self.iy, NDIV)
        self.iy = self.iv[j] - self.idum2
        self.iv[j] = self.idum
        if self.iy < 1:
            self.iy += IM1 - 1
        return min(self.iy * (1.0 / IM1), RNMX)


if __name__ == "__main__":
    for seed in (sys.argv[1:] or ["1", "12345"]):
        g = Generator(float(seed))
        print(seed, ", ".join(repr(g.next()) for _ in range(8)))
