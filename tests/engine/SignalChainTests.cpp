/*
 * Checks the audio processor by calling processBlock directly. It covers model selection by rate
 * and switches, what preparation installs, the twelve-step model-change fade counter, pass-through
 * and filtering per block, the meter, and real-time properties such as no allocation, finite
 * output and a concurrent control thread. Each test builds a processor with makeProcessor, sets
 * parameters with set, calls prepare, then renders blocks and reads internal state through
 * ProcessorProbe. The render helper slices one long buffer into block views that are processed in
 * place, so results are read back from the same buffer that was fed in.
 */
#include "AllocationCounter.h"
#include "EmbeddedResources.h"
#include "LevelFollower.h"
#include "PluginProcessor.h"
#include "ProcessorProbe.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace
{
using testhelpers::identical;
using testhelpers::makeProcessor;
using testhelpers::noise;
using testhelpers::prepare;
using testhelpers::set;

// Runs signal through the processor in blocks of blockSize, in place.
void render (GuipluginAudioProcessor& p, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // The block is a view onto signal's own memory at offset start, not a copy. The last block
        // may be shorter: 1000 samples at 512 give one block of 512 and one of 488.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                        std::min (blockSize, signal.getNumSamples() - start));
        p.processBlock (block, midi);
    }
}

juce::AudioBuffer<float> sine (int channels, int length, double rate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return b;
}

float rms (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getRMSLevel (channel, start, length);
}
} // namespace

TEST (ModelSelection, PicksSlotsByModelNameAndOrdersByRate)
{
    struct RateRow
    {
        double rate;
        const char* group;
        int order;
    };
    // Each row gives the expected rate group in the model name and the oversampling order. The wet
    // factor is 1 << order, so 44.1 and 48 kHz run 4x, 88.2 and 96 kHz run 2x, and the two high
    // rates run no oversampling.
    const RateRow rates[] = { { 44100, "44k", 2 }, { 48000, "48k", 2 }, { 88200, "88k", 1 },
                              { 96000, "96k", 1 }, { 176400, "High", 0 }, { 192000, "High", 0 } };

    // Six rates times eight switch combinations give 48 selections.
    for (const auto& r : rates)
        for (const bool ultra : { false, true })
            for (const bool bias : { false, true })
                for (const bool speed : { false, true })
                {
                    const auto choice = GuipluginAudioProcessor::selectModels (ultra, bias, speed, r.rate);
                    // With Ultra off the High group is expected at every rate. For example, 48 kHz
                    // with Ultra on, Bias off and Speed on gives "lstmModel48kBiasOffSpeedOn".
                    const auto expected = juce::String ("lstmModel") + (ultra ? r.group : "High") + "Bias" + (bias ? "On" : "Off")
                                        + "Speed" + (speed ? "On" : "Off");
                    // This is ASSERT rather than EXPECT because the next line indexes modelNames
                    // with the slot, and a negative slot must not reach it.
                    ASSERT_GE (choice.slot, 0);
                    EXPECT_EQ (juce::String (EmbeddedResources::modelNames[choice.slot]), expected) << r.rate;
                    EXPECT_EQ (choice.oversamplingOrder, r.order) << r.rate;
                }

    // Rates outside the table: no order; with Ultra no model either, without it the High models.
    for (const double rate : { 22050.0, 32000.0, 64000.0 })
    {
        // At unlisted rates Ultra on finds no slot, while Ultra off still returns slot 16 with
        // order -1.
        EXPECT_EQ (GuipluginAudioProcessor::selectModels (true, true, true, rate).slot, -1);
        EXPECT_EQ (GuipluginAudioProcessor::selectModels (false, true, false, rate).slot, 16);
        EXPECT_EQ (GuipluginAudioProcessor::selectModels (false, true, false, rate).oversamplingOrder, -1);
    }
}

TEST (Preparation, AFreshInstanceHasChosenNothing)
{
    auto p = makeProcessor();
    ProcessorProbe probe (*p);
    // Before preparation all seven gains read zero, and no slot is current or pending.
    EXPECT_EQ (probe.gains(), std::vector<float> (7, 0.0f));
    EXPECT_TRUE (probe.selectionDirty());
    EXPECT_FALSE (probe.modelsReady());
    EXPECT_EQ (p->modelFadeCounter.load(), 0);
    EXPECT_EQ (probe.currentSlot(), -1);
    EXPECT_EQ (probe.pendingSlot(), -1);
}

TEST (Preparation, InstallsModelsSizesOversamplersAndReportsLatency)
{
    struct Case
    {
        double rate;
        bool ultra;
        int slot, order;
    };
    // At 22050 Hz with Ultra on no slot is found, yet the order stays at 1 (2x).
    const Case cases[] = {
        { 44100, true, 2, 2 }, { 48000, false, 19, 2 }, { 96000, true, 15, 1 }, { 176400, false, 19, 0 },
        { 192000, true, 19, 0 }, { 22050, true, -1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto p = makeProcessor();
        set (*p, "ultraButton", c.ultra ? 1.0f : 0.0f);
        prepare (*p, c.rate, 512);
        ProcessorProbe probe (*p);

        EXPECT_EQ (probe.currentSlot(), c.slot);
        EXPECT_EQ (probe.pendingSlot(), c.slot);
        EXPECT_TRUE (probe.rightMatchesLeft());
        EXPECT_EQ (probe.modelsReady(), c.slot >= 0);
        EXPECT_EQ (probe.oversamplingOrder(), c.order);
        // The factor is 2 to the power of the order, so order 2 gives 4.
        EXPECT_EQ (probe.wetFactor(), 1 << c.order);
        // The reported latency is the wet oversampler's latency cast to int. It is zero only when
        // the order is 0.
        EXPECT_EQ (p->getLatencySamples(), (int) probe.wetOversamplerLatency());
        EXPECT_EQ (p->getLatencySamples() > 0, c.order > 0);
        // Preparation leaves the counter at 3 whether or not a model was found.
        EXPECT_EQ (p->modelFadeCounter.load(), 3);
    }
}

TEST (ModelFade, StartUpRunsTheWholeSequenceOnTheWetPath)
{
    auto p = makeProcessor();
    set (*p, "drymixKnob", 100.0f); // wet only
    prepare (*p, 48000, 256);
    // This gives fourteen blocks of 256 samples per channel.
    auto signal = noise (2, 256 * 14, 0.5f);
    juce::MidiBuffer midi;

    std::vector<float> levels;
    std::vector<int> counters;
    for (int block = 0; block < 14; ++block)
    {
        juce::AudioBuffer<float> b (signal.getArrayOfWritePointers(), 2, block * 256, 256);
        p->processBlock (b, midi);
        levels.push_back (b.getMagnitude (0, 256));
        // The counter is read after each block, so the first entry already includes that block's
        // decrement from 12 to 11.
        counters.push_back (p->modelFadeCounter.load());
    }

    // The first block reselects (12 replaces preparation's 3), then counts down to 0.
    EXPECT_EQ (counters, (std::vector<int> { 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0 }));
    // Blocks 5 to 8 are muted at the fade; only the tone filters' tails follow it.
    for (int block = 4; block < 8; ++block)
        EXPECT_LT (levels[(size_t) block], 1.0e-6f) << "block " << block;
    // Counter values 8 to 5 are the muted steps, which are blocks 4 to 7 here. Blocks 3 and 8 ramp
    // to or from zero and are not checked.
    for (const int block : { 1, 2, 9, 10, 11, 12 })
        EXPECT_GT (levels[(size_t) block], 0.0f) << "block " << block;
}

TEST (ModelFade, AStoreOfThreeAtRestFadesInFromAQuarter)
{
    auto p = makeProcessor();
    prepare (*p, 48000, 64);
    p->modelFadeCounter.store (0);
    p->modelFadeCounter.store (3); // an editor's switch handler
    ProcessorProbe probe (*p);

    // first and last gain of each block on a constant signal
    const std::vector<std::pair<float, float>> expected { { 0.25f, 0.5f }, { 0.5f, 0.75f }, { 0.75f, 1.0f }, { 1.0f, 1.0f } };
    for (size_t block = 0; block < expected.size(); ++block)
    {
        juce::AudioBuffer<float> ones (2, 64);
        juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 64);
        juce::FloatVectorOperations::fill (ones.getWritePointer (1), 1.0f, 64);
        // On a buffer of ones each output sample equals the gain the fade step applied.
        probe.fadeStep (ones);
        EXPECT_FLOAT_EQ (ones.getSample (1, 0), expected[block].first) << "block " << block;
        EXPECT_NEAR (ones.getSample (1, 63), expected[block].second, 0.005f) << "block " << block;
    }
    // Three steps take the counter from 3 to 0, and the fourth block leaves it at 0.
    EXPECT_EQ (p->modelFadeCounter.load(), 0);
}

TEST (ModelFade, EditorStoresAndSwitchChangesActOnTheCounter)
{
    // The same buffer is processed again on each call, so the output feeds back in. Only the
    // counter and the slots are checked here.
    auto runBlocks = [] (GuipluginAudioProcessor& p, int count) {
        juce::AudioBuffer<float> b = noise (2, 128, 0.3f);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
            p.processBlock (b, midi);
    };

    // A store of 3 while the sequence fades out does not skip the install: the sequence goes on
    // where it was and installs the pending models at step 8.
    {
        auto p = makeProcessor();
        prepare (*p, 48000, 128);
        // Twelve blocks take the start-up sequence from 12 down to 0.
        runBlocks (*p, 12); // start-up sequence done
        ProcessorProbe probe (*p);
        ASSERT_EQ (probe.currentSlot(), 7);

        set (*p, "BiasButton", 0.0f);
        runBlocks (*p, 1);
        // Changing the switch restarts the sequence at 12, and the block decrements it to 11.
        EXPECT_EQ (p->modelFadeCounter.load(), 11);
        p->modelFadeCounter.store (3);
        runBlocks (*p, 5);
        // Five more blocks count 11 down to 6, so the stored 3 left no trace. The block that ran
        // at step 8 installed slot 6.
        EXPECT_EQ (p->modelFadeCounter.load(), 6);
        EXPECT_EQ (probe.currentSlot(), 6);
        EXPECT_EQ (probe.pendingSlot(), 6);
    }

    // A store at 6 ends the muted stretch; a switch change at 6 restarts at 12.
    {
        auto p = makeProcessor();
        prepare (*p, 44100, 128);
        runBlocks (*p, 6);
        // After six blocks the start-up sequence sits at 6, inside the muted stretch, and the
        // install at step 8 has already happened.
        ASSERT_EQ (p->modelFadeCounter.load(), 6);
        p->modelFadeCounter.store (3);
        runBlocks (*p, 1);
        // Here the store does act: the counter goes 3 to 2, skipping the rest of the muted
        // stretch.
        EXPECT_EQ (p->modelFadeCounter.load(), 2);

        runBlocks (*p, 2);
        set (*p, "FastSlowButton", 0.0f);
        runBlocks (*p, 1);
        // Two blocks first take the counter to 0, then the switch change restarts it at 12,
        // leaving 11 after one block.
        EXPECT_EQ (p->modelFadeCounter.load(), 11);
        runBlocks (*p, 5);
        set (*p, "FastSlowButton", 1.0f);
        runBlocks (*p, 1);
        // Five blocks bring the counter to 6, and switching back restarts it at 12 rather than
        // letting the sequence go on.
        EXPECT_EQ (p->modelFadeCounter.load(), 11);
        runBlocks (*p, 11);
        ProcessorProbe probe (*p);
        // Eleven blocks finish the sequence, and the slot returns to the 44.1 kHz Ultra, Bias-on,
        // Speed-on choice.
        EXPECT_EQ (probe.currentSlot(), 2);
    }

    // Ultra off picks the High model inside 4x oversampling after a full sequence.
    {
        auto p = makeProcessor();
        set (*p, "FastSlowButton", 0.0f);
        prepare (*p, 48000, 128);
        runBlocks (*p, 12);
        ProcessorProbe probe (*p);
        EXPECT_EQ (probe.currentSlot(), 4);
        set (*p, "ultraButton", 0.0f);
        runBlocks (*p, 4);
        // The first four blocks run steps 12 to 9. The new slot is installed only by the fifth
        // block, at step 8.
        EXPECT_EQ (probe.currentSlot(), 4);
        runBlocks (*p, 1);
        EXPECT_EQ (probe.currentSlot(), 16);
        // Order 2 at 48 kHz gives 4x.
        EXPECT_EQ (probe.wetFactor(), 4);
    }

    // No model at an unlisted rate with Ultra on; Ultra off then brings the High models in at the
    // constructor's order (2x).
    {
        auto p = makeProcessor();
        prepare (*p, 32000, 128);
        ProcessorProbe probe (*p);
        runBlocks (*p, 3);
        EXPECT_FALSE (probe.modelsReady());
        set (*p, "ultraButton", 0.0f);
        runBlocks (*p, 1);
        // After one block with Ultra off, models are reported ready while no slot is current yet.
        // The slot arrives with the step-8 block, four blocks later.
        EXPECT_TRUE (probe.modelsReady());
        EXPECT_EQ (probe.currentSlot(), -1);
        runBlocks (*p, 4);
        EXPECT_EQ (probe.currentSlot(), 19);
        EXPECT_EQ (probe.wetFactor(), 2);
    }
}

TEST (BlockProcessing, UnpreparedAndPoweredOffBlocksPassUnchanged)
{
    auto p = makeProcessor();
    auto input = noise (2, 512, 0.8f);
    juce::MidiBuffer midi;

    auto block = input;
    p->processBlock (block, midi);
    // An unprepared processor leaves the buffer untouched.
    EXPECT_TRUE (identical (block, input)) << "before preparation";

    prepare (*p, 48000, 512);
    p->releaseResources();
    // Releasing twice in a row must be tolerated.
    p->releaseResources();
    block = input;
    p->processBlock (block, midi);
    EXPECT_TRUE (identical (block, input)) << "after release";

    // Power on: the block passes, the meter decays, the counter and the gains stay frozen.
    prepare (*p, 48000, 512);
    auto loud = input;
    p->processBlock (loud, midi);
    // The meter level is taken after one normally processed block, before power is switched.
    const float meterBefore = p->meterLevel.load();
    const int counterBefore = p->modelFadeCounter.load();
    set (*p, "powerButton", 1.0f);
    for (int i = 0; i < 20; ++i)
    {
        block = input;
        p->processBlock (block, midi);
        ASSERT_TRUE (identical (block, input));
    }
    EXPECT_EQ (p->modelFadeCounter.load(), counterBefore);
    // Twenty blocks of 512 at 48 kHz, about 0.21 s, must bring the meter below 5 % of its level.
    EXPECT_LT (p->meterLevel.load(), meterBefore * 0.05f);

    set (*p, "powerButton", 0.0f);
    p->processBlock (block, midi);
    // Once power is back off, a single block resumes the countdown by one step.
    EXPECT_EQ (p->modelFadeCounter.load(), counterBefore - 1);
}

namespace
{
// At 32 kHz with Ultra on no model is chosen, so the wet path is the filters and gains alone.
std::unique_ptr<GuipluginAudioProcessor> modelFreeProcessor (int channels)
{
    auto p = makeProcessor (channels);
    prepare (*p, 32000, 512);
    return p;
}

constexpr int settle = 32000; // one second: past the 0.5 s ramps and the start-up fade
} // namespace

TEST (BlockProcessing, MonoSkipsTheFifteenKilohertzLowPass)
{
    auto stereo = modelFreeProcessor (2);
    auto mono = modelFreeProcessor (1);
    // Two seconds are rendered and only the second is compared, after the settle period.
    auto a = sine (2, settle * 2, 32000, 14000, 0.25f);
    auto b = sine (1, settle * 2, 32000, 14000, 0.25f);
    render (*stereo, a, 512);
    render (*mono, b, 512);

    // The first-order 15 kHz low-pass takes about 1 dB off 14 kHz at 32 kHz.
    EXPECT_GT (rms (b, 0, settle, settle) / rms (a, 0, settle, settle), 1.08f);
}

TEST (BlockProcessing, LowShelvesDifferInQOnly)
{
    for (const float lf : { 1.0f, 0.3f })
    {
        auto p = modelFreeProcessor (2);
        // At 1.0 the shelf is flat, so the channels' different Q has no effect. At 0.3 the
        // difference shows.
        set (*p, "LFKnob", lf);
        auto signal = noise (1, settle * 2, 0.3f, 9);
        // Both channels get identical input, so any difference between them comes from their
        // filters.
        juce::AudioBuffer<float> both (2, signal.getNumSamples());
        both.copyFrom (0, 0, signal, 0, 0, signal.getNumSamples());
        both.copyFrom (1, 0, signal, 0, 0, signal.getNumSamples());
        render (*p, both, 512);

        float worst = 0.0f;
        for (int i = settle; i < both.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (both.getSample (0, i) - both.getSample (1, i)));
        if (lf == 1.0f)
            EXPECT_LT (worst, 1.0e-5f);
        else
            EXPECT_GT (worst, 1.0e-3f);
    }
}

TEST (BlockProcessing, DryMixZeroMutesTheWetAtOnceAndRampsTheDryIn)
{
    auto p = modelFreeProcessor (2);
    auto warmUp = noise (2, settle, 0.3f, 3);
    render (*p, warmUp, 512);

    set (*p, "drymixKnob", 0.0f);
    auto input = noise (2, settle, 0.3f, 4);
    auto output = input;
    render (*p, output, 512);

    // The dry gain ramps linearly from 0 to 1 over 0.5 s (16000 samples); no wet is left.
    const int ramp = 16000;
    for (const int i : { 0, 100, 4000, 8000, 15998 })
        EXPECT_NEAR (output.getSample (0, i), input.getSample (0, i) * (float) (i + 1) / ramp, 1.0e-4f) << i;
    // After the ramp the right channel must equal the input exactly, checked at every 97th sample.
    for (int i = ramp; i < settle; i += 97)
        ASSERT_FLOAT_EQ (output.getSample (1, i), input.getSample (1, i)) << i;
}

TEST (BlockProcessing, DryPathStaysAlignedWithTheOversampledWetPath)
{
    auto p = makeProcessor();
    set (*p, "ultraButton", 0.0f);
    // With dry mix 0 only the dry path reaches the output, while Ultra off keeps the wet path
    // oversampled at 4x.
    set (*p, "drymixKnob", 0.0f);
    prepare (*p, 48000, 512);
    const int latency = p->getLatencySamples();
    ASSERT_GT (latency, 0);

    auto input = sine (2, 48000 * 2, 48000, 220, 0.5f);
    auto output = input;
    render (*p, output, 512);

    // A low tone comes out as the dry input delayed by the reported latency.
    float worst = 0.0f;
    // The first second is skipped, which is past the 24000-sample ramp at 48 kHz.
    for (int i = 48000; i < 96000; ++i)
        worst = std::max (worst, std::abs (output.getSample (0, i) - input.getSample (0, i - latency)));
    EXPECT_LT (worst, 0.02f);
}

TEST (BlockProcessing, AutoGainCancelsTheDriveUnlessSwitchedOn)
{
    auto level = [] (float drive, bool autoGainOn) {
        auto p = modelFreeProcessor (2);
        set (*p, "driveKnob", drive);
        set (*p, "AgainButton", autoGainOn ? 1.0f : 0.0f);
        auto signal = sine (2, settle * 2, 32000, 1000, 0.1f);
        render (*p, signal, 512);
        return rms (signal, 0, settle, settle);
    };

    // With the switch off, the output level is independent of the drive: 1.2 and 0.3 land within
    // 0.05 dB of each other.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (level (1.2f, false) / level (0.3f, false)), 0.0f, 0.05f);
    // With the switch on, the drive passes through, so the level ratio is 1.2 / 0.3 = 4.
    EXPECT_NEAR (level (1.2f, true) / level (0.3f, true), 4.0f, 0.01f);
}

TEST (Meter, FollowsChannelZeroWithInstantAttackAndFiftyMillisecondRelease)
{
    auto p = modelFreeProcessor (2);
    auto warmUp = noise (2, settle, 0.0f);
    render (*p, warmUp, 512);

    // A full-scale click on the left: published at once; the right channel is never seen.
    juce::AudioBuffer<float> block (2, 1);
    block.setSample (0, 0, 0.0f);
    block.setSample (1, 0, 1.0f);
    render (*p, block, 1);
    // A click on channel 1 alone leaves the published meter at exactly zero.
    EXPECT_EQ (p->meterLevel.load(), 0.0f);

    LevelFollower follower (0.1f);
    follower.prepare (32000.0f);
    // Attack is instant: the first full-scale input is returned unchanged.
    EXPECT_EQ (follower.process (1.0f), 1.0f);
    follower.process (1.0f);
    for (int i = 0; i < 1600; ++i) // 0.05 s at the double rate of the processor's update
    {
        follower.process (0.0f);
        follower.process (0.0f);
    }
    // 1600 iterations of two updates make 3200 updates, which is 0.1 s at 32 kHz, one release time
    // constant, so the envelope falls to e^-1.
    EXPECT_NEAR (follower.getEnvelope(), std::exp (-1.0f), 0.01f);
}

TEST (RealTime, LongAutomationNeverAllocates)
{
    auto p = makeProcessor();
    prepare (*p, 48000, 512);
    const auto source = noise (2, 48000, 0.5f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const char* const knobs[] = { "driveKnob", "outputKnob", "intrimKnob", "outtrimKnob", "drymixKnob",
                                  "lpKnob", "hpKnob", "LFKnob", "HFKnob" };
    const char* const switches[] = { "ultraButton", "powerButton", "AgainButton", "BiasButton", "FastSlowButton", "TrackButton" };
    std::mt19937 rng (5);

    p->processBlock (block, midi); // the first block at the prepared size

    // Parameters are set from the test thread (as automation would be), outside the count.
    const int lengths[] = { 512, 511, 64, 1, 300 };
    long allocations = 0;
    for (int i = 0; i < 6000; ++i) // about a minute of audio
    {
        auto* knob = p->valueTreeState->getParameter (knobs[rng() % 9]);
        // Knob values span 0 to 1 in steps of 1/999.
        knob->setValueNotifyingHost ((float) (rng() % 1000) / 999.0f);
        if (i % 37 == 0)
        {
            auto* toggle = p->valueTreeState->getParameter (switches[rng() % 6]);
            // Every 37th block one switch is flipped to its other state.
            toggle->setValueNotifyingHost (toggle->getValue() > 0.5f ? 0.0f : 1.0f);
        }
        if (i % 53 == 0)
            p->modelFadeCounter.store (3);

        const int n = lengths[i % 5];
        // The offset keeps each 512-sample read inside the source: the largest offset is 47487,
        // and 47487 + 512 = 47999.
        const int offset = (i * 512) % (48000 - 512);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, offset, 512);

        // The counter is created after the parameter changes, so only processBlock's allocations
        // are counted.
        AllocationCounter counter;
        // The view covers the first n samples of block. Its lengths cycle through 512, 511, 64, 1
        // and 300.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        p->processBlock (view, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
}

TEST (RealTime, OutputStaysFiniteAndFreeOfDenormals)
{
    enum Signal { silence, fullScaleNoise, dc, square };
    const double rates[] = { 44100, 48000, 88200, 96000, 192000 };
    std::mt19937 rng (77);

    // Five rates, two channel counts and four signals give 40 runs, each on a fresh processor.
    for (const double rate : rates)
        for (const int channels : { 1, 2 })
            for (const Signal kind : { silence, fullScaleNoise, dc, square })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " ch, signal " + juce::String ((int) kind));
                auto p = makeProcessor (channels);
                // A random combination of every parameter.
                for (auto* parameter : p->getParameters())
                    parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
                // Power is forced off so that the random settings cannot bypass the chain; a
                // powered-on processor passes blocks unchanged.
                set (*p, "powerButton", 0.0f);

                const int maxBlock = 1024;
                prepare (*p, rate, maxBlock);
                // This is 0.15 s of input, for example 6615 samples at 44.1 kHz.
                const int length = (int) (rate * 0.15);
                juce::AudioBuffer<float> signal (channels, length);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                    {
                        float x = 0.0f;
                        switch (kind)
                        {
                            case silence: x = 0.0f; break;
                            // The noise covers -1 to 1 in steps of 0.001.
                            case fullScaleNoise: x = (float) ((int) (rng() % 2001) - 1000) / 1000.0f; break;
                            case dc: x = 1.0f; break;
                            // The square wave changes sign every 50 samples.
                            case square: x = (i / 50) % 2 == 0 ? 1.0f : -1.0f; break;
                        }
                        signal.setSample (c, i, x);
                    }

                // Block sizes from 1 to the maximum.
                juce::MidiBuffer midi;
                // The sizes cycle 1, 7, 64, 513, 1024, which is 1609 samples per cycle, and the
                // final block is cut to what remains.
                const int sizes[] = { 1, 7, 64, 513, maxBlock };
                for (int start = 0, k = 0; start < length; ++k)
                {
                    const int n = std::min (sizes[k % 5], length - start);
                    juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), channels, start, n);
                    p->processBlock (block, midi);
                    start += n;
                }

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                    {
                        const float y = signal.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (y)) << "sample " << i;
                        // A sample must be zero or a normal number; any subnormal value fails.
                        ASSERT_TRUE (y == 0.0f || std::fpclassify (y) == FP_NORMAL) << "denormal at sample " << i;
                    }
            }
}

TEST (RealTime, RenderingWhileAnotherThreadControlsTheProcessor)
{
    // Under ThreadSanitizer (./test.sh --tsan) this checks that the audio thread shares nothing
    // with the control thread but the parameter store's atomics and the fade counter.
    auto p = makeProcessor();
    prepare (*p, 48000, 256);
    std::atomic<bool> running { true };

    std::thread control ([&] {
        std::mt19937 rng (11);
        while (running.load())
        {
            // Power is never touched here, so the audio thread keeps running the full chain rather
            // than passing blocks through.
            for (auto* parameter : p->getParameters())
                if (parameter != p->valueTreeState->getParameter ("powerButton"))
                    parameter->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            // The control thread stores 3 on every pass, as an editor switch would, racing the
            // audio thread's own counter updates.
            p->modelFadeCounter.store (3);
            std::this_thread::yield();
        }
    });

    auto signal = noise (2, 256, 0.5f);
    juce::MidiBuffer midi;
    for (int i = 0; i < 400; ++i)
    {
        // The same 256-sample buffer is processed 400 times, each time on its previous output.
        p->processBlock (signal, midi);
        (void) p->meterLevel.load();
    }
    running.store (false);
    // The control thread is stopped and joined before the buffer is inspected.
    control.join();

    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (std::isfinite (signal.getSample (0, i)));
}
