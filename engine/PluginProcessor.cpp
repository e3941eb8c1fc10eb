#include "PluginProcessor.h"

#include "EmbeddedResources.h"
#include "FiniteParameterGuard.h"
#include "LevelFollower.h"
#include "PluginEditor.h"
#include "ProcessorPresetManager.h"
#include "StateBlobReader.h"

#include <cmath>
#include <limits>

#if JUCE_LINUX || JUCE_BSD
 #include <pthread.h>
#endif


GuipluginAudioProcessor::GuipluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Every model file is copied first, then each is parsed into the same slot of both banks.
    std::vector<juce::MemoryBlock> modelFiles;
    modelFiles.reserve (numModelSlots);
    for (const char* name : EmbeddedResources::modelNames)
    {
        const auto resource = EmbeddedResources::get (name);
        modelFiles.emplace_back (resource.data, (size_t) resource.size);
    }

    for (size_t slot = 0; slot < (size_t) numModelSlots; ++slot)
    {
        // A build made while models are still being trained lacks some files: such a slot stays
        // empty and passes the signal through. A file that is present must load.
        if (modelFiles[slot].isEmpty())
            continue;

        modelBankLeft[slot].load_json (modelFiles[slot]);
        modelBankRight[slot].load_json (modelFiles[slot]);
    }

    modelFiles.clear();

    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Zembrik", generateLayout());
    parameterGuard = std::make_unique<FiniteParameterGuard> (*valueTreeState);
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *valueTreeState, ProcessorPresetManager::defaultPresetFolder());

    const char* const readOrder[] = { "outtrimKnob", "intrimKnob", "drymixKnob", "powerButton", "driveKnob",
                                      "outputKnob", "lpKnob", "hpKnob", "LFKnob", "HFKnob", "ultraButton",
                                      "BiasButton", "TrackButton", "FastSlowButton", "AgainButton" };
    for (size_t i = 0; i < rawParameters.size(); ++i)
    {
        rawParameters[i] = valueTreeState->getRawParameterValue (readOrder[i]);
        lastUsedParameters[i] = rawParameters[i]->load(); // the store has just been built: its defaults
    }

    const auto impulseResponse = EmbeddedResources::get ("impulseResponseWav");
    if (impulseResponse.exists())
        irProcessor.addImpulseResponse (impulseResponse.data, impulseResponse.size, 1.0f, -1.0f);
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addKnob = [&layout] (const char* id, const char* name, float start, float end, float interval, float defaultValue) {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id },
            name,
            juce::NormalisableRange<float> (start, end, interval),
            defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (id).withCategory (juce::AudioProcessorParameter::genericParameter)));
    };

    auto addSwitch = [&layout] (const char* id, const char* name, bool defaultValue) {
        layout.add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { id },
            name,
            defaultValue,
            juce::AudioParameterBoolAttributes().withLabel (id)));
    };

    addKnob ("driveKnob", "Drive", 0.1f, 1.5f, 0.0001f, 0.3f);
    addKnob ("outputKnob", "Output Knob", 0.0f, 0.7889f, 0.0001f, 0.5545f);
    addKnob ("intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f);
    addKnob ("outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f);
    addKnob ("drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f);
    addKnob ("lpKnob", "Low Pass", 2000.0f, 20000.0f, 0.1f, 20000.0f);
    addKnob ("hpKnob", "High Pass", 20.0f, 500.0f, 0.1f, 20.0f);
    addKnob ("LFKnob", "Low Shelf", 0.08f, 2.0f, 0.001f, 1.0f);
    addKnob ("HFKnob", "High Shelf", 0.08f, 2.0f, 0.001f, 1.0f);
    addSwitch ("ultraButton", "Ultra Mode", true);
    addSwitch ("powerButton", "Power Switch", false);
    addSwitch ("AgainButton", "AutoGain", false);
    addSwitch ("BiasButton", "Bias Switch", true);
    addSwitch ("FastSlowButton", "Speed Switch", true);
    addSwitch ("TrackButton", "2 TRACK", true);

    return layout;
}

const juce::String GuipluginAudioProcessor::getName() const { return "Zembrik"; }

namespace
{
using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// Offset added to "outputKnob", by Bias (first index) and Speed.
constexpr float outputOffsets[2][2] = { { 0.0754f, 0.0333f }, { 0.0507f, 0.5111f } };

constexpr int groupHigh = 4;

// Bank slot by rate group (44k, 48k, 88k, 96k, High), Bias and Speed. The slots follow the order in
// which the model files fill the banks, which is why Speed-on is 3/2 in the 44k row and 6/7,
// 10/11, ... elsewhere.
constexpr int slotTable[5][2][2] = {
    { { 1, 3 }, { 0, 2 } },
    { { 5, 6 }, { 4, 7 } },
    { { 9, 10 }, { 8, 11 } },
    { { 13, 14 }, { 12, 15 } },
    { { 17, 18 }, { 16, 19 } },
};

int rateGroup (double sampleRate)
{
    if (sampleRate == 44100.0) return 0;
    if (sampleRate == 48000.0) return 1;
    if (sampleRate == 88200.0) return 2;
    if (sampleRate == 96000.0) return 3;
    if (sampleRate == 176400.0 || sampleRate == 192000.0) return groupHigh;
    return -1;
}

float limitCutoff (float frequency, double sampleRate)
{
    return std::min (frequency, GuipluginAudioProcessor::highestCutoffRatio * (float) sampleRate);
}

// Replaces a filter's coefficients in place: the filter keeps its coefficient object, so nothing is
// allocated on the audio thread.
template <size_t N>
void setCoefficients (juce::dsp::IIR::Filter<float>& filter, const std::array<float, N>& values)
{
    *filter.coefficients = values;
}
} // namespace

GuipluginAudioProcessor::ModelChoice GuipluginAudioProcessor::selectModels (bool ultra, bool bias, bool fastSpeed, double sampleRate)
{
    ModelChoice choice;
    const int group = rateGroup (sampleRate);

    if (group >= 0)
        choice.oversamplingOrder = group <= 1 ? 2 : (group <= 3 ? 1 : 0);

    // Without Ultra the models run inside the oversamplers, at 176.4 or 192 kHz (or at 2x the
    // constructor's order for an unlisted rate).
    const int modelGroup = ultra ? group : groupHigh;
    if (modelGroup >= 0)
        choice.slot = slotTable[modelGroup][bias ? 1 : 0][fastSpeed ? 1 : 0];

    return choice;
}

void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto outputChannels = (juce::uint32) getTotalNumOutputChannels();
    const auto mainChannels = (juce::uint32) getMainBusNumOutputChannels();
    const auto maxBlock = (juce::uint32) std::max (1, maximumBlockSize);
    preparedBlockSize = (int) maxBlock;

    // 1. The 20 Hz high-pass after the model stage.
    *dcHighPass.state = Coefficients::makeHighPass (sampleRate, 20.0f);
    dcHighPass.prepare ({ sampleRate, maxBlock, outputChannels });

    // 2. Impulse-response stage.
    irProcessor.setParamValue (0.0f);
    irProcessor.prepare ({ sampleRate, maxBlock, mainChannels });

    // 3. Models for the current switches, installed at once.
    const auto parameters = readParameters();
    const auto choice = selectModels (parameters.ultra, parameters.bias, parameters.fastSpeed, sampleRate);
    if (choice.slot >= 0)
    {
        currentModelLeft = pendingModelLeft = &modelBankLeft[(size_t) choice.slot];
        currentModelRight = pendingModelRight = &modelBankRight[(size_t) choice.slot];
        conditionedModel = currentModelLeft->inputSize >= 2;
        modelFadeCounter.store (0);
        modelsReady = true;
    }
    if (choice.oversamplingOrder >= 0)
        oversamplingOrder = choice.oversamplingOrder;

    // A model change in progress is cut off: what preparation chose is installed already, and
    // otherwise the pending pair waits for the next selection's sequence.
    modelInstallPending = false;

    // 4. Both oversamplers, rebuilt with the same filters so the dry copy stays aligned.
    for (auto* oversampler : { &wetOversampler, &dryOversampler })
    {
        *oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
            outputChannels, (size_t) oversamplingOrder, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        (*oversampler)->initProcessing (maxBlock);
    }

    // 5. Filters: coefficients of the current settings first, so preparing sizes each filter's
    // state for its order and no block has to.
    updateFilterCoefficients (parameters, sampleRate);
    updatePreModelLowPass (sampleRate);
    const juce::dsp::ProcessSpec monoSpec { sampleRate, maxBlock, 1 };
    for (auto* filters : { &highPassFilters, &lowPassFilters, &lowShelfFilters, &highShelfFilters, &preModelLowPass })
        for (auto& filter : *filters)
            filter.prepare (monoSpec);

    // 6. Meter follower.
    if (meterFollower == nullptr)
        meterFollower = std::make_unique<LevelFollower> (0.1f);
    meterFollower->prepare ((float) sampleRate);

    // 7. Gains: all but the wet gain ramp over 0.5 s.
    const juce::dsp::ProcessSpec gainSpec { sampleRate, maxBlock, outputChannels };
    for (auto* gain : { &inputTrimGain, &driveGain, &outputTrimGain, &dryGain, &outputLevelGain, &autoGain })
    {
        gain->prepare (gainSpec);
        gain->setRampDurationSeconds (0.5);
    }

    // 8. Dry copy.
    if (dryBuffer.getNumChannels() != (int) outputChannels || dryBuffer.getNumSamples() != (int) maxBlock)
        dryBuffer.setSize ((int) outputChannels, (int) maxBlock);

    // 9. Model state.
    for (auto* model : { currentModelLeft, currentModelRight })
        if (model != nullptr)
            model->reset();

    // 10. Latency of the oversampler, whether or not the models run inside it.
    setLatencySamples ((int) wetOversampler->getLatencyInSamples());

    // 11. Every preparation ends with a short fade-in.
    isPrepared = true;
    modelFadeCounter.store (3);
}

void GuipluginAudioProcessor::releaseResources() { isPrepared = false; }

namespace
{
#if JUCE_LINUX || JUCE_BSD
// Some hosts end their audio thread with an asynchronous pthread_cancel (jalv under JACK, when it
// quits right after starting). Asynchronous cancellation can strike at any instruction: in one of
// the framework's noexcept functions the forced unwind ends the process in std::terminate, and
// between two calls it skips the frame's cleanups, so a lock the framework holds (the FFT's spin
// lock in the convolution) stays taken. So a block runs with cancellation deferred (there is no
// cancellation point in it), and the thread's own type is restored as the block ends, however it
// ends. A cancellation requested meanwhile acts right there, on a processor that finished its
// block: the destructor lets that forced unwind out, so it must not be noexcept. Neither call
// locks, allocates or enters the kernel.
class ScopedDeferredCancellation
{
public:
    ScopedDeferredCancellation() { pthread_setcanceltype (PTHREAD_CANCEL_DEFERRED, &hostType); }
    ~ScopedDeferredCancellation() noexcept (false) { pthread_setcanceltype (hostType, &hostType); }

    ScopedDeferredCancellation (const ScopedDeferredCancellation&) = delete;
    ScopedDeferredCancellation& operator= (const ScopedDeferredCancellation&) = delete;

private:
    int hostType = PTHREAD_CANCEL_DEFERRED;
};
#else
struct ScopedDeferredCancellation
{
    ScopedDeferredCancellation() {}
};
#endif
} // namespace

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedDeferredCancellation deferredCancellation;
    renderBlock (buffer);
}

void GuipluginAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer)
{
    if (! isPrepared)
        return;

    // A block without samples (a host flushing parameters) or without channels carries no audio:
    // it is not a step of the model-change fade, and nothing of the chain moves.
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    sanitiseInput (buffer);

    if (numSamples <= preparedBlockSize)
    {
        processPiece (buffer);
        return;
    }

    // Some hosts and validators send more samples than prepareToPlay announced. Every buffer of
    // the chain holds only the prepared length, so such a block is processed as consecutive pieces
    // of at most that length, each a view into the host's channels (nothing is copied or
    // allocated). Each piece is a block of its own for the chain: parameters are read, the fade
    // counter steps and the gain ramps advance exactly as if the host had sent the pieces.
    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (channels, buffer.getNumChannels(), start, std::min (preparedBlockSize, numSamples - start));
        processPiece (piece);
    }
}

void GuipluginAudioProcessor::sanitiseInput (juce::AudioBuffer<float>& buffer)
{
    // A faulty plug-in upstream can hand over NaN or an infinity. Every filter of the chain, and
    // the oversamplers, would keep it in their state and never give a finite sample again, so such
    // a sample is taken as silence before any stage sees it. An unstable filter upstream passes
    // through huge finite values on its way to infinity: those are bounded to inputLimit, so that
    // no stage overflows. Finite samples within the limit pass bit for bit. The comparison is
    // false for NaN, and the loop vectorises (bounding the magnitude costs fewer instructions
    // there than clamping the sample).
    constexpr float largest = std::numeric_limits<float>::max();
    const int numSamples = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (samples[i]);
            const float bounded = std::copysign (std::min (magnitude, inputLimit), samples[i]);
            samples[i] = magnitude <= largest ? bounded : 0.0f;
        }
    }
}

void GuipluginAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer)
{
    const auto p = readParameters();
    const auto sampleRate = getSampleRate();
    const bool stereo = getTotalNumOutputChannels() > 1 && buffer.getNumChannels() > 1;

    irProcessor.setParamValue (1.0f);
    updatePreModelLowPass (sampleRate);

    if (p.power)
    {
        decayMeterForPowerOff (buffer.getNumSamples());
        return;
    }

    checkSwitchChanges (p);
    dryBuffer.makeCopyOf (buffer, true);
    updateFilterCoefficients (p, sampleRate);
    setGainTargets (p);

    applyInputGains (buffer);
    applyPreModelFilters (buffer, stereo);
    runModelStage (buffer, p);
    applyDcHighPass (buffer);
    runFadeStep (buffer);
    applyPostModelFilters (buffer, stereo);
    updateMeter (buffer);

    if (! p.twoTrack)
        irProcessor.process (buffer);

    applyOutputStages (buffer, p);
}

GuipluginAudioProcessor::BlockParameters GuipluginAudioProcessor::readParameters()
{
    // A raw value can be non-finite for a moment: a parameter stores a host's NaN before the
    // parameter guard hears of it, and the store, telling of a good value that another thread set
    // meanwhile, can read the NaN then. A block that reads such a value keeps the one it used
    // last: no filter, gain ramp or model ever takes it in, and a switch is never read as on
    // because of it.
    const auto value = [this] (size_t i) {
        const float v = rawParameters[i]->load();
        if (std::isfinite (v))
            lastUsedParameters[i] = v;
        return lastUsedParameters[i];
    };

    BlockParameters p;
    p.outputTrimDb = value (0);
    p.inputTrimDb = value (1);
    p.mix = value (2) / 100.0f;
    p.power = value (3) != 0.0f;
    p.drive = value (4);
    p.outputLevel = value (5);
    p.lowPassHz = value (6);
    p.highPassHz = value (7);
    p.lowShelfGain = value (8);
    p.highShelfGain = value (9);
    p.ultra = value (10) != 0.0f;
    p.bias = value (11) != 0.0f;
    p.twoTrack = value (12) != 0.0f;
    p.fastSpeed = value (13) != 0.0f;
    p.autoGainOff = value (14) == 0.0f;
    return p;
}

void GuipluginAudioProcessor::updatePreModelLowPass (double sampleRate)
{
    const auto values = Coefficients::makeFirstOrderLowPass (sampleRate, limitCutoff (15000.0f, sampleRate));
    for (auto& filter : preModelLowPass)
        setCoefficients (filter, values);
}

void GuipluginAudioProcessor::updateFilterCoefficients (const BlockParameters& p, double sampleRate)
{
    const auto highPass = Coefficients::makeFirstOrderHighPass (sampleRate, limitCutoff (p.highPassHz, sampleRate));
    const auto lowPass = Coefficients::makeFirstOrderLowPass (sampleRate, limitCutoff (p.lowPassHz, sampleRate));
    const auto highShelf = Coefficients::makeHighShelf (sampleRate, limitCutoff (10000.0f, sampleRate), 0.2f, p.highShelfGain);

    for (auto& filter : highPassFilters)
        setCoefficients (filter, highPass);
    for (auto& filter : lowPassFilters)
        setCoefficients (filter, lowPass);

    // The two low shelves differ only in Q.
    setCoefficients (lowShelfFilters[0], Coefficients::makeLowShelf (sampleRate, limitCutoff (81.0f, sampleRate), 0.707f, p.lowShelfGain));
    setCoefficients (lowShelfFilters[1], Coefficients::makeLowShelf (sampleRate, limitCutoff (81.0f, sampleRate), 0.3f, p.lowShelfGain));

    for (auto& filter : highShelfFilters)
        setCoefficients (filter, highShelf);
}

void GuipluginAudioProcessor::decayMeterForPowerOff (int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        meterFollower->process (0.0f);
        meterLevel.store (meterFollower->process (0.0f));
    }
}

void GuipluginAudioProcessor::checkSwitchChanges (const BlockParameters& p)
{
    for (auto [state, previous] : { std::pair { p.ultra, &previousUltraState },
                                    std::pair { p.bias, &previousBiasState },
                                    std::pair { p.fastSpeed, &previousFastSlowState } })
    {
        if (state != *previous)
        {
            modelSelectionDirty = true;
            *previous = state;
        }
    }

    if (! modelSelectionDirty)
        return;

    const auto choice = selectModels (p.ultra, p.bias, p.fastSpeed, getSampleRate());
    if (choice.slot >= 0)
    {
        pendingModelLeft = &modelBankLeft[(size_t) choice.slot];
        pendingModelRight = &modelBankRight[(size_t) choice.slot];
        modelFadeCounter.store (12);
        modelInstallPending = true;
        pendingSequenceStep = 12;
        modelsReady = true;
    }
    if (choice.oversamplingOrder >= 0)
        oversamplingOrder = choice.oversamplingOrder;

    modelSelectionDirty = false;
}

void GuipluginAudioProcessor::setGainTargets (const BlockParameters& p)
{
    driveGain.setGainLinear (p.drive);
    inputTrimGain.setGainLinear (juce::Decibels::decibelsToGain (p.inputTrimDb));
    dryGain.setGainLinear (1.0f - p.mix);
    outputLevelGain.setGainLinear (p.outputLevel + outputOffsets[p.bias ? 1 : 0][p.fastSpeed ? 1 : 0]);
    autoGain.setGainDecibels (-1.66042f);
    wetGain.setGainLinear (p.mix);
    outputTrimGain.setGainLinear (juce::Decibels::decibelsToGain (p.outputTrimDb));
}

void GuipluginAudioProcessor::applyInputGains (juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::ProcessContextReplacing<float> context (block);
    inputTrimGain.process (context);
    driveGain.process (context);
}

void GuipluginAudioProcessor::applyPreModelFilters (juce::AudioBuffer<float>& buffer, bool stereo)
{
    const int n = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);

    if (! stereo)
    {
        for (int i = 0; i < n; ++i)
            left[i] = highPassFilters[0].processSample (left[i]);
        return;
    }

    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        left[i] = highPassFilters[0].processSample (left[i]);
        right[i] = highPassFilters[1].processSample (right[i]);
        left[i] = preModelLowPass[0].processSample (left[i]);
        right[i] = preModelLowPass[1].processSample (right[i]);
    }
}

void GuipluginAudioProcessor::runModels (float* const* channels, int numChannels, int numSamples, float drive)
{
    if (! modelsReady || currentModelLeft == nullptr || currentModelRight == nullptr)
        return;

    RT_LSTM* models[] = { currentModelLeft, currentModelRight };
    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        if (conditionedModel)
            models[c]->process (channels[c], drive, channels[c], numSamples);
        else
            models[c]->process (channels[c], channels[c], numSamples);
    }
}

void GuipluginAudioProcessor::runModelStage (juce::AudioBuffer<float>& buffer, const BlockParameters& p)
{
    if (p.ultra)
    {
        runModels (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), p.drive);
        return;
    }

    juce::dsp::AudioBlock<float> wet (buffer);
    juce::dsp::AudioBlock<float> dry (dryBuffer);
    auto wetUp = wetOversampler->processSamplesUp (wet);
    dryOversampler->processSamplesUp (dry);

    float* channels[2] = { wetUp.getChannelPointer (0), wetUp.getNumChannels() > 1 ? wetUp.getChannelPointer (1) : nullptr };
    runModels (channels, (int) wetUp.getNumChannels(), (int) wetUp.getNumSamples(), p.drive);

    wetOversampler->processSamplesDown (wet);
    dryOversampler->processSamplesDown (dry);
}

void GuipluginAudioProcessor::applyDcHighPass (juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    dcHighPass.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void GuipluginAudioProcessor::runFadeStep (juce::AudioBuffer<float>& buffer)
{
    int step = modelFadeCounter.load();

    // While new models wait for step 8 the sequence owns the counter. The editor's switch
    // callbacks store 3 at any moment; such a store during the fade-out would skip step 8 and
    // leave the old models playing under the new switch settings, so it is overridden and the
    // sequence goes on where it was. Once the models are installed, stores act as before.
    if (modelInstallPending && step != pendingSequenceStep)
    {
        step = pendingSequenceStep;
        modelFadeCounter.store (step);
    }

    if (step <= 0)
        return;

    const int n = buffer.getNumSamples();
    const auto ramp = [&buffer, n] (float from, float to) {
        if (n > 0)
            buffer.applyGainRamp (0, n, from, to);
    };

    switch (step)
    {
        case 12: ramp (1.0f, 0.75f); break;
        case 11: ramp (0.75f, 0.5f); break;
        case 10: ramp (0.5f, 0.25f); break;
        case 9: ramp (0.25f, 0.0f); break;
        case 8:
            currentModelLeft = pendingModelLeft;
            currentModelRight = pendingModelRight;
            modelInstallPending = false;
            dcHighPass.reset();
            conditionedModel = currentModelLeft != nullptr && currentModelLeft->inputSize >= 2;
            buffer.clear();
            break;
        case 7:
        case 6:
        case 5: buffer.clear(); break;
        case 4: ramp (0.0f, 0.25f); break;
        case 3: ramp (0.25f, 0.5f); break;
        case 2: ramp (0.5f, 0.75f); break;
        case 1: ramp (0.75f, 1.0f); break;
        default: break;
    }

    // Acts on the value held now: an editor store made during the step stands, less one (and is
    // overridden at the next step if the models still wait).
    modelFadeCounter.fetch_sub (1);
    pendingSequenceStep = step - 1;
}

void GuipluginAudioProcessor::applyPostModelFilters (juce::AudioBuffer<float>& buffer, bool stereo)
{
    const int n = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);

    if (! stereo)
    {
        for (int i = 0; i < n; ++i)
            left[i] = highShelfFilters[0].processSample (lowShelfFilters[0].processSample (lowPassFilters[0].processSample (left[i])));
        return;
    }

    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        left[i] = lowPassFilters[0].processSample (left[i]);
        right[i] = lowPassFilters[1].processSample (right[i]);
        left[i] = lowShelfFilters[0].processSample (left[i]);
        right[i] = lowShelfFilters[1].processSample (right[i]);
        left[i] = highShelfFilters[0].processSample (left[i]);
        right[i] = highShelfFilters[1].processSample (right[i]);
    }
}

void GuipluginAudioProcessor::updateMeter (const juce::AudioBuffer<float>& buffer)
{
    const auto* left = buffer.getReadPointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float x = std::abs (left[i]);
        meterFollower->process (x);
        meterLevel.store (meterFollower->process (x));
    }
}

void GuipluginAudioProcessor::applyOutputStages (juce::AudioBuffer<float>& buffer, const BlockParameters& p)
{
    juce::dsp::AudioBlock<float> wet (buffer);
    juce::dsp::ProcessContextReplacing<float> wetContext (wet);
    wetGain.process (wetContext);
    outputLevelGain.process (wetContext);

    // The second target of the block: unity, or the inverse of the drive.
    autoGain.setGainLinear (p.autoGainOff ? juce::Decibels::decibelsToGain (-juce::Decibels::gainToDecibels (p.drive)) : 1.0f);
    autoGain.process (wetContext);

    juce::dsp::AudioBlock<float> dry (dryBuffer);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dry));

    const int n = std::min (buffer.getNumSamples(), dryBuffer.getNumSamples());
    for (int c = 0; c < std::min (buffer.getNumChannels(), dryBuffer.getNumChannels()); ++c)
        juce::FloatVectorOperations::add (buffer.getWritePointer (c), dryBuffer.getReadPointer (c), n);

    outputTrimGain.process (wetContext);
}

double GuipluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool GuipluginAudioProcessor::acceptsMidi() const { return false; }
bool GuipluginAudioProcessor::producesMidi() const { return false; }
bool GuipluginAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    return new GuipluginAudioProcessorEditor (*this);
}

bool GuipluginAudioProcessor::hasEditor() const { return true; }

int GuipluginAudioProcessor::getNumPrograms() { return 1; }
int GuipluginAudioProcessor::getCurrentProgram() { return 0; }
void GuipluginAudioProcessor::setCurrentProgram (int) {}
const juce::String GuipluginAudioProcessor::getProgramName (int) { return {}; }
void GuipluginAudioProcessor::changeProgramName (int, const juce::String&) {}

void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first copies parameter values the store's timer has not yet written into the
    // tree, so a host that saves right after a change (or runs no message loop) loses nothing.
    juce::MemoryOutputStream stream (destData, false);
    valueTreeState->copyState().writeToStream (stream);
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    auto tree = StateBlobReader::read (data, (size_t) sizeInBytes);
    if (! tree.isValid())
        return;

    keepParametersWithNonFiniteValuesIn (tree);
    keepParametersMissingFrom (tree);
    valueTreeState->replaceState (tree);
}

void GuipluginAudioProcessor::keepParametersWithNonFiniteValuesIn (juce::ValueTree& tree) const
{
    // A damaged state or preset can hold NaN or an infinity as a value (a double, or text such as
    // "nan" or "inf" that the store would read as one). Range snapping does not catch NaN, and one
    // NaN reaching the chain leaves every filter state NaN for good. Such a value is treated like a
    // missing one: the parameter keeps its current value. Nothing else of the tree changes. The
    // store reads a value from every child whose "id" names a parameter, so every such child is
    // checked.
    static const juce::Identifier valueId { "value" };
    for (auto child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (! child.hasProperty (valueId) || valueTreeState->getParameter (id) == nullptr)
            continue;

        if (! std::isfinite ((double) child.getProperty (valueId)))
            child.setProperty (valueId, valueTreeState->getRawParameterValue (id)->load(), nullptr);
    }
}

void GuipluginAudioProcessor::keepParametersMissingFrom (juce::ValueTree& tree) const
{
    // The store appends a child for every parameter the tree lacks, in the code-point order of the
    // IDs, and would give it the default value; giving it the current value instead leaves such a
    // parameter as it was, so a state saved before a parameter existed does not reset it.
    juce::StringArray missing;
    for (auto* parameter : getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (! tree.getChildWithProperty ("id", id).isValid())
            missing.add (id);
    }

    missing.sort (false);
    for (const auto& id : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", valueTreeState->getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
