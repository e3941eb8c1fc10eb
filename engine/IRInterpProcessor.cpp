/*
 * Turns a blend position into target gains for the responses and mixes them. setParamValue sorts
 * the response indices in distanceOrder by their distance to the position, gives the nearest two
 * linear weights and gives all others zero. process then convolves its own copy of the block for
 * each response whose gain is nonzero or still ramping, and sums those copies. distanceOrder stays
 * a permutation of the indices of convolutions because addImpulseResponse grows both together, and
 * minParam and maxParam bound the positions that were added.
 */
#include "IRInterpProcessor.h"

#include <algorithm>
#include <cmath>

void IRInterpProcessor::addImpulseResponse (const void* data, int size, float position, float gainDb)
{
    // The first response sets both bounds; later ones only widen them.
    if (convolutions.empty())
    {
        minParam = position;
        maxParam = position;
    }
    else
    {
        minParam = std::min (minParam, position);
        maxParam = std::max (maxParam, position);
    }

    distanceOrder.push_back (distanceOrder.size());
    convolutions.emplace_back (data, size, position, gainDb);
}

void IRInterpProcessor::setParamValue (float x)
{
    if (convolutions.empty())
        return;

    if (convolutions.size() == 1)
    {
        // With one response, the position is irrelevant. Returning here also keeps the code below
        // from reading distanceOrder[1], which exists only with two or more responses.
        convolutions.front().weightGain.setGainLinear (convolutions.front().gainLinear);
        return;
    }

    // minParam and maxParam are positions of real responses, so a clamped request lands exactly on
    // an end response: with responses at 0 and 1, x = 1.4 becomes 1 and takes the exact-hit
    // branch.
    const auto position = x < minParam ? minParam : (maxParam < x ? maxParam : x);

    // Continues from the previous call's order, which is usually already sorted.
    std::sort (distanceOrder.begin(), distanceOrder.end(), [this, position] (size_t a, size_t b)
    {
        return std::abs (convolutions[a].paramValue - position) < std::abs (convolutions[b].paramValue - position);
    });

    auto& nearest = convolutions[distanceOrder[0]];
    auto& second = convolutions[distanceOrder[1]];
    const auto p0 = nearest.paramValue;
    const auto p1 = second.paramValue;

    // An exact hit, or two nearest responses at one position (no blend to compute): the nearest
    // one plays alone at full weight.
    if (p0 == position || p0 == p1)
    {
        nearest.weightGain.setGainLinear (nearest.gainLinear);

        for (size_t i = 1; i < distanceOrder.size(); ++i)
            convolutions[distanceOrder[i]].weightGain.setGainLinear (0.0f);

        return;
    }

    // With the nearest response at 0, the second at 1 and position 0.25: w = 1 - |(0 - 0.25) / (0
    // - 1)| = 0.75, so the nearest gets 0.75 of its gain and the second gets 0.25. For a position
    // between the two, w lies in 0.5..1.
    const auto w = 1.0f - std::abs ((p0 - position) / (p0 - p1));
    nearest.weightGain.setGainLinear (nearest.gainLinear * w);
    second.weightGain.setGainLinear (second.gainLinear * (1.0f - w));

    for (size_t i = 2; i < distanceOrder.size(); ++i)
        convolutions[distanceOrder[i]].weightGain.setGainLinear (0.0f);
}

void IRInterpProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& c : convolutions)
    {
        c.convolution->prepare (spec);
        c.outputBuffer.setSize (static_cast<int> (spec.numChannels), static_cast<int> (spec.maximumBlockSize), false, false, false);
        c.weightGain.prepare (spec);
        // The ramp length applies to every later gain change. prepare also resets the gain, so no
        // old ramp carries over.
        c.weightGain.setRampDurationSeconds (0.05);
        c.wasActive = false;
    }
}

void IRInterpProcessor::process (juce::AudioBuffer<float>& buffer)
{
    for (auto& c : convolutions)
    {
        // Keeps the prepared storage for any block up to the prepared size.
        c.outputBuffer.makeCopyOf (buffer, true);

        // A response that is ramping down to zero keeps running until the ramp ends, so its sound
        // fades out instead of stopping abruptly.
        const bool active = c.weightGain.isSmoothing() || c.weightGain.getGainLinear() != 0.0f;

        if (active)
        {
            c.wasActive = true;
            juce::dsp::AudioBlock<float> block (c.outputBuffer);
            juce::dsp::ProcessContextReplacing<float> context (block);
            c.convolution->process (context);
            c.weightGain.process (context);
        }
        else
        {
            // A response that drops out forgets its history once, so a later return has no old tail.
            if (c.wasActive)
            {
                c.wasActive = false;
                c.convolution->reset();
            }

            // clear() also flags the buffer, which lets the summing loop below skip it.
            c.outputBuffer.clear();
        }
    }

    // Every response already holds its copy of the input, so the input can be overwritten. With no
    // responses, the block ends as silence.
    buffer.clear();

    for (auto& c : convolutions)
    {
        if (c.outputBuffer.hasBeenCleared())
            continue;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.addFrom (channel, 0, c.outputBuffer, channel, 0, buffer.getNumSamples());
    }
}
