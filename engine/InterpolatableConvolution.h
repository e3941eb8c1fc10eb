#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// One response of the impulse-response stage: its blend position and gain, a zero-latency stereo
// convolution engine and the scratch buffer it convolves into. IRInterpProcessor holds it by value;
// built and prepared on the processor's preparing thread, processed on the audio thread.
class InterpolatableConvolution
{
public:
    // Queues the decode of the audio file at data (not copied: it must outlive this object) on the
    // process-wide "Convolution background loader" thread. gainLinear = 10^(gainDb / 20).
    InterpolatableConvolution (const void* data, int size, float position, float gainDb);

    // Takes over the engine, the buffer's storage and the gain state; the new object holds its own
    // reference to the shared queue.
    InterpolatableConvolution (InterpolatableConvolution&& other);
    InterpolatableConvolution& operator= (InterpolatableConvolution&& other);

    InterpolatableConvolution (const InterpolatableConvolution&) = delete;
    InterpolatableConvolution& operator= (const InterpolatableConvolution&) = delete;

    float paramValue = 0.0f;
    float gainLinear = 1.0f;
    juce::SharedResourcePointer<juce::dsp::ConvolutionMessageQueue> messageQueue;
    std::unique_ptr<juce::dsp::Convolution> convolution;
    juce::AudioBuffer<float> outputBuffer;
    juce::dsp::Gain<float> weightGain;
    bool wasActive = false;
};
