#pragma once

// Small shared pieces of the test suites: the parameter IDs, the non-finite values a damaged state
// or preset can hold, seeded noise, and a bit-exact comparison of two buffers.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace testcases
{
inline const char* const parameterIds[] = { "driveKnob", "outputKnob", "intrimKnob", "outtrimKnob", "drymixKnob",
                                            "lpKnob", "hpKnob", "LFKnob", "HFKnob", "ultraButton",
                                            "powerButton", "AgainButton", "BiasButton", "FastSlowButton", "TrackButton" };

struct BadValue
{
    const char* name;
    juce::var value;
};

// NaN and the infinities, as doubles and as the texts the store would read as them.
inline std::vector<BadValue> badValues()
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    return { { "NaN double", nan }, { "\"nan\"", "nan" }, { "+inf double", inf }, { "-inf double", -inf },
             { "\"inf\"", "inf" }, { "\"-inf\"", "-inf" } };
}

// Uniform noise in [-amplitude, amplitude], the same for the same seed.
inline juce::AudioBuffer<float> noise (int channels, int length, float amplitude, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// Same shape and the same bits in every sample.
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace testcases
