#pragma once

#include "IRInterpProcessor.h"
#include "RTNeuralLSTM.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class FiniteParameterGuard;
class LevelFollower;
class ProcessorPresetManager;

// The plug-in instance. The host's wrapper creates one per opened component and drives it only
// through the juce::AudioProcessor operations below: construction, destruction and the state
// calls on host threads, prepareToPlay/releaseResources on a host thread outside rendering,
// processBlock on the render thread, createEditor on the message thread. The processor owns all
// audio state and takes no lock of its own.
class GuipluginAudioProcessor : public juce::AudioProcessor
{
public:
    GuipluginAudioProcessor();
    ~GuipluginAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static constexpr int numModelSlots = 20;

    // Which bank slot plays, and the oversampling order, for the switch states and a sample rate;
    // -1 where the rate has none.
    struct ModelChoice
    {
        int slot = -1;
        int oversamplingOrder = -1;
    };
    static ModelChoice selectModels (bool ultra, bool bias, bool fastSpeed, double sampleRate);

    // Cutoffs are kept below this fraction of the sample rate, where the filters stay stable.
    static constexpr float highestCutoffRatio = 0.49f;

    // The largest input magnitude the chain takes (+120 dBFS); larger finite samples are bounded
    // to it. No real signal comes within 60 dB of it, and no stage comes near overflow from it:
    // each is linear in the signal or bounds it (the model's gates), and with every knob at its
    // extreme a block at the limit comes out below 1e7, so even the convolution's sums over
    // thousands of samples stay some twenty orders of magnitude under the float range (3.4e38).
    // Near that range the oversamplers' filters overflow to infinity and keep it in their state.
    static constexpr float inputLimit = 1.0e6f;

private:
    // The fifteen raw parameter values of one block, read once at its start.
    struct BlockParameters
    {
        float outputTrimDb, inputTrimDb, mix;
        bool power;
        float drive, outputLevel, lowPassHz, highPassHz, lowShelfGain, highShelfGain;
        bool ultra, bias, twoTrack, fastSpeed, autoGainOff;
    };

    // The audio path, in chain order. They run with the thread's cancellation deferred (see
    // processBlock), so a host that cancels its audio thread never unwinds through them.
    void renderBlock (juce::AudioBuffer<float>& buffer);
    static void sanitiseInput (juce::AudioBuffer<float>& buffer);
    void processPiece (juce::AudioBuffer<float>& buffer);
    BlockParameters readParameters();
    void updateFilterCoefficients (const BlockParameters& p, double sampleRate);
    void updatePreModelLowPass (double sampleRate);
    void decayMeterForPowerOff (int numSamples);
    void checkSwitchChanges (const BlockParameters& p);
    void setGainTargets (const BlockParameters& p);
    void applyInputGains (juce::AudioBuffer<float>& buffer);
    void applyPreModelFilters (juce::AudioBuffer<float>& buffer, bool stereo);
    void runModelStage (juce::AudioBuffer<float>& buffer, const BlockParameters& p);
    void runModels (float* const* channels, int numChannels, int numSamples, float drive);
    void applyDcHighPass (juce::AudioBuffer<float>& buffer);
    void runFadeStep (juce::AudioBuffer<float>& buffer);
    void applyPostModelFilters (juce::AudioBuffer<float>& buffer, bool stereo);
    void updateMeter (const juce::AudioBuffer<float>& buffer);
    void applyOutputStages (juce::AudioBuffer<float>& buffer, const BlockParameters& p);

    void keepParametersWithNonFiniteValuesIn (juce::ValueTree& tree) const;
    void keepParametersMissingFrom (juce::ValueTree& tree) const;

    using IIRFilter = juce::dsp::IIR::Filter<float>;
    using Duplicator = juce::dsp::ProcessorDuplicator<IIRFilter, juce::dsp::IIR::Coefficients<float>>;

    std::array<IIRFilter, 2> highPassFilters;
    std::array<IIRFilter, 2> lowPassFilters;
    std::array<RT_LSTM, numModelSlots> modelBankLeft;
    std::array<RT_LSTM, numModelSlots> modelBankRight;
    bool conditionedModel = false;

public:
    std::atomic<int> modelFadeCounter { 0 };

private:
    bool modelsReady = false;

public:
    std::atomic<float> meterLevel { 0.0f };
    std::unique_ptr<juce::AudioProcessorValueTreeState> valueTreeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    std::unique_ptr<FiniteParameterGuard> parameterGuard; // after the store, which must outlive it
    std::unique_ptr<LevelFollower> meterFollower;
    IRInterpProcessor irProcessor;
    RT_LSTM* currentModelLeft = nullptr;
    RT_LSTM* currentModelRight = nullptr;
    RT_LSTM* pendingModelLeft = nullptr;
    RT_LSTM* pendingModelRight = nullptr;
    Duplicator dcHighPass;
    juce::dsp::Gain<float> driveGain, inputTrimGain, outputTrimGain, dryGain, wetGain, outputLevelGain, autoGain;
    std::array<IIRFilter, 2> preModelLowPass;
    std::array<IIRFilter, 2> lowShelfFilters;
    std::array<IIRFilter, 2> highShelfFilters;
    bool modelSelectionDirty = true;
    bool modelInstallPending = false; // a selection's models wait for fade step 8 (render thread)
    int pendingSequenceStep = 0;      // the step that sequence runs next, while they wait
    bool previousUltraState = false, previousBiasState = false, previousFastSlowState = false;
    int oversamplingOrder = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> wetOversampler, dryOversampler;
    bool isPrepared = false;
    int preparedBlockSize = 1; // the largest block the chain's buffers hold (prepareToPlay)
    juce::AudioBuffer<float> dryBuffer;

    // The store's raw values, looked up once: read order of a block (see readParameters).
    std::array<std::atomic<float>*, 15> rawParameters {};
    // The values the audio path used last, in the same order: the defaults until the first read.
    std::array<float, 15> lastUsedParameters {};

    friend struct ProcessorProbe; // white-box access for the engine tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
