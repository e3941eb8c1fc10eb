#pragma once

// Small shared pieces of the test suites: the parameter IDs, the non-finite values a damaged state
// or preset can hold, a processor set up as a host would, seeded noise, and buffer checks.

#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <vector>

namespace testhelpers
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

// The non-finite floats a host or an upstream plug-in can send: a NaN and both infinities.
inline const float nonFiniteFloats[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity() };

// Sets a parameter in its own units, as a host or the editor does.
inline void set (GuipluginAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.valueTreeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A value away from the default, so that "unchanged" cannot pass as "reset to the default".
inline void moveFromDefault (GuipluginAudioProcessor& p, const char* id)
{
    auto* parameter = p.valueTreeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.2f : 0.8f);
    if (juce::String (id) == "powerButton")
        parameter->setValueNotifyingHost (0.0f); // keep the chain running
}

// The raw value the audio thread reads.
inline float raw (GuipluginAudioProcessor& p, const char* id)
{
    return p.valueTreeState->getRawParameterValue (id)->load();
}

// A processor with a stereo or (channels == 1) mono layout.
inline std::unique_ptr<GuipluginAudioProcessor> makeProcessor (int channels = 2)
{
    auto p = std::make_unique<GuipluginAudioProcessor>();
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (p->setBusesLayout (mono));
    }
    return p;
}

// Prepares as a host does: rate and block size first, then prepareToPlay.
inline void prepare (GuipluginAudioProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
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
inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace testhelpers
