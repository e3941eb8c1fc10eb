#include "InterpolatableConvolution.h"

#include <cmath>

InterpolatableConvolution::InterpolatableConvolution (const void* data, int size, float position, float gainDb)
    : paramValue (position),
      gainLinear (std::pow (10.0f, gainDb / 20.0f)),
      convolution (std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::Latency { 0 }, *messageQueue))
{
    // Whole response, both channels, as recorded: no trim, no size limit, no normalisation.
    convolution->loadImpulseResponse (data,
                                      static_cast<size_t> (size),
                                      juce::dsp::Convolution::Stereo::yes,
                                      juce::dsp::Convolution::Trim::no,
                                      0,
                                      juce::dsp::Convolution::Normalise::no);
}

InterpolatableConvolution::InterpolatableConvolution (InterpolatableConvolution&& other)
    : paramValue (other.paramValue),
      gainLinear (other.gainLinear),
      convolution (std::move (other.convolution)),
      outputBuffer (std::move (other.outputBuffer)),
      weightGain (std::move (other.weightGain)),
      wasActive (other.wasActive)
{
}

InterpolatableConvolution& InterpolatableConvolution::operator= (InterpolatableConvolution&& other)
{
    // Both objects already hold a reference to the one shared queue, so it stays as it is.
    paramValue = other.paramValue;
    gainLinear = other.gainLinear;
    convolution = std::move (other.convolution);
    outputBuffer = std::move (other.outputBuffer);
    weightGain = std::move (other.weightGain);
    wasActive = other.wasActive;
    return *this;
}
