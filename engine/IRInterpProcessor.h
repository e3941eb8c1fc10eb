#pragma once

#include "InterpolatableConvolution.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

// The impulse-response stage: responses placed along one blend axis, the two nearest to the blend
// position crossfaded linearly. The processor owns one (irProcessor): addImpulseResponse in its
// constructor, prepare in prepareToPlay, setParamValue and process on the audio thread.
class IRInterpProcessor
{
public:
    IRInterpProcessor() = default;

    // Adds a response at position with gain gainDb. data is an audio file in memory (not copied,
    // it must outlive this object); it is decoded on the background loader thread, or inside
    // prepare when still pending then. Call before prepare, never while process may run.
    void addImpulseResponse (const void* data, int size, float position, float gainDb);

    // Sets each response's weight target for blend position x; changes ramp over 0.05 s once
    // prepared. With one response it stays at full weight; with none this does nothing. When the
    // two nearest responses share one position the nearest plays alone at full weight.
    void setParamValue (float x);

    // Rebuilds every engine for spec (finishing any queued load on this thread), sizes the scratch
    // buffers and stops any ramp.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Replaces buffer (mono or stereo) by the weighted sum of its convolutions with the responses;
    // silence when no response was added. Allocates only when the block's channel count or length
    // differs from the previous block's (or, for the first block, from the prepared ones).
    void process (juce::AudioBuffer<float>& buffer);

    std::vector<InterpolatableConvolution> convolutions;
    std::vector<size_t> distanceOrder;
    float minParam = 0.0f;
    float maxParam = 0.0f;
};
