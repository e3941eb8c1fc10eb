#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// Keeps every parameter of a parameter store at a finite value. A host can send NaN or an infinity
// as a normalised value (the plug-in wrappers hand it straight to setValueNotifyingHost, and the
// range's clamp lets NaN through). The guard ignores such a value: it sets the parameter's last
// finite value back at once and tells every listener, so the store's raw values (what the audio
// path reads), the editor's controls, the state and the host all keep reading that value.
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
