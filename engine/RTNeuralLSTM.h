#pragma once

#include "LstmNetwork.h"

#include <juce_core/juce_core.h>

// The neural model of one channel of the tape machine: a 40-unit LSTM layer and one output neuron
// whose value is added to the incoming sample. Holds networks for one, two and three inputs by
// value; the model file says which one it fills.
//
// The processor owns forty of these (two banks of twenty). load_json runs on the thread that
// builds the processor, before any audio; both process overloads and reset run on the audio
// thread and neither allocate nor lock.
class RT_LSTM
{
public:
    RT_LSTM() noexcept;

    // Loads one model file (JSON text). Throws nlohmann::json's parse_error, type_error or
    // out_of_range for text that is not a complete model; the instance is then left as it was.
    void load_json (const juce::MemoryBlock& modelFile);

    // Steps the one-input network once per sample. in and out may be the same array.
    void process (const float* input, float* output, int numSamples);

    // Steps the two-input network once per sample, with the control value ramped linearly from
    // the previous call's value to controlValue over the block. in and out may be the same array.
    void process (const float* input, float controlValue, float* output, int numSamples);

    // Clears the recurrent state of the network in use (one-input when inputSize is 1, otherwise
    // the two-input one).
    void reset() noexcept;

    int inputSize = 1;

private:
    float lastParam = 0.0f;
    float paramStep = 0.0f;
    bool paramChanged = false;

    zembrik::lstm::LstmNetwork<1> lstmNet1;
    zembrik::lstm::LstmNetwork<2> lstmNet2;
    zembrik::lstm::LstmNetwork<3> lstmNet3;

    // Audio sample and control value of the current step of lstmNet2; the spare lanes stay zero.
    alignas (16) float conditioningInput[4];
};
