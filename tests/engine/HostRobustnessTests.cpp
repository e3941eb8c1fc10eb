// Faults a host, a validator or a damaged state can bring to the processor: blocks longer than the
// prepared size, non-finite parameter values in a state or preset or sent by the host (one racing
// a good value included), non-finite and huge input samples, a switch click during a model change,
// and a host that cancels its audio thread.

#include "AllocationCounter.h"
#include "PluginProcessor.h"
#include "ProcessorProbe.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
 #include <pthread.h>
#endif

namespace
{
using testhelpers::allFinite;
using testhelpers::badValues;
using testhelpers::identical;
using testhelpers::makeProcessor;
using testhelpers::moveFromDefault;
using testhelpers::noise;
using testhelpers::nonFiniteFloats;
using testhelpers::parameterIds;
using testhelpers::prepare;
using testhelpers::raw;
using testhelpers::set;

// A view of length samples of signal from start, as a host hands its buffers over.
juce::AudioBuffer<float> view (juce::AudioBuffer<float>& signal, int start, int length)
{
    return juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
}

// Plays blocks fromBlock to toBlock - 1 of two streams, each through its own processor: the one a
// fault is brought to (hit) and one that never sees it. Returns the allocations of the hit's blocks.
long renderSideBySide (GuipluginAudioProcessor& hit, juce::AudioBuffer<float>& hitOut, GuipluginAudioProcessor& reference,
                       juce::AudioBuffer<float>& referenceOut, int blockSize, int fromBlock, int toBlock)
{
    juce::MidiBuffer midi;
    long allocations = 0;
    for (int block = fromBlock; block < toBlock; ++block)
    {
        auto a = view (hitOut, block * blockSize, blockSize);
        {
            AllocationCounter counter;
            hit.processBlock (a, midi);
            allocations += counter.count();
        }
        auto b = view (referenceOut, block * blockSize, blockSize);
        reference.processBlock (b, midi);
    }
    return allocations;
}

} // namespace

//==============================================================================
// 1. Blocks longer than the prepared size

TEST (LongHostBlocks, AreProcessedAsPiecesOfThePreparedSizeWithoutAllocating)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 256;

    struct Case
    {
        bool ultra;
        int channels;
        int hostBlock;
        bool twoTrack; // off: the impulse-response stage runs too
    };
    std::vector<Case> cases;
    for (const bool ultra : { true, false })
        for (const int channels : { 2, 1 })
            for (const int hostBlock : { 1024, 4096, 1000 }) // 1000: pieces 256, 256, 256, 232
                for (const bool twoTrack : { true, false })
                    cases.push_back ({ ultra, channels, hostBlock, twoTrack });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("Ultra ") + (c.ultra ? "on" : "off") + ", " + juce::String (c.channels) + " ch, host block "
                      + juce::String (c.hostBlock) + ", 2 Track " + (c.twoTrack ? "on" : "off"));

        std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (c.channels), makeProcessor (c.channels) };
        for (auto& p : processors)
        {
            set (*p, "ultraButton", c.ultra ? 1.0f : 0.0f);
            set (*p, "TrackButton", c.twoTrack ? 1.0f : 0.0f);
            set (*p, "drymixKnob", 60.0f); // wet and dry both heard
            prepare (*p, rate, prepared);
        }
        auto& whole = *processors[0];
        auto& pieces = *processors[1];

        // Long enough for the start-up fade, a model change and the 0.5 s gain ramps to span
        // several split blocks.
        const int numBlocks = std::max (3, (8192 + c.hostBlock - 1) / c.hostBlock);
        const auto input = noise (c.channels, numBlocks * c.hostBlock, 0.5f, 17);
        auto wholeOut = input;
        auto piecesOut = input;
        juce::MidiBuffer midi;
        long allocations = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            if (block == 1) // a model change and a drive move: the fade runs across split blocks
                for (auto& p : processors)
                {
                    set (*p, "BiasButton", 0.0f);
                    set (*p, "driveKnob", 0.9f);
                }

            const int start = block * c.hostBlock;
            {
                auto hostBlock = view (wholeOut, start, c.hostBlock);
                AllocationCounter counter;
                whole.processBlock (hostBlock, midi);
                allocations += counter.count();
            }

            for (int offset = 0; offset < c.hostBlock; offset += prepared)
            {
                auto piece = view (piecesOut, start + offset, std::min (prepared, c.hostBlock - offset));
                pieces.processBlock (piece, midi);
            }
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (allFinite (wholeOut));
        EXPECT_TRUE (identical (wholeOut, piecesOut));
        EXPECT_EQ (whole.modelFadeCounter.load(), pieces.modelFadeCounter.load());
        EXPECT_EQ (whole.meterLevel.load(), pieces.meterLevel.load());
        EXPECT_GT (wholeOut.getMagnitude (0, numBlocks * c.hostBlock - 1024, 1024), 0.01f); // the chain did run
    }
}

TEST (LongHostBlocks, ABlockWithoutSamplesOrChannelsChangesNothing)
{
    // A host flushing parameters sends blocks of 0 samples. They are no step of the model-change
    // fade (a step there would jump the wet gain at the next audible sample) and move nothing.
    std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (2), makeProcessor (2) };
    for (auto& p : processors)
        prepare (*p, 44100.0, 128);

    auto withEmpty = noise (2, 128 * 20, 0.4f, 3);
    auto without = withEmpty;
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int k = 0; k < 3; ++k)
        {
            const int counterBefore = processors[0]->modelFadeCounter.load();
            auto empty = view (withEmpty, block * 128, 0);
            processors[0]->processBlock (empty, midi);
            juce::AudioBuffer<float> noChannels (0, 128);
            processors[0]->processBlock (noChannels, midi);
            ASSERT_EQ (processors[0]->modelFadeCounter.load(), counterBefore);
        }

        auto a = view (withEmpty, block * 128, 128);
        processors[0]->processBlock (a, midi);
        auto b = view (without, block * 128, 128);
        processors[1]->processBlock (b, midi);
    }

    EXPECT_TRUE (identical (withEmpty, without));
}

//==============================================================================
// 2. Non-finite values in a state

namespace
{
// The processor's state with the value of `id` replaced by `value`, the value of "hpKnob" (or,
// for "hpKnob" itself, "lpKnob") moved and the preset name changed, so the test can see that the
// rest of the blob is still restored.
juce::MemoryBlock blobWith (GuipluginAudioProcessor& p, const char* id, const juce::var& value, const char*& otherId, float& otherValue)
{
    juce::MemoryBlock good;
    p.getStateInformation (good);
    auto tree = juce::ValueTree::readFromData (good.getData(), good.getSize());

    otherId = juce::String (id) == "hpKnob" ? "lpKnob" : "hpKnob";
    otherValue = juce::String (otherId) == "hpKnob" ? 321.5f : 5432.1f;
    tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
    tree.getChildWithProperty ("id", otherId).setProperty ("value", otherValue, nullptr);
    tree.setProperty ("Current_Selected_Preset", "Damaged", nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}
} // namespace

TEST (NonFiniteState, AValueThatIsNotFiniteKeepsTheCurrentValueAndTheAudioFinite)
{
    for (const char* id : parameterIds)
    {
        SCOPED_TRACE (id);
        auto p = makeProcessor (2);
        moveFromDefault (*p, id);
        set (*p, "drymixKnob", juce::String (id) == "drymixKnob" ? raw (*p, "drymixKnob") : 70.0f);
        prepare (*p, 48000.0, 256);
        juce::MidiBuffer midi;

        for (const auto& bad : badValues())
        {
            SCOPED_TRACE (bad.name);
            std::vector<float> before;
            for (const char* other : parameterIds)
                before.push_back (raw (*p, other));

            const char* otherId = nullptr;
            float otherValue = 0.0f;
            const auto blob = blobWith (*p, id, bad.value, otherId, otherValue);
            p->setStateInformation (blob.getData(), (int) blob.getSize());

            for (size_t i = 0; i < std::size (parameterIds); ++i)
                if (juce::String (parameterIds[i]) != otherId)
                {
                    EXPECT_EQ (raw (*p, parameterIds[i]), before[i]) << parameterIds[i];
                }
            EXPECT_NEAR (raw (*p, otherId), otherValue, 0.01f) << "the rest of the blob is restored";
            EXPECT_EQ (p->valueTreeState->state["Current_Selected_Preset"].toString(), "Damaged");
            EXPECT_TRUE (std::isfinite ((double) p->valueTreeState->state.getChildWithProperty ("id", id)["value"]));

            auto audio = noise (2, 256 * 16, 0.5f, 5);
            for (int block = 0; block < 16; ++block)
            {
                auto b = view (audio, block * 256, 256);
                p->processBlock (b, midi);
            }
            EXPECT_TRUE (allFinite (audio));
        }
    }
}

//==============================================================================
// 2a. Non-finite values sent by the host

TEST (NonFiniteAutomation, AValueThatIsNotFiniteIsIgnoredByEveryParameter)
{
    // The host's parameter path (VST3, LV2): setValueNotifyingHost between blocks, on the render
    // thread. The processor that gets the bad value must stay with the one that never does.
    constexpr int blockSize = 256;

    for (const char* id : parameterIds)
    {
        for (const float bad : nonFiniteFloats)
        {
            SCOPED_TRACE (juce::String (id) + " sent " + juce::String (bad));
            std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (2), makeProcessor (2) };
            for (auto& p : processors)
            {
                moveFromDefault (*p, id);
                if (juce::String (id) != "drymixKnob")
                    set (*p, "drymixKnob", 70.0f); // wet and dry both heard
                if (juce::String (id) != "TrackButton")
                    set (*p, "TrackButton", 0.0f); // the impulse-response stage runs too
                prepare (*p, 48000.0, blockSize);
            }
            auto& hit = *processors[0];
            auto& reference = *processors[1];

            auto hitOut = noise (2, blockSize * 48, 0.5f, 9);
            auto referenceOut = hitOut;
            auto render = [&] (int fromBlock, int toBlock) {
                renderSideBySide (hit, hitOut, reference, referenceOut, blockSize, fromBlock, toBlock);
            };

            render (0, 8);
            auto* parameter = hit.valueTreeState->getParameter (id);
            const float value = parameter->getValue();
            const float rawValue = raw (hit, id);
            {
                AllocationCounter counter;
                parameter->setValueNotifyingHost (bad);
                EXPECT_EQ (counter.count(), 0);
            }
            EXPECT_EQ (parameter->getValue(), value);
            EXPECT_EQ (raw (hit, id), rawValue);
            EXPECT_EQ ((float) hit.valueTreeState->copyState().getChildWithProperty ("id", id)["value"], rawValue);

            render (8, 24); // while the bad value stands

            // A good value afterwards, away from the one before (the power switch stays off).
            const float good = juce::String (id) == "powerButton" ? 0.0f : (value > 0.5f ? 0.25f : 0.75f);
            for (auto& p : processors)
                p->valueTreeState->getParameter (id)->setValueNotifyingHost (good);
            render (24, 48);

            EXPECT_TRUE (allFinite (hitOut));
            EXPECT_TRUE (identical (hitOut, referenceOut));
        }
    }
}

TEST (NonFiniteAutomation, ARawValueThatIsNotFiniteKeepsTheValueTheAudioPathUsedLast)
{
    // A block can start while the store's raw value holds a host's bad value for a moment (see the
    // next test). Here it holds each bad value for eight blocks, then the finite value comes back:
    // from before the first block (the default is used), then after blocks with the finite value
    // (the value used last). The processor that reads it must stay with the one that never does.
    constexpr int blockSize = 256;
    constexpr int stretch = 8;
    constexpr int numBlocks = 7 * stretch;

    for (const bool fromTheStart : { true, false })
        for (const char* id : parameterIds)
        {
            SCOPED_TRACE (juce::String (id) + (fromTheStart ? ", default before the first block" : ", moved"));
            std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (2), makeProcessor (2) };
            for (auto& p : processors)
            {
                if (juce::String (id) != "drymixKnob")
                    set (*p, "drymixKnob", 70.0f);
                if (juce::String (id) != "TrackButton")
                    set (*p, "TrackButton", 0.0f);
                if (! fromTheStart)
                    moveFromDefault (*p, id);
            }
            auto& hit = *processors[0];
            auto& reference = *processors[1];
            auto& hitRaw = *hit.valueTreeState->getRawParameterValue (id);
            const float finite = hitRaw.load();

            auto hitOut = noise (2, blockSize * numBlocks, 0.5f, 17);
            auto referenceOut = hitOut;
            long allocations = 0;
            int block = 0;
            auto render = [&] (int count) {
                allocations += renderSideBySide (hit, hitOut, reference, referenceOut, blockSize, block, block + count);
                block += count;
            };

            // Blocks 0-7 with the default, or with the value used last.
            if (fromTheStart)
                hitRaw.store (std::numeric_limits<float>::quiet_NaN());
            for (auto& p : processors)
                prepare (*p, 48000.0, blockSize);
            render (stretch);
            hitRaw.store (finite);

            for (const float bad : nonFiniteFloats)
            {
                render (stretch);
                hitRaw.store (bad);
                render (stretch);
                hitRaw.store (finite);
            }

            EXPECT_EQ (allocations, 0);
            EXPECT_TRUE (allFinite (hitOut));
            EXPECT_TRUE (identical (hitOut, referenceOut));
        }
}

TEST (NonFiniteAutomation, ANaNRacingAGoodValueNeverReachesTheSound)
{
    // One thread sends NaN (a host's automation) while another sends good values (the user turning
    // the knob), and the render thread plays 16-sample blocks. A parameter stores a value before it
    // takes its listener lock, so the store can read the NaN while it tells of the good value, and
    // hold it until the guard puts the last finite value back. The sound must stay finite while the
    // threads run and afterwards.
    constexpr int blockSize = 16;
    juce::MidiBuffer midi;
    const auto source = noise (2, 48000, 0.5f, 19);

    for (const char* id : { "driveKnob", "lpKnob" }) // a gain (and the model's control input), a filter
    {
        SCOPED_TRACE (id);
        auto p = makeProcessor (2);
        prepare (*p, 48000.0, blockSize);
        auto* parameter = p->valueTreeState->getParameter (id);

        std::atomic<bool> stop { false };
        auto keepSending = [parameter, &stop] (float a, float b) {
            for (int i = 0; ! stop.load(); ++i)
                parameter->setValueNotifyingHost ((i % 2) == 0 ? a : b);
        };
        std::thread host (keepSending, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
        std::thread user (keepSending, 0.25f, 0.75f);

        juce::AudioBuffer<float> block (2, blockSize);
        int blocks = 0, nonFiniteBlocks = 0;
        long allocations = 0;
        auto renderBlock = [&] {
            const int start = (blocks * blockSize) % (source.getNumSamples() - blockSize);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, start, blockSize);
            {
                AllocationCounter counter;
                p->processBlock (block, midi);
                allocations += counter.count();
            }
            nonFiniteBlocks += allFinite (block) ? 0 : 1;
            ++blocks;
        };

        const auto end = juce::Time::getMillisecondCounterHiRes() + 1500.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            renderBlock();
        stop = true;
        host.join();
        user.join();
        const int blocksWhileRacing = blocks;
        EXPECT_EQ (nonFiniteBlocks, 0) << "of " << blocksWhileRacing << " blocks while the threads ran";

        parameter->setValueNotifyingHost (0.5f);
        for (int i = 0; i < 3000; ++i) // one second
            renderBlock();

        EXPECT_EQ (nonFiniteBlocks, 0) << "of " << blocks - blocksWhileRacing << " blocks afterwards";
        EXPECT_EQ (allocations, 0);
        EXPECT_GT (block.getMagnitude (0, blockSize), 0.01f) << "the chain still plays";
    }
}

//==============================================================================
// 2b. Non-finite input samples

TEST (NonFiniteInput, ASampleThatIsNotFiniteIsTakenAsSilence)
{
    // A faulty plug-in upstream hands over one NaN or infinite sample. The output must equal that
    // of the same stream with a 0 there: finite from that sample on, and nothing else changed.
    constexpr int blockSize = 256;
    constexpr int numBlocks = 40;
    constexpr int badAt = 10 * blockSize + 100;

    for (const bool ultra : { true, false })
        for (const int channels : { 2, 1 })
            for (const float bad : nonFiniteFloats)
                for (const bool power : { false, true })
                {
                    SCOPED_TRACE (juce::String ("Ultra ") + (ultra ? "on, " : "off, ") + juce::String (channels) + " ch, "
                                  + juce::String (bad) + (power ? ", power switch on" : ""));
                    std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (channels), makeProcessor (channels) };
                    for (auto& p : processors)
                    {
                        set (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                        set (*p, "TrackButton", 0.0f);
                        set (*p, "drymixKnob", 70.0f);
                        set (*p, "powerButton", power ? 1.0f : 0.0f);
                        prepare (*p, 48000.0, blockSize);
                    }

                    auto hitOut = noise (channels, numBlocks * blockSize, 0.5f, 13);
                    auto referenceOut = hitOut;
                    hitOut.setSample (0, badAt, bad);
                    if (channels == 2)
                        hitOut.setSample (1, badAt + 7, bad);
                    referenceOut.setSample (0, badAt, 0.0f);
                    if (channels == 2)
                        referenceOut.setSample (1, badAt + 7, 0.0f);

                    EXPECT_EQ (renderSideBySide (*processors[0], hitOut, *processors[1], referenceOut, blockSize, 0, numBlocks), 0);
                    EXPECT_TRUE (allFinite (hitOut));
                    EXPECT_TRUE (identical (hitOut, referenceOut));
                    EXPECT_GT (hitOut.getMagnitude (0, (numBlocks - 4) * blockSize, 4 * blockSize), 0.01f);
                }
}

//==============================================================================
// 2c. Huge finite input samples

TEST (HugeInput, SamplesAreBoundedToTheInputLimitAndNonFiniteOnesSilenced)
{
    constexpr float limit = GuipluginAudioProcessor::inputLimit;
    constexpr float largest = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    static_assert (limit >= 1000.0f, "at least +60 dBFS passes");

    const std::pair<float, float> cases[] = {
        { 0.0f, 0.0f }, { -0.0f, -0.0f }, { 1.0e-40f, 1.0e-40f }, { 0.5f, 0.5f }, { -1000.0f, -1000.0f },
        { limit, limit }, { -limit, -limit }, { std::nextafter (limit, inf), limit }, { 1.0e30f, limit },
        { -1.0e38f, -limit }, { largest, limit }, { -largest, -limit }, { inf, 0.0f }, { -inf, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    juce::AudioBuffer<float> buffer (2, (int) std::size (cases));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, cases[i].first);
    ProcessorProbe::sanitiseInput (buffer);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float got = buffer.getSample (c, i);
            EXPECT_EQ (std::memcmp (&got, &cases[i].second, sizeof (float)), 0) << cases[i].first << " gave " << got;
        }
}

TEST (HugeInput, ASampleBeyondTheLimitSoundsAsTheLimitAndTheOutputStaysFinite)
{
    // An unstable filter upstream passes through huge finite values on its way to infinity. The
    // output must equal that of the same stream with the limit in their place: finite, in that
    // block and after it, whatever the knobs. The huge samples come once the start-up ramps have
    // brought every gain to its target (0.5 s).
    constexpr int blockSize = 512;
    constexpr int badBlock = 50;
    constexpr int numBlocks = badBlock + 12;
    constexpr int badAt = badBlock * blockSize + 100;
    constexpr float limit = GuipluginAudioProcessor::inputLimit;
    constexpr float largest = std::numeric_limits<float>::max();

    struct Setting
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
    };
    const Setting settings[] = {
        { "defaults", {} },
        { "input trim, drive and every other gain at their maxima, half dry",
          { { "intrimKnob", 12.0f }, { "driveKnob", 1.5f }, { "outtrimKnob", 12.0f }, { "outputKnob", 0.7889f },
            { "LFKnob", 2.0f }, { "HFKnob", 2.0f }, { "hpKnob", 500.0f }, { "drymixKnob", 50.0f },
            { "AgainButton", 1.0f }, { "TrackButton", 0.0f } } },
        { "drive at its minimum, auto gain at its maximum",
          { { "intrimKnob", 12.0f }, { "driveKnob", 0.1f }, { "outtrimKnob", 12.0f }, { "TrackButton", 0.0f } } },
    };

    // A single sample of each size (and its negative on the other channel), and a whole block at
    // the largest float with alternating signs.
    constexpr float wholeBlock = 0.0f;

    for (const bool ultra : { true, false })
        for (const auto& setting : settings)
            for (const float bad : { largest, 1.0e38f, 1.0e30f, wholeBlock })
            {
                SCOPED_TRACE (juce::String ("Ultra ") + (ultra ? "on, " : "off, ") + setting.name + ", "
                              + (bad == wholeBlock ? juce::String ("a whole block of +-3.4e38") : juce::String (bad)));
                std::unique_ptr<GuipluginAudioProcessor> processors[2] = { makeProcessor (2), makeProcessor (2) };
                for (auto& p : processors)
                {
                    set (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                    for (const auto& [id, value] : setting.values)
                        set (*p, id, value);
                    prepare (*p, 48000.0, blockSize);
                }

                auto hitOut = noise (2, numBlocks * blockSize, 0.5f, 23);
                auto referenceOut = hitOut;
                auto put = [&] (int channel, int at, float hit) {
                    hitOut.setSample (channel, at, hit);
                    referenceOut.setSample (channel, at, hit > 0.0f ? limit : -limit);
                };
                if (bad == wholeBlock)
                {
                    for (int i = 0; i < blockSize; ++i)
                        for (int c = 0; c < 2; ++c)
                            put (c, badBlock * blockSize + i, (i + c) % 2 == 0 ? largest : -largest);
                }
                else
                {
                    put (0, badAt, bad);
                    put (1, badAt + 7, -bad);
                }

                renderSideBySide (*processors[0], hitOut, *processors[1], referenceOut, blockSize, 0, numBlocks);
                EXPECT_TRUE (allFinite (hitOut));
                EXPECT_TRUE (identical (hitOut, referenceOut));
                EXPECT_GT (hitOut.getMagnitude (0, (numBlocks - 4) * blockSize, 4 * blockSize), 0.01f) << "the chain still plays";
            }
}

//==============================================================================
// 3. A switch click during a model change

// White-box access: the slot that plays, and the model selection a block makes first.
TEST (SwitchClickDuringModelChange, AStoreOfThreeNeverSkipsTheInstall)
{
    // At 48 kHz with Ultra on: Bias on and Speed on plays slot 7, Bias off slot 6.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 220;
    constexpr int changeAt = 16;     // after the start-up sequence
    constexpr int compareFrom = 160; // past the 0.5 s output-level ramp that the Bias change starts
    const auto input = noise (2, numBlocks * blockSize, 0.3f, 21);
    juce::MidiBuffer midi;

    auto render = [&] (GuipluginAudioProcessor& p, juce::AudioBuffer<float>& signal, int fromBlock, int toBlock) {
        for (int block = fromBlock; block < toBlock; ++block)
        {
            auto b = view (signal, block * blockSize, blockSize);
            p.processBlock (b, midi);
        }
    };

    // A processor that starts with the new setting.
    auto reference = makeProcessor (2);
    set (*reference, "BiasButton", 0.0f);
    prepare (*reference, rate, blockSize);
    auto expected = input;
    render (*reference, expected, 0, numBlocks);
    ASSERT_EQ (ProcessorProbe (*reference).currentSlot(), 6);

    // The old model, for scale: what the fault left playing.
    auto oldModel = makeProcessor (2);
    prepare (*oldModel, rate, blockSize);
    auto oldOutput = input;
    render (*oldModel, oldOutput, 0, numBlocks);

    auto largestDifference = [&] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = compareFrom * blockSize; i < numBlocks * blockSize; ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return worst;
    };
    const float modelDifference = largestDifference (oldOutput, expected);
    ASSERT_GT (modelDifference, 0.01f);

    for (int storeAt = 12; storeAt >= 1; --storeAt)
    {
        SCOPED_TRACE ("store of 3 at counter " + juce::String (storeAt));
        auto p = makeProcessor (2);
        ProcessorProbe probe (*p);
        prepare (*p, rate, blockSize);
        auto output = input;
        render (*p, output, 0, changeAt);
        ASSERT_EQ (p->modelFadeCounter.load(), 0);
        ASSERT_EQ (probe.currentSlot(), 7);

        set (*p, "BiasButton", 0.0f); // the click's parameter change
        int block = changeAt;
        if (storeAt == 12)
            probe.selectModelsAsTheNextBlockWould();
        while (p->modelFadeCounter.load() != storeAt)
            render (*p, output, block, block + 1), ++block;
        ASSERT_EQ (p->modelFadeCounter.load(), storeAt);
        p->modelFadeCounter.store (3); // the switch callback of the click
        render (*p, output, block, numBlocks);

        EXPECT_EQ (p->modelFadeCounter.load(), 0);
        EXPECT_EQ (probe.currentSlot(), 6);
        EXPECT_EQ (probe.pendingSlot(), 6);
        // The models' recurrent states differ by their histories only, which leaves a trace well
        // below a percent of the difference between the two models.
        EXPECT_LT (largestDifference (output, expected), modelDifference * 0.01f);
    }
}

//==============================================================================
// 6. A host that cancels its audio thread

#if JUCE_LINUX || JUCE_BSD
namespace
{
struct RenderJob
{
    GuipluginAudioProcessor* processor;
    juce::AudioBuffer<float>* buffer;
    juce::MidiBuffer* midi;
    std::atomic<int> blocks { 0 };
};

// The audio thread of a host such as jalv: asynchronous cancellation enabled, processBlock in a
// loop. Nothing but processBlock runs in the loop, so a cancellation lands inside it or here.
void* renderUntilCancelled (void* argument)
{
    pthread_setcanceltype (PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    auto& job = *static_cast<RenderJob*> (argument);
    for (;;)
    {
        job.processor->processBlock (*job.buffer, *job.midi);
        job.blocks.fetch_add (1, std::memory_order_relaxed);
    }
}

// Cancels the render thread of each configuration many times, at random moments, and exits with
// 0 when every thread unwound to its end and the processor went on rendering for the next one. A
// forced unwind that meets a noexcept frame ends the process in std::terminate instead (SIGABRT);
// one that skips a cleanup leaves a lock taken, and the next thread stops (exit code 5 or 6).
[[noreturn]] void cancelRenderThreadsThenExit()
{
    std::mt19937 rng (7);
    int failures = 0;
    for (const bool ultra : { true, false })
    {
        auto p = makeProcessor (2);
        set (*p, "ultraButton", ultra ? 1.0f : 0.0f);
        set (*p, "TrackButton", 0.0f); // the impulse-response stage runs too
        prepare (*p, 48000.0, 512);
        auto buffer = noise (2, 512, 0.5f, 1);
        juce::MidiBuffer midi;

        for (int round = 0; round < 40; ++round)
        {
            RenderJob job { p.get(), &buffer, &midi };
            pthread_t thread;
            if (pthread_create (&thread, nullptr, renderUntilCancelled, &job) != 0)
                std::_Exit (4);

            // Let it render a block or two, then cancel at a random moment inside one. A thread
            // that stops rendering (a lock left taken by an earlier cancellation) fails the run.
            const int blocksBefore = 1 + (int) (rng() % 3);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (job.blocks.load() < blocksBefore)
            {
                if (std::chrono::steady_clock::now() > deadline)
                    std::_Exit (5);
                std::this_thread::yield();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 3000));

            pthread_cancel (thread);
            void* result = nullptr;
            timespec joinDeadline {};
            clock_gettime (CLOCK_REALTIME, &joinDeadline);
            joinDeadline.tv_sec += 20;
            if (pthread_timedjoin_np (thread, &result, &joinDeadline) != 0)
                std::_Exit (6);
            if (result != PTHREAD_CANCELED)
                ++failures;
        }
        p.release(); // a host that cancels its audio thread may well leave the instance behind
    }

    juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).deleteRecursively();
    std::_Exit (failures == 0 ? 0 : 3);
}
} // namespace

TEST (HostCancelsItsAudioThread, TheRenderThreadUnwindsAndTheProcessSurvives)
{
    // Runs in a child process (re-executed, so no thread of this process is copied into it): a
    // failure ends the child, not this test binary.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (cancelRenderThreadsThenExit(), ::testing::ExitedWithCode (0), "");
}
#endif
