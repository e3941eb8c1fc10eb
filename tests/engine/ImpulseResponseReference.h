#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The embedded impulse response as the tests' references use it.
namespace ImpulseResponseReference
{
constexpr double recordedRate = 96000.0;

struct DecodedWav
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
};

DecodedWav decodeWav (const void* data, int size);

// The embedded response as the stage's convolution sees it at rate: resampled with the same
// resampler and scaled by 96000 / rate (no normalisation). Trailing samples below 1e-12 are
// dropped; they change a reference by less than that.
std::vector<std::vector<double>> responseAt (double rate);
} // namespace ImpulseResponseReference
