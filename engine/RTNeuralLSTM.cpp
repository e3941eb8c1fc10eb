#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using zembrik::lstm::LstmNetwork;
using zembrik::lstm::numRows;
using zembrik::lstm::numUnits;

namespace
{
using json = nlohmann::json;

// Reads the PyTorch tensors into a copy of the target network and only then replaces the
// target's weights, so a file with missing, short, ragged or mistyped tensors throws before
// anything changes. Element access goes through at(), which throws out_of_range for a short
// array and type_error for a value that is not an array or a number.
template <int N>
void loadNetwork (const json& stateDict, LstmNetwork<N>& target)
{
    auto staged = std::make_unique<LstmNetwork<N>> (target);

    const auto& inputWeights = stateDict.at ("rec.weight_ih_l0");
    const auto& recurrentWeights = stateDict.at ("rec.weight_hh_l0");
    const auto& inputBias = stateDict.at ("rec.bias_ih_l0");
    const auto& recurrentBias = stateDict.at ("rec.bias_hh_l0");
    const auto& denseWeights = stateDict.at ("lin.weight");
    const auto& denseBias = stateDict.at ("lin.bias");

    // Rows are gate-major (input, forget, candidate, output gate; 40 units each), the same order
    // the network keeps; each matrix is stored transposed.
    for (size_t row = 0; row < (size_t) numRows; ++row)
    {
        const auto& kernelRow = inputWeights.at (row);
        for (size_t j = 0; j < (size_t) N; ++j)
            staged->kernel[j][row] = kernelRow.at (j).template get<float>();

        const auto& recurrentRow = recurrentWeights.at (row);
        for (size_t k = 0; k < (size_t) numUnits; ++k)
            staged->recurrent[k][row] = recurrentRow.at (k).template get<float>();
    }

    for (size_t row = 0; row < (size_t) numRows; ++row)
        staged->bias[row] = inputBias.at (row).template get<float>() + recurrentBias.at (row).template get<float>();

    const auto& denseRow = denseWeights.at (0);
    for (size_t k = 0; k < (size_t) numUnits; ++k)
        staged->denseWeights[k] = denseRow.at (k).template get<float>();

    staged->denseBias = denseBias.at (0).template get<float>();

    // The copy was taken from the target, so its recurrent state is carried over unchanged.
    target = *staged;
}
} // namespace

RT_LSTM::RT_LSTM() noexcept
    : lstmNet1 {}, lstmNet2 {}, lstmNet3 {}, conditioningInput {}
{
}

void RT_LSTM::load_json (const juce::MemoryBlock& modelFile)
{
    const std::string text (static_cast<const char*> (modelFile.getData()), modelFile.getSize());
    const auto model = json::parse (text, nullptr, true, false);

    const int newInputSize = model.at (json::json_pointer ("/model_data/input_size")).get<int>();

    if (newInputSize < 1 || newInputSize > 3)
    {
        // A size this class has no network for loads nothing; model selection still reads it.
        inputSize = newInputSize;
        return;
    }

    const auto& stateDict = model.at ("state_dict");

    if (newInputSize == 1)
        loadNetwork (stateDict, lstmNet1);
    else if (newInputSize == 2)
        loadNetwork (stateDict, lstmNet2);
    else
        loadNetwork (stateDict, lstmNet3);

    inputSize = newInputSize;
}

void RT_LSTM::process (const float* input, float* output, int numSamples)
{
    const auto layer = lstmNet1.view();

    for (int t = 0; t < numSamples; ++t)
    {
        const float sample = input[t];
        output[t] = zembrik::lstm::step (layer, &sample) + sample;
    }
}

void RT_LSTM::process (const float* input, float controlValue, float* output, int numSamples)
{
    if (numSamples <= 0)
    {
        lastParam = controlValue;
        return;
    }

    // A NaN on either side counts as a change.
    paramChanged = ! (controlValue == lastParam);
    if (paramChanged)
        paramStep = (controlValue - lastParam) / (float) numSamples;

    const auto layer = lstmNet2.view();

    for (int t = 0; t < numSamples; ++t)
    {
        conditioningInput[0] = input[t];
        conditioningInput[1] = paramChanged ? lastParam + (float) (t + 1) * paramStep : controlValue;
        output[t] = zembrik::lstm::step (layer, conditioningInput) + conditioningInput[0];
    }

    lastParam = controlValue;
}

void RT_LSTM::reset() noexcept
{
    if (inputSize == 1)
        lstmNet1.clearState();
    else
        lstmNet2.clearState();
}
