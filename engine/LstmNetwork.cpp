/*
 * Runs one time step of an LSTM layer followed by one dense output neuron. First, all gate sums
 * are built as the bias, plus the kernel times the input, plus the recurrent matrix times the
 * previous h. The four gates then update the layer's c and h in place, and the dot product of h
 * with the dense weights gives the output sample. There are two kernels that compute the same
 * step: a four-lane one (SSE on x86, plain scalar code elsewhere) and, with GCC or Clang on x86,
 * an eight-lane AVX2/FMA one, which step uses only when the CPU supports it and the switch is on.
 * tanh and the sigmoid are both built from an odd polynomial p of the bounded argument divided by
 * sqrt(1 + p*p).
 */
#include "LstmNetwork.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
 #define ZEMBRIK_X86 1
 #include <immintrin.h>
#else
 #define ZEMBRIK_X86 0
 #include <cmath>
#endif

#include <atomic>

namespace zembrik::lstm
{
namespace
{
    // The T constants are the polynomial coefficients for tanh and the S constants those for the
    // sigmoid, listed from the lowest even power to the highest.
    constexpr float T2 = 0.166769937f;
    constexpr float T4 = 0.00818199944f;
    constexpr float T6 = 0.000243153292f;
    constexpr float S2 = 0.0208503678f;
    constexpr float S4 = 0.000255174498f;
    constexpr float S6 = 1.90805372e-06f;

#if ZEMBRIK_X86
    using V4 = __m128;
    // _mm_load_ps and _mm_store_ps need 16-byte-aligned addresses, so every array passed through
    // load and store must be aligned; the local arrays in this file use alignas for that.
    inline V4 load (const float* p) { return _mm_load_ps (p); }
    inline void store (float* p, V4 x) { _mm_store_ps (p, x); }
    inline V4 splat (float x) { return _mm_set1_ps (x); }
    inline V4 add (V4 a, V4 b) { return _mm_add_ps (a, b); }
    inline V4 mul (V4 a, V4 b) { return _mm_mul_ps (a, b); }
    inline V4 sub (V4 a, V4 b) { return _mm_sub_ps (a, b); }
    // max returns its second operand for a NaN first operand, so NaN is bounded to -limit.
    inline V4 bound (V4 x)
    {
        return _mm_min_ps (_mm_max_ps (x, splat (-argumentLimit)), splat (argumentLimit));
    }
    // This is only a coarse estimate; reciprocalSqrt refines it.
    inline V4 rsqrtEstimate (V4 x) { return _mm_rsqrt_ps (x); }
    inline float sum (V4 x)
    {
        const auto hi = _mm_movehl_ps (x, x);
        const auto pair = _mm_add_ps (x, hi);
        // The sum is (x0 + x2) + (x1 + x3), the same order as the scalar sum below, so both builds
        // add the lanes alike.
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
    }
#else
    // The scalar fallback mirrors the SSE wrappers lane by lane, so finishStep and stepVector4
    // compile unchanged.
    struct V4
    {
        float v[4];
    };
    inline V4 load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    inline void store (float* p, V4 x)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = x.v[i];
    }
    inline V4 splat (float x) { return { { x, x, x, x } }; }
    template <typename Op>
    inline V4 lanes (V4 a, V4 b, Op op)
    {
        return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
    }
    inline V4 add (V4 a, V4 b) { return lanes (a, b, [] (float x, float y) { return x + y; }); }
    inline V4 mul (V4 a, V4 b) { return lanes (a, b, [] (float x, float y) { return x * y; }); }
    inline V4 sub (V4 a, V4 b) { return lanes (a, b, [] (float x, float y) { return x - y; }); }
    inline V4 bound (V4 x)
    {
        return lanes (x, x, [] (float a, float) {
            // NaN fails the comparison and becomes -argumentLimit, which matches the SSE bound.
            a = a > -argumentLimit ? a : -argumentLimit;
            return a < argumentLimit ? a : argumentLimit;
        });
    }
    inline V4 rsqrtEstimate (V4 x)
    {
        // This is an exact value; the Newton step that follows then changes it only slightly.
        return lanes (x, x, [] (float a, float) { return 1.0f / std::sqrt (a); });
    }
    inline float sum (V4 x) { return (x.v[0] + x.v[2]) + (x.v[1] + x.v[3]); }
#endif

    // 1/sqrt(s) from the estimate and one Newton step.
    inline V4 reciprocalSqrt (V4 s)
    {
        const auto r0 = rsqrtEstimate (s);
        // r1 = 0.5 * r0 * (3 - s * r0 * r0). For s = 4 and r0 = 0.49 this gives 0.245 * 2.0396 ≈
        // 0.4997, close to 0.5.
        return mul (mul (splat (0.5f), r0), sub (splat (3.0f), mul (mul (s, r0), r0)));
    }

    inline V4 tanhV4 (V4 a)
    {
        // Bounding first turns NaN and infinities into plus or minus argumentLimit. p / sqrt(1 +
        // p*p) then lies close to -1..1 as long as p*p stays finite.
        a = bound (a);
        const auto s2 = mul (a, a);
        const auto poly = add (mul (add (mul (add (mul (splat (T6), s2), splat (T4)), s2), splat (T2)), s2), splat (1.0f));
        const auto p = mul (a, poly);
        return mul (p, reciprocalSqrt (add (splat (1.0f), mul (p, p))));
    }

    inline V4 sigmoidV4 (V4 a)
    {
        a = bound (a);
        const auto s2 = mul (a, a);
        const auto poly = add (mul (add (mul (add (mul (splat (S6), s2), splat (S4)), s2), splat (S2)), s2), splat (0.5f));
        const auto p = mul (a, poly);
        // The result is 0.5 + 0.5 * p / sqrt(1 + p*p), so it lies close to 0..1.
        return add (splat (0.5f), mul (mul (splat (0.5f), p), reciprocalSqrt (add (splat (1.0f), mul (p, p)))));
    }

    // Gate nonlinearities, cell and output update, and the output neuron, shared by both kernels
    // once the 160 gate sums are known.
    inline float finishStep (const LayerView& layer, const float* gateSums)
    {
        auto dense = splat (0.0f);

        // The loop has no tail, so numUnits must be a multiple of four (of eight for the wide
        // kernel). gateSums holds four blocks of numUnits sums in the order i, f, g, o.
        for (int u = 0; u < numUnits; u += 4)
        {
            const auto i = sigmoidV4 (load (gateSums + u));
            const auto f = sigmoidV4 (load (gateSums + numUnits + u));
            const auto g = tanhV4 (load (gateSums + 2 * numUnits + u));
            const auto o = sigmoidV4 (load (gateSums + 3 * numUnits + u));

            // This computes c = f * c_prev + i * g and h = o * tanh(c). Both are written back into
            // the layer, so the next step's recurrent sums read this h.
            const auto c = add (mul (f, load (layer.c + u)), mul (i, g));
            const auto h = mul (o, tanhV4 (c));
            store (layer.c + u, c);
            store (layer.h + u, h);
            dense = add (dense, mul (h, load (layer.denseWeights + u)));
        }

        // The four lane sums of the dense products are reduced to one before the bias is added.
        return sum (dense) + layer.denseBias;
    }

#if ZEMBRIK_X86 && (defined(__GNUC__) || defined(__clang__))
 #define ZEMBRIK_WIDE_KERNEL 1
    // The target attribute lets only these functions use AVX2 and FMA while the rest is built for
    // the baseline CPU, so the program still runs where step never calls stepWide.
    #define ZEMBRIK_WIDE __attribute__ ((target ("avx2,fma")))

    ZEMBRIK_WIDE inline __m256 bound8 (__m256 x)
    {
        return _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-argumentLimit)), _mm256_set1_ps (argumentLimit));
    }

    ZEMBRIK_WIDE inline __m256 reciprocalSqrt8 (__m256 s)
    {
        const auto r0 = _mm256_rsqrt_ps (s);
        const auto half = _mm256_mul_ps (_mm256_set1_ps (0.5f), r0);
        return _mm256_mul_ps (half, _mm256_fnmadd_ps (_mm256_mul_ps (s, r0), r0, _mm256_set1_ps (3.0f)));
    }

    ZEMBRIK_WIDE inline __m256 rational8 (__m256 a, float c6, float c4, float c2, float c0)
    {
        a = bound8 (a);
        const auto s2 = _mm256_mul_ps (a, a);
        auto poly = _mm256_fmadd_ps (_mm256_set1_ps (c6), s2, _mm256_set1_ps (c4));
        poly = _mm256_fmadd_ps (poly, s2, _mm256_set1_ps (c2));
        poly = _mm256_fmadd_ps (poly, s2, _mm256_set1_ps (c0));
        return _mm256_mul_ps (a, poly);
    }

    ZEMBRIK_WIDE inline __m256 tanh8 (__m256 a)
    {
        const auto p = rational8 (a, T6, T4, T2, 1.0f);
        return _mm256_mul_ps (p, reciprocalSqrt8 (_mm256_fmadd_ps (p, p, _mm256_set1_ps (1.0f))));
    }

    ZEMBRIK_WIDE inline __m256 sigmoid8 (__m256 a)
    {
        const auto p = rational8 (a, S6, S4, S2, 0.5f);
        const auto r = reciprocalSqrt8 (_mm256_fmadd_ps (p, p, _mm256_set1_ps (1.0f)));
        return _mm256_fmadd_ps (_mm256_mul_ps (_mm256_set1_ps (0.5f), p), r, _mm256_set1_ps (0.5f));
    }

    ZEMBRIK_WIDE float stepWide (const LayerView& layer, const float* v)
    {
        // _mm256_load_ps and _mm256_store_ps need 32-byte alignment, both here and in every array
        // of the layer.
        alignas (32) float gateSums[numRows];
        constexpr int lanes = 8;
        // The ten accumulators plus one broadcast value fit in the sixteen AVX registers of
        // x86-64; numRows must be a multiple of 80.
        constexpr int chunk = 10; // accumulators per pass: 80 rows, two passes

        for (int base = 0; base < numRows; base += chunk * lanes)
        {
            __m256 acc[chunk];
            for (int q = 0; q < chunk; ++q)
                acc[q] = _mm256_load_ps (layer.bias + base + q * lanes);

            // The kernel is stored input by input: the numRows weights of input j lie together, so
            // one broadcast value multiplies a contiguous slice of them.
            for (int j = 0; j < layer.numInputs; ++j)
            {
                const auto x = _mm256_set1_ps (v[j]);
                const float* row = layer.kernel + j * numRows + base;
                for (int q = 0; q < chunk; ++q)
                    acc[q] = _mm256_fmadd_ps (_mm256_load_ps (row + q * lanes), x, acc[q]);
            }

            // This reads h from the previous step. All gate sums are finished before the loop
            // below overwrites h, and that order must be kept.
            for (int k = 0; k < numUnits; ++k)
            {
                const auto hk = _mm256_set1_ps (layer.h[k]);
                const float* row = layer.recurrent + k * numRows + base;
                for (int q = 0; q < chunk; ++q)
                    acc[q] = _mm256_fmadd_ps (_mm256_load_ps (row + q * lanes), hk, acc[q]);
            }

            for (int q = 0; q < chunk; ++q)
                _mm256_store_ps (gateSums + base + q * lanes, acc[q]);
        }

        auto dense = _mm256_setzero_ps();

        for (int u = 0; u < numUnits; u += lanes)
        {
            const auto i = sigmoid8 (_mm256_load_ps (gateSums + u));
            const auto f = sigmoid8 (_mm256_load_ps (gateSums + numUnits + u));
            const auto g = tanh8 (_mm256_load_ps (gateSums + 2 * numUnits + u));
            const auto o = sigmoid8 (_mm256_load_ps (gateSums + 3 * numUnits + u));

            const auto c = _mm256_fmadd_ps (f, _mm256_load_ps (layer.c + u), _mm256_mul_ps (i, g));
            const auto h = _mm256_mul_ps (o, tanh8 (c));
            _mm256_store_ps (layer.c + u, c);
            _mm256_store_ps (layer.h + u, h);
            dense = _mm256_fmadd_ps (h, _mm256_load_ps (layer.denseWeights + u), dense);
        }

        // Eight lanes are folded to four, then summed. Together with FMA's single rounding, the
        // result can differ in the last bits from the four-lane kernel.
        const auto half = _mm_add_ps (_mm256_castps256_ps128 (dense), _mm256_extractf128_ps (dense, 1));
        return sum (half) + layer.denseBias;
    }

    bool cpuHasWideKernel() noexcept
    {
        // This is required before __builtin_cpu_supports in code that can run during static
        // initialization, as the initialiser of wideKernelOn does.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }
#else
 #define ZEMBRIK_WIDE_KERNEL 0
    bool cpuHasWideKernel() noexcept { return false; }
#endif

    // The flag is set during static initialization, so the wide kernel is on by default wherever
    // the CPU has it. Relaxed order is enough because no other data depends on the flag.
    std::atomic<bool> wideKernelOn { cpuHasWideKernel() };
} // namespace

float fastTanh (float x)
{
    // Lanes 1 to 3 are padding, so one value takes the same vector path as the kernels.
    alignas (16) float lanes[4] = { x, 0.0f, 0.0f, 0.0f };
    store (lanes, tanhV4 (load (lanes)));
    return lanes[0];
}

float fastSigmoid (float x)
{
    alignas (16) float lanes[4] = { x, 0.0f, 0.0f, 0.0f };
    store (lanes, sigmoidV4 (load (lanes)));
    return lanes[0];
}

bool wideKernelAvailable() noexcept
{
    // The CPU is checked once; the initialization of a function-local static is thread-safe in
    // C++11.
    static const bool available = cpuHasWideKernel();
    return available;
}

bool setWideKernelEnabled (bool enabled) noexcept
{
    // A request on a CPU without AVX2 and FMA leaves the flag off; the return value tells the
    // caller which kernel step will use.
    const bool on = enabled && wideKernelAvailable();
    wideKernelOn.store (on, std::memory_order_relaxed);
    return on;
}

float stepVector4 (const LayerView& layer, const float* v)
{
    alignas (16) float gateSums[numRows];
    constexpr int lanes = 4;
    // Eight accumulators of four lanes cover 32 rows per pass, so numRows must be a multiple of
    // 32.
    constexpr int chunk = 8; // accumulators per pass: 32 rows, five passes

    for (int base = 0; base < numRows; base += chunk * lanes)
    {
        V4 acc[chunk];
        for (int q = 0; q < chunk; ++q)
            acc[q] = load (layer.bias + base + q * lanes);

        for (int j = 0; j < layer.numInputs; ++j)
        {
            const auto x = splat (v[j]);
            const float* row = layer.kernel + j * numRows + base;
            for (int q = 0; q < chunk; ++q)
                acc[q] = add (acc[q], mul (load (row + q * lanes), x));
        }

        for (int k = 0; k < numUnits; ++k)
        {
            const auto hk = splat (layer.h[k]);
            const float* row = layer.recurrent + k * numRows + base;
            for (int q = 0; q < chunk; ++q)
                acc[q] = add (acc[q], mul (load (row + q * lanes), hk));
        }

        for (int q = 0; q < chunk; ++q)
            store (gateSums + base + q * lanes, acc[q]);
    }

    // All gate sums are complete before finishStep overwrites h, for the same reason as in
    // stepWide.
    return finishStep (layer, gateSums);
}

float step (const LayerView& layer, const float* v)
{
#if ZEMBRIK_WIDE_KERNEL
    // Another thread may change the flag; the flag is read once per step, so a single step never
    // mixes the two kernels.
    if (wideKernelOn.load (std::memory_order_relaxed))
        return stepWide (layer, v);
#endif
    return stepVector4 (layer, v);
}
} // namespace zembrik::lstm
