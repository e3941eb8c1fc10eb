#pragma once

#include "PluginProcessor.h"

#include <vector>

// White-box access to the processor's chain state.
struct ProcessorProbe
{
    explicit ProcessorProbe (GuipluginAudioProcessor& p) : processor (p) {}

    int slotOf (const RT_LSTM* model) const { return model == nullptr ? -1 : (int) (model - processor.modelBankLeft.data()); }
    int currentSlot() const { return slotOf (processor.currentModelLeft); }
    int pendingSlot() const { return slotOf (processor.pendingModelLeft); }
    bool rightMatchesLeft() const
    {
        auto slotRight = [this] (const RT_LSTM* m) { return m == nullptr ? -1 : (int) (m - processor.modelBankRight.data()); };
        return slotRight (processor.currentModelRight) == currentSlot() && slotRight (processor.pendingModelRight) == pendingSlot();
    }
    bool modelsReady() const { return processor.modelsReady; }
    int oversamplingOrder() const { return processor.oversamplingOrder; }
    int wetFactor() const { return processor.wetOversampler == nullptr ? 0 : (int) processor.wetOversampler->getOversamplingFactor(); }
    float wetOversamplerLatency() const { return processor.wetOversampler->getLatencyInSamples(); }
    bool selectionDirty() const { return processor.modelSelectionDirty; }
    void fadeStep (juce::AudioBuffer<float>& buffer) { processor.runFadeStep (buffer); }
    static void sanitiseInput (juce::AudioBuffer<float>& buffer) { GuipluginAudioProcessor::sanitiseInput (buffer); }

    // What the next block does before its fade step when a switch has changed: the counter is 12
    // and the new models wait. A store made now falls between that selection and the fade step.
    void selectModelsAsTheNextBlockWould() { processor.checkSwitchChanges (processor.readParameters()); }
    std::vector<float> gains() const
    {
        std::vector<float> values;
        for (const auto* g : { &processor.driveGain, &processor.inputTrimGain, &processor.outputTrimGain, &processor.dryGain,
                               &processor.wetGain, &processor.outputLevelGain, &processor.autoGain })
            values.push_back (g->getGainLinear());
        return values;
    }

    GuipluginAudioProcessor& processor;
};
