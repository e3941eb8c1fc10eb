#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// Keeps every parameter of a parameter store at a finite value. A host can send NaN or an infinity
// as a normalised value (the plug-in wrappers hand it straight to setValueNotifyingHost, and the
// range's clamp lets NaN through). The guard ignores such a value: it sets the parameter's last
// finite value back at once and tells the parameter's listeners and the processor's, so the
// parameter, the store's raw values, the editor's controls and the state end on that value.
//
// What it cannot stop:
// - The parameter stores a value before it takes its listener lock. While another thread is
//   telling the listeners of a good value, the store can read the bad one and hold it until the
//   guard puts the finite one back. The audio path never uses such a raw value: it keeps the value
//   it used last (GuipluginAudioProcessor::readParameters).
// - The call that brought the bad value goes on, once the guard is done, to tell the processor's
//   listeners (AudioProcessorListener) that value, after the finite one. JUCE's VST3 and LV2
//   wrappers listen there, but ignore the callback while they set a value the host sent.
//
// Owned by the processor, created after its store and destroyed before it. Its callback runs on
// whatever thread sets a value, the render thread included; it takes no lock of its own and
// allocates nothing.
class FiniteParameterGuard : private juce::AudioProcessorParameter::Listener
{
public:
    explicit FiniteParameterGuard (juce::AudioProcessorValueTreeState& store);
    ~FiniteParameterGuard() override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    struct Guarded
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        std::atomic<float> lastFiniteValue { 0.0f }; // normalised
    };

    std::vector<Guarded> guarded; // by parameter index, sized once

    JUCE_DECLARE_NON_COPYABLE (FiniteParameterGuard)
};
