// Nanoseconds per sample of one 40-unit LSTM model: the project's kernel (8-lane where the
// processor has AVX2/FMA, and the 4-lane reference), a straightforward Eigen version of the same
// step and a plain scalar loop.
//
//   build/bench/LstmBench --benchmark_min_time=1
#include "RTNeuralLSTM.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// rows is four gate blocks of units each (40 × 4 = 160), in the order input, forget, cell, output
// that EigenStep and ScalarLoop slice them in; blockSize is both the samples per timed iteration
// and the multiplier of the ns/sample counter.
constexpr int units = 40, rows = 160, blockSize = 512;

// Seed 1 gives every benchmark the same weights, shaped like the state_dict it writes: ih is 160 ×
// 1 for one input, hh is 160 × 40, two 160-long biases and 40 dense weights.
struct RandomModel
{
    std::vector<std::vector<float>> ih, hh;
    std::vector<float> biasIh, biasHh, dense;
    float denseBias = 0.01f;

    RandomModel()
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
        for (int r = 0; r < rows; ++r)
        {
            // Input weights span ±0.9, three times the ±0.3 of every other weight.
            ih.push_back ({ 3.0f * dist (rng) });
            hh.emplace_back();
            for (int k = 0; k < units; ++k)
                hh.back().push_back (dist (rng));
            biasIh.push_back (dist (rng));
            biasHh.push_back (dist (rng));
        }
        for (int k = 0; k < units; ++k)
            dense.push_back (dist (rng));
    }

    // lin.weight is wrapped as a 1 × 40 matrix and lin.bias as a one-element list, so both match
    // the two-dimensional and one-dimensional shapes of the other entries; the JSON text bytes
    // become the MemoryBlock.
    juce::MemoryBlock file() const
    {
        nlohmann::json j { { "model_data", { { "input_size", 1 } } },
                           { "state_dict", { { "rec.weight_ih_l0", ih }, { "rec.weight_hh_l0", hh },
                                             { "rec.bias_ih_l0", biasIh }, { "rec.bias_hh_l0", biasHh },
                                             { "lin.weight", std::vector<std::vector<float>> { dense } },
                                             { "lin.bias", std::vector<float> { denseBias } } } } };
        const auto text = j.dump();
        return { text.data(), text.size() };
    }
};

// A fixed sine of amplitude 0.5, e.g. t = 10 gives 0.5 · sin (0.5) ≈ 0.24.
std::vector<float> signal()
{
    std::vector<float> x (blockSize);
    for (int t = 0; t < blockSize; ++t)
        x[(size_t) t] = 0.5f * std::sin (0.05f * (float) t);
    return x;
}

// The lane choice is set before the model loads and is switched back on at the end, so later
// benchmarks in the process start with it enabled; a machine without AVX2/FMA reports the wide
// case as an error instead of timing the 4-lane path twice.
void runKernel (benchmark::State& state, bool wide)
{
    if (wide && ! zembrik::lstm::wideKernelAvailable())
    {
        state.SkipWithError ("no AVX2/FMA");
        return;
    }
    zembrik::lstm::setWideKernelEnabled (wide);
    RT_LSTM model;
    model.load_json (RandomModel().file());
    auto x = signal();

    for (auto _ : state)
    {
        // Processes in place: the output overwrites x and becomes the next iteration's input.
        model.process (x.data(), x.data(), blockSize);
        benchmark::DoNotOptimize (x.data());
        // Halving the fed-back samples keeps the input changing between iterations, and in the two
        // residual versions below it keeps x = 0.5 (y + x) bounded.
        for (auto& v : x)
            v *= 0.5f;
    }
    // kIsRate divides samples by elapsed seconds and kInvert turns that into seconds per sample,
    // e.g. 512 samples in 10 µs shows about 19.5 ns.
    state.counters["ns/sample"] = benchmark::Counter ((double) blockSize * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    zembrik::lstm::setWideKernelEnabled (true);
}

void ZembrikKernel (benchmark::State& state) { runKernel (state, true); }
void ZembrikKernel4Lane (benchmark::State& state) { runKernel (state, false); }

// One 160 x 41 matrix times [x; h; 1] per sample, then the gates with Eigen's own functions.
void EigenStep (benchmark::State& state)
{
    const RandomModel m;
    // Column 0 holds the input weight, columns 1 to 40 the recurrent weights and column 41 the two
    // biases summed, so one product with input gives all 160 gate pre-activations.
    Eigen::MatrixXf weights (rows, units + 2);
    for (int r = 0; r < rows; ++r)
    {
        weights (r, 0) = m.ih[(size_t) r][0];
        for (int k = 0; k < units; ++k)
            weights (r, 1 + k) = m.hh[(size_t) r][(size_t) k];
        weights (r, units + 1) = m.biasIh[(size_t) r] + m.biasHh[(size_t) r];
    }
    const Eigen::VectorXf dense = Eigen::Map<const Eigen::VectorXf> (m.dense.data(), units);
    // input is laid out as [x, h0..h39, 1]; h and c start at zero and carry over between samples
    // and iterations.
    Eigen::VectorXf input = Eigen::VectorXf::Zero (units + 2), gates (rows), c = Eigen::VectorXf::Zero (units);
    input (units + 1) = 1.0f;
    auto x = signal();

    for (auto _ : state)
    {
        for (auto& sample : x)
        {
            input (0) = sample;
            gates.noalias() = weights * input;
            const Eigen::ArrayXf i = 1.0f / (1.0f + (-gates.segment (0, units).array()).exp());
            const Eigen::ArrayXf f = 1.0f / (1.0f + (-gates.segment (units, units).array()).exp());
            const Eigen::ArrayXf g = gates.segment (2 * units, units).array().tanh();
            const Eigen::ArrayXf o = 1.0f / (1.0f + (-gates.segment (3 * units, units).array()).exp());
            c = (f * c.array() + i * g).matrix();
            // h is written straight back into input so the next sample's product uses it.
            input.segment (1, units) = (o * c.array().tanh()).matrix();
            // Output is dense · h + bias plus the input sample, the same residual form as
            // ScalarLoop.
            sample = input.segment (1, units).dot (dense) + m.denseBias + sample;
        }
        benchmark::DoNotOptimize (x.data());
        for (auto& v : x)
            v *= 0.5f;
    }
    state.counters["ns/sample"] = benchmark::Counter ((double) blockSize * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same step as plain scalar loops over the PyTorch layout, with the rational forms.
void ScalarLoop (benchmark::State& state)
{
    const RandomModel m;
    std::vector<float> h (units), c (units), a (rows), bias (rows);
    for (int r = 0; r < rows; ++r)
        bias[(size_t) r] = m.biasIh[(size_t) r] + m.biasHh[(size_t) r];
    auto x = signal();

    for (auto _ : state)
    {
        for (auto& sample : x)
        {
            for (int r = 0; r < rows; ++r)
            {
                // Each row is one gate unit's dot product over the row-major weights, starting
                // from the merged bias and the input term.
                float sum = bias[(size_t) r] + m.ih[(size_t) r][0] * sample;
                for (int k = 0; k < units; ++k)
                    sum += m.hh[(size_t) r][(size_t) k] * h[(size_t) k];
                a[(size_t) r] = sum;
            }
            float y = m.denseBias;
            for (int u = 0; u < units; ++u)
            {
                const float i = zembrik::lstm::fastSigmoid (a[(size_t) u]);
                const float f = zembrik::lstm::fastSigmoid (a[(size_t) (units + u)]);
                const float g = zembrik::lstm::fastTanh (a[(size_t) (2 * units + u)]);
                const float o = zembrik::lstm::fastSigmoid (a[(size_t) (3 * units + u)]);
                c[(size_t) u] = f * c[(size_t) u] + i * g;
                h[(size_t) u] = o * zembrik::lstm::fastTanh (c[(size_t) u]);
                y += m.dense[(size_t) u] * h[(size_t) u];
            }
            // Residual: the dense output is added to the input sample.
            sample = y + sample;
        }
        benchmark::DoNotOptimize (x.data());
        for (auto& v : x)
            v *= 0.5f;
    }
    state.counters["ns/sample"] = benchmark::Counter ((double) blockSize * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (ZembrikKernel);
BENCHMARK (ZembrikKernel4Lane);
BENCHMARK (EigenStep);
BENCHMARK (ScalarLoop);
// Supplies main for the four registered benchmarks.
BENCHMARK_MAIN();
