/*
 * Record-head magnetics of the reference tape machine: Jiles-Atherton hysteresis driven by the audio
 * signal plus a real high-frequency bias tone, run oversampled.
 *
 * Built at run time by teacher.py (gcc -O2 -shared) and called through ctypes; nothing here is committed
 * as a binary. One call processes a whole signal at the audio rate fs:
 *
 *   x (fs) -> polyphase interpolation by R (linear-phase FIR) -> H = hScale * x + biasAmp * sin(2 pi m / P)
 *          -> Jiles-Atherton magnetisation m = M / Ms, integrated in H with RK4 (substeps per sample)
 *          -> decimation by R (same FIR) -> y (fs)
 *
 * The Jiles-Atherton model is rate independent: M depends only on the path of H. Between two oversampled
 * samples H is taken as linear, so dM/dH is integrated over the step DH with the direction delta = sign(DH)
 * held constant (turning points fall on samples). The differential equation is the form of Holters and
 * Zoelzer (2016) used by Chowdhury (DAFx 2019):
 *
 *   dm/dH = [ (1-c) dM (man - m) / ((1-c) delta k - alpha Ms (man - m)) + (c / a) L'(Q) ]
 *           / (1 - c alpha (Ms / a) L'(Q))
 *   Q = (H + alpha Ms m) / a,  man = L(Q) = coth Q - 1/Q,  dM = 1 when (man - m) has the sign of DH, else 0.
 *
 * The output is the magnetisation averaged by the decimation filter, i.e. what the playback head sees once
 * the bias tone has been filtered away. The FIR's total delay (firLen - R samples at the high rate) is
 * removed by the caller.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    double Ms, a, alpha, k, c;
} JaParams;

static inline double langevin(double q)
{
    if (fabs(q) < 1.0e-4)
        return q / 3.0 - q * q * q / 45.0;
    return 1.0 / tanh(q) - 1.0 / q;
}

static inline double langevinDeriv(double q)
{
    if (fabs(q) < 1.0e-4)
        return 1.0 / 3.0 - q * q / 15.0;
    if (fabs(q) > 300.0)
        return 1.0 / (q * q);
    const double s = sinh(q);
    return 1.0 / (q * q) - 1.0 / (s * s);
}

static inline double dmdh(const JaParams* p, double m, double h, double delta)
{
    const double q = (h + p->alpha * p->Ms * m) / p->a;
    const double man = langevin(q);
    const double ld = langevinDeriv(q);
    const double diff = man - m;
    const double dM = (diff * delta > 0.0) ? 1.0 : 0.0;
    const double irr = (1.0 - p->c) * dM * diff / ((1.0 - p->c) * delta * p->k - p->alpha * p->Ms * diff);
    const double rev = (p->c / p->a) * ld;
    return (irr + rev) / (1.0 - p->c * p->alpha * (p->Ms / p->a) * ld);
}

/* Advances m along H from h0 to h1 (RK4 with n substeps). */
static inline double jaStep(const JaParams* p, double m, double h0, double h1, int n)
{
    const double dhTotal = h1 - h0;
    if (dhTotal == 0.0)
        return m;
    const double delta = dhTotal > 0.0 ? 1.0 : -1.0;
    const double dh = dhTotal / n;
    double h = h0;
    for (int i = 0; i < n; ++i)
    {
        const double k1 = dmdh(p, m, h, delta);
        const double k2 = dmdh(p, m + 0.5 * dh * k1, h + 0.5 * dh, delta);
        const double k3 = dmdh(p, m + 0.5 * dh * k2, h + 0.5 * dh, delta);
        const double k4 = dmdh(p, m + dh * k3, h + dh, delta);
        m += dh * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
        h += dh;
    }
    if (m > 1.0) m = 1.0;
    if (m < -1.0) m = -1.0;
    return m;
}

/*
 * x, y: n samples at fs. fir: firLen taps (a multiple of R), a low-pass at the high rate with unity DC gain.
 * Returns 0 on success.
 */
int ja_tape(const double* x, long n, int R, const double* fir, int firLen,
            double Ms, double a, double alpha, double k, double c,
            double hScale, double biasAmp, int biasPeriod, int substeps, double* y)
{
    if (R < 1 || firLen < R || (firLen % R) != 0 || substeps < 1 || biasPeriod < 2)
        return 1;
    const JaParams p = { Ms, a, alpha, k, c };
    const int taps = firLen / R; /* taps per phase */

    double* xh = (double*) calloc((size_t) taps, sizeof(double)); /* input history, newest at index 0 */
    int mLen = 1;
    while (mLen < firLen) mLen <<= 1;
    double* mh = (double*) calloc((size_t) mLen, sizeof(double)); /* magnetisation ring */
    double* biasTab = (double*) malloc(sizeof(double) * (size_t) biasPeriod);
    if (!xh || !mh || !biasTab)
    {
        free(xh); free(mh); free(biasTab);
        return 2;
    }
    for (int i = 0; i < biasPeriod; ++i)
        biasTab[i] = biasAmp * sin(2.0 * M_PI * (double) i / (double) biasPeriod);

    double m = 0.0, hPrev = 0.0;
    long mPos = 0;
    int biasPhase = 0;
    const int mask = mLen - 1;

    for (long i = 0; i < n; ++i)
    {
        memmove(xh + 1, xh, sizeof(double) * (size_t) (taps - 1));
        xh[0] = x[i];
        for (int ph = 0; ph < R; ++ph)
        {
            double u = 0.0;
            for (int q = 0; q < taps; ++q)
                u += fir[ph + q * R] * xh[q];
            u *= (double) R;
            const double h = hScale * u + biasTab[biasPhase];
            if (++biasPhase == biasPeriod) biasPhase = 0;
            m = jaStep(&p, m, hPrev, h, substeps);
            hPrev = h;
            mh[mPos & mask] = m;
            ++mPos;
        }
        /* decimate: newest magnetisation sample is mPos - 1 */
        double acc = 0.0;
        const long newest = mPos - 1;
        for (int t = 0; t < firLen; ++t)
            acc += fir[t] * mh[(newest - t) & mask];
        y[i] = acc;
    }
    free(xh); free(mh); free(biasTab);
    return 0;
}
