#pragma once

// One fixed-size LSTM layer of 40 units followed by a single linear output neuron, with its
// recurrent state. Held by value inside RT_LSTM and owns no heap memory. step() runs on the audio
// thread: no allocation, no lock, no exception.
//
// Gate rows follow the trained files: rows 0-39 input gate, 40-79 forget gate, 80-119 cell
// candidate, 120-159 output gate. Weights are stored transposed (input-major), so one step is a
// sum of 160-wide rows, each scaled by one input or one previous output.
namespace zembrik::lstm
{
constexpr int numUnits = 40;
constexpr int numRows = 4 * numUnits;

// Both rational forms have reached their limits to float precision at this magnitude. Bounding
// the argument keeps huge or non-finite gate and cell values from becoming NaN, so the recurrent
// state can never get stuck in a non-finite value.
constexpr float argumentLimit = 40.0f;

float fastTanh (float x);
float fastSigmoid (float x);

// The 8-lane AVX2/FMA kernel is used where the processor has it; the 4-lane kernel is the
// reference and the fallback. Switching is for start-up, tests and benchmarks, never while audio
// runs. setWideKernelEnabled returns whether the wide kernel is in use afterwards.
bool wideKernelAvailable() noexcept;
bool setWideKernelEnabled (bool enabled) noexcept;

struct LayerView
{
    int numInputs;
    const float* kernel;    // numInputs rows of numRows
    const float* recurrent; // numUnits rows of numRows
    const float* bias;      // numRows
    const float* denseWeights;
    float denseBias;
    float* h;
    float* c;
};

// One step of the layer for the input vector v (numInputs values); updates h and c and returns
// the output neuron's value, without the skip connection.
float step (const LayerView& layer, const float* v);
float stepVector4 (const LayerView& layer, const float* v);

template <int NumInputs>
struct LstmNetwork
{
    static_assert (NumInputs >= 1 && NumInputs <= 3);
    static constexpr unsigned long inputCount = NumInputs;

    alignas (32) float kernel[inputCount][numRows];
    alignas (32) float recurrent[numUnits][numRows];
    alignas (32) float bias[numRows];
    alignas (32) float denseWeights[numUnits];
    float denseBias;
    alignas (32) float h[numUnits];
    alignas (32) float c[numUnits];

    LayerView view()
    {
        return { NumInputs, &kernel[0][0], &recurrent[0][0], bias, denseWeights, denseBias, h, c };
    }

    void clearState() noexcept
    {
        for (auto& x : h)
            x = 0.0f;
        for (auto& x : c)
            x = 0.0f;
    }
};
} // namespace zembrik::lstm
