#include "AllocationCounter.h"
#include "BinaryData.h"
#include "IRInterpProcessor.h"
#include "ImpulseResponseReference.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float stageGain = 0.8912509f; // the plug-in adds its response at -1 dB
constexpr double irRate = ImpulseResponseReference::recordedRate;
constexpr int irFrames = 131072;

const void* irData() { return BinaryData::impulseResponseWav_wav; }
int irSize() { return BinaryData::impulseResponseWav_wavSize; }

using ImpulseResponseReference::decodeWav;
using ImpulseResponseReference::responseAt;

// A short float WAV in memory, for responses whose output is easy to predict.
juce::MemoryBlock encodeWav (const std::vector<float>& response, double sampleRate)
{
    juce::MemoryBlock block;
    juce::AudioBuffer<float> buffer (1, static_cast<int> (response.size()));
    std::copy (response.begin(), response.end(), buffer.getWritePointer (0));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset(); // flushes the header into block
    return block;
}

std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<double>& h, double gain)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        const size_t taps = std::min (h.size(), n + 1);
        for (size_t k = 0; k < taps; ++k)
            sum += h[k] * static_cast<double> (x[n - k]);
        y[n] = gain * sum;
    }
    return y;
}

std::vector<float> noise (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (length);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

juce::dsp::ProcessSpec specFor (double rate, int blockSize, int channels)
{
    return { rate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) };
}

// Sets up the stage as the processor does: one embedded response at 1.0 and -1 dB, the blend
// position 0 before prepare.
void prepareAsProcessor (IRInterpProcessor& stage, const juce::dsp::ProcessSpec& spec)
{
    stage.addImpulseResponse (irData(), irSize(), 1.0f, -1.0f);
    stage.setParamValue (0.0f);
    stage.prepare (spec);
}

float weightOf (const InterpolatableConvolution& c) { return c.weightGain.getGainLinear(); }

//==============================================================================
struct ReferenceCase
{
    const char* name;
    double rate;
    int channels;
    std::vector<int> blockSizes; // cycled; the first is the prepared maximum
};

// The stage is prepared right after construction, so the response load is (usually) still
// queued: prepare must finish it, since the very first sample is compared. Comparing from sample 0
// also shows there is no latency and no gain ramp after the first prepare.
TEST (IRStage, OutputIsTheDirectConvolutionWithTheResponseTimesTheStageGain)
{
    const std::vector<ReferenceCase> cases {
        { "96 kHz stereo", 96000.0, 2, { 512 } },
        { "44.1 kHz stereo", 44100.0, 2, { 512 } },
        { "96 kHz mono", 96000.0, 1, { 512 } },
        { "96 kHz stereo, shorter blocks", 96000.0, 2, { 512, 300, 64, 1, 511, 17 } },
    };

    // Float FFT convolution against a double-precision direct sum, for input within +-0.5: the
    // worst error seen is 2e-7 (about -134 dB), so 2e-6 leaves a tenfold margin, while a one-sample
    // shift, a swapped channel, a ramp or a wrong gain is off by 1e-3 or more.
    constexpr double tolerance = 2.0e-6;
    constexpr size_t length = 12288;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto response = responseAt (c.rate);
        ASSERT_EQ (response.size(), 2u);

        IRInterpProcessor stage;
        prepareAsProcessor (stage, specFor (c.rate, c.blockSizes.front(), c.channels));

        std::vector<std::vector<float>> input, output (static_cast<size_t> (c.channels));
        for (int ch = 0; ch < c.channels; ++ch)
            input.push_back (noise (length, 11u + static_cast<unsigned> (ch)));

        juce::AudioBuffer<float> block;
        for (size_t start = 0, i = 0; start < length; ++i)
        {
            const auto n = std::min (static_cast<size_t> (c.blockSizes[i % c.blockSizes.size()]), length - start);
            block.setSize (c.channels, static_cast<int> (n), false, false, true);
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy_n (input[(size_t) ch].data() + start, n, block.getWritePointer (ch));

            stage.setParamValue (1.0f);
            stage.process (block);

            ASSERT_EQ (block.getNumSamples(), static_cast<int> (n));
            for (int ch = 0; ch < c.channels; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
            start += n;
        }

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto expected = directConvolution (input[(size_t) ch], response[(size_t) ch], stageGain);
            double worst = 0.0;
            size_t worstAt = 0;
            for (size_t n = 0; n < length; ++n)
            {
                const double error = std::abs (output[(size_t) ch][n] - expected[n]);
                if (error > worst)
                {
                    worst = error;
                    worstAt = n;
                }
            }
            EXPECT_LT (worst, tolerance) << "channel " << ch << ", sample " << worstAt;
        }
    }
}

TEST (IRStage, AClickComesOutAsTheResponseStartingAtTheClicksSample)
{
    const auto response = responseAt (irRate);
    IRInterpProcessor stage;
    prepareAsProcessor (stage, specFor (irRate, 256, 2));

    constexpr int click = 700; // inside the third block, not on a block edge
    constexpr int length = 2048;
    std::vector<float> out[2];

    for (int start = 0; start < length; start += 256)
    {
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        if (click >= start && click < start + 256)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, click - start, 1.0f);

        stage.process (block);
        for (int ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + 256);
    }

    // The block holding the click goes through the FFT whole, so the samples before the click carry
    // rounding noise near 1e-9; a response starting one sample early or late is off by about 0.2.
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int n = 0; n < click; ++n)
            ASSERT_NEAR (out[ch][(size_t) n], 0.0f, 1.0e-6) << "channel " << ch << ", sample " << n;
        for (int i = 0; i < length - click; ++i)
            ASSERT_NEAR (out[ch][(size_t) (click + i)], stageGain * response[(size_t) ch][(size_t) i], 1.0e-6)
                << "channel " << ch << ", sample " << click + i;
    }
}

//==============================================================================
// Two responses along the blend axis, at 0 and 1, both at 0 dB: "near" is a unit click, "far" a
// unit click one sample late, so a click in gives the near weight at the click's sample and the
// far weight one sample later.
class IRBlend : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 480;
    static constexpr int rampSamples = 2400; // 0.05 s

    juce::MemoryBlock nearResponse = encodeWav ({ 1.0f }, rate);
    juce::MemoryBlock farResponse = encodeWav ({ 0.0f, 1.0f }, rate);
    IRInterpProcessor stage;

    // Adds near (or another response in its place) and far, then prepares as the processor does.
    void build (const juce::MemoryBlock& nearOne)
    {
        stage.addImpulseResponse (nearOne.getData(), (int) nearOne.getSize(), 0.0f, 0.0f);
        stage.addImpulseResponse (farResponse.getData(), (int) farResponse.getSize(), 1.0f, 0.0f);
        stage.setParamValue (0.0f);
        stage.prepare (specFor (rate, blockSize, 1));
    }

    // Processes one block with a click at its first sample; returns the first two output samples.
    std::pair<float, float> clickBlock()
    {
        juce::AudioBuffer<float> block (1, blockSize);
        block.clear();
        block.setSample (0, 0, 1.0f);
        stage.process (block);
        return { block.getSample (0, 0), block.getSample (0, 1) };
    }

    float peakOfBlock (const std::vector<float>& input)
    {
        juce::AudioBuffer<float> block (1, blockSize);
        std::copy (input.begin(), input.end(), block.getWritePointer (0));
        stage.process (block);
        return block.getMagnitude (0, blockSize);
    }
};

TEST_F (IRBlend, WeightsFollowTheTwoNearestResponses)
{
    build (nearResponse);
    EXPECT_EQ (stage.minParam, 0.0f);
    EXPECT_EQ (stage.maxParam, 1.0f);

    struct Case { float x, nearWeight, farWeight; };
    const Case cases[] {
        { 0.25f, 0.75f, 0.25f },
        { 1.0f, 0.0f, 1.0f },  // exact hit
        { 2.0f, 0.0f, 1.0f },  // limited to the largest position
        { -1.0f, 1.0f, 0.0f }, // limited to the smallest position
        { 0.6f, 0.4f, 0.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        stage.setParamValue (c.x);
        EXPECT_FLOAT_EQ (weightOf (stage.convolutions[0]), c.nearWeight);
        EXPECT_FLOAT_EQ (weightOf (stage.convolutions[1]), c.farWeight);

        for (int i = 0; i < rampSamples / blockSize + 1; ++i)
            clickBlock();

        const auto [nearOut, farOut] = clickBlock();
        EXPECT_NEAR (nearOut, c.nearWeight, 1.0e-5);
        EXPECT_NEAR (farOut, c.farWeight, 1.0e-5);
    }
}

TEST_F (IRBlend, AChangeOfPositionRampsTheWeightsLinearlyOverFiftyMilliseconds)
{
    build (nearResponse);
    stage.setParamValue (0.25f);

    // The ramp adds its float step once per sample, so rounding builds up to about 1e-4 over the
    // 2400 samples; a ramp of the wrong length, or none, is off by 1e-2 or more.
    constexpr float tolerance = 2.0e-4f;

    for (int b = 0; b <= rampSamples / blockSize + 1; ++b)
    {
        const int n = b * blockSize;
        const float progress = std::min (1.0f, static_cast<float> (n + 1) / rampSamples);
        const auto [nearOut, farOut] = clickBlock();
        EXPECT_NEAR (nearOut, 1.0f - 0.25f * progress, tolerance) << "sample " << n;
        EXPECT_NEAR (farOut, 0.25f * std::min (1.0f, static_cast<float> (n + 2) / rampSamples), tolerance) << "sample " << n + 1;
    }
}

TEST_F (IRBlend, AResponseThatDropsOutIsResetAndReturnsWithoutItsOldTail)
{
    // A long, decaying near response, so its history outlasts the ramp down.
    std::vector<float> tail (4096);
    for (size_t n = 0; n < tail.size(); ++n)
        tail[n] = 0.5f * std::pow (0.999f, static_cast<float> (n));
    nearResponse = encodeWav (tail, rate);
    build (nearResponse);

    const std::vector<float> silence (blockSize, 0.0f);
    EXPECT_GT (peakOfBlock (noise (blockSize, 3)), 0.0f);
    EXPECT_GT (peakOfBlock (noise (blockSize, 4)), 0.0f);

    stage.setParamValue (1.0f); // near ramps to 0 and drops out
    for (int i = 0; i < rampSamples / blockSize; ++i)
    {
        EXPECT_GT (peakOfBlock (silence), 0.0f) << "the ramp still carries the tail, block " << i;
        EXPECT_TRUE (stage.convolutions[0].wasActive);
    }
    EXPECT_EQ (peakOfBlock (silence), 0.0f);
    EXPECT_FALSE (stage.convolutions[0].wasActive);

    stage.setParamValue (0.0f); // near returns: its history was cleared, so silence stays silence
    for (int i = 0; i < 2 * rampSamples / blockSize; ++i)
        EXPECT_EQ (peakOfBlock (silence), 0.0f) << "block " << i;
    EXPECT_TRUE (stage.convolutions[0].wasActive);
}

TEST (IRBlendEdges, NoResponseGivesSilenceAndCoincidingNearestResponsesPickOneAtFullWeight)
{
    const auto click = encodeWav ({ 1.0f }, 48000.0);
    const auto spec = specFor (48000.0, 64, 2);

    {
        IRInterpProcessor empty;
        empty.setParamValue (0.5f);
        empty.prepare (spec);
        juce::AudioBuffer<float> block (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            std::fill_n (block.getWritePointer (ch), 64, 0.25f);
        empty.process (block);
        EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    }

    struct Case
    {
        const char* name;
        std::vector<float> positions;
        float x;
    };
    const Case cases[] {
        { "two at one position", { 1.0f, 1.0f }, 0.3f },
        { "nearest two coincide, a third further", { 0.0f, 0.0f, 1.0f }, 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IRInterpProcessor stage;
        for (auto p : c.positions)
            stage.addImpulseResponse (click.getData(), (int) click.getSize(), p, -6.0f);
        stage.prepare (spec);
        stage.setParamValue (c.x);

        int full = 0;
        for (const auto& conv : stage.convolutions)
        {
            const float w = weightOf (conv);
            ASSERT_TRUE (std::isfinite (w));
            if (w == conv.gainLinear)
                ++full;
            else
                EXPECT_EQ (w, 0.0f);
        }
        EXPECT_EQ (full, 1);
        EXPECT_EQ (weightOf (stage.convolutions[stage.distanceOrder[0]]), stage.convolutions[0].gainLinear);
    }
}

TEST (IRBlendEdges, TheSecondWeightComesFromTheSecondNearestNotTheBracketingResponse)
{
    // Responses at 0, 1 and 3 with x = 1.5: the nearest is 1 (0.5 away); 0 and 3 tie at 1.5, and
    // whichever the sort puts second shares the weight: 1 - 0.5 / 1 or 1 - 0.5 / 2.
    const auto click = encodeWav ({ 1.0f }, 48000.0);
    IRInterpProcessor stage;
    for (float p : { 0.0f, 1.0f, 3.0f })
        stage.addImpulseResponse (click.getData(), (int) click.getSize(), p, 0.0f);
    stage.prepare (specFor (48000.0, 64, 1));
    stage.setParamValue (1.5f);

    const auto second = stage.distanceOrder[1];
    const float expectedNearest = second == 0 ? 0.5f : 0.75f;
    EXPECT_EQ (stage.distanceOrder[0], 1u);
    EXPECT_FLOAT_EQ (weightOf (stage.convolutions[1]), expectedNearest);
    EXPECT_FLOAT_EQ (weightOf (stage.convolutions[second]), 1.0f - expectedNearest);
    EXPECT_EQ (weightOf (stage.convolutions[stage.distanceOrder[2]]), 0.0f);
}

//==============================================================================
TEST (IRStage, DoesNotAllocateOnTheAudioThreadOncePrepared)
{
    const auto nearResponse = encodeWav ({ 1.0f, 0.5f, 0.25f }, 48000.0);
    const auto farResponse = encodeWav ({ 0.0f, 1.0f }, 48000.0);

    struct Case { const char* name; int channels; bool blended; };
    for (const auto& c : { Case { "embedded, stereo", 2, false }, Case { "embedded, mono", 1, false },
                           Case { "blend with ramps and a drop-out, stereo", 2, true } })
    {
        SCOPED_TRACE (c.name);
        IRInterpProcessor stage;
        if (c.blended)
        {
            stage.addImpulseResponse (nearResponse.getData(), (int) nearResponse.getSize(), 0.0f, 0.0f);
            stage.addImpulseResponse (farResponse.getData(), (int) farResponse.getSize(), 1.0f, -3.0f);
        }
        else
        {
            stage.addImpulseResponse (irData(), irSize(), 1.0f, -1.0f);
        }
        stage.setParamValue (0.0f);
        stage.prepare (specFor (48000.0, 256, c.channels));

        juce::AudioBuffer<float> block (c.channels, 256);
        const auto input = noise (256, 5);
        const float positions[] { 1.0f, 1.0f, 0.5f, 0.0f, 0.0f };

        // Blocks of the prepared length and shorter ones, as hosts send them.
        const int lengths[] { 256, 100, 1, 256, 37 };

        AllocationCounter allocations;
        for (int i = 0; i < 60; ++i) // 60 blocks cover several 0.05 s ramps
        {
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy (input.begin(), input.end(), block.getWritePointer (ch));
            stage.setParamValue (positions[(i / 12) % 5]);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), c.channels, lengths[i % 5]);
            stage.process (view);
        }
        EXPECT_EQ (allocations.count(), 0);
    }
}

//==============================================================================
std::uint32_t le32 (const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint16_t le16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }

TEST (IRResource, HasTheBindingChunkLayout)
{
    const auto* bytes = static_cast<const std::uint8_t*> (irData());
    const auto size = static_cast<std::uint32_t> (irSize());
    ASSERT_EQ (size, 788200u);
    ASSERT_EQ (std::memcmp (bytes, "RIFF", 4), 0);
    EXPECT_EQ (le32 (bytes + 4), size - 8);
    ASSERT_EQ (std::memcmp (bytes + 8, "WAVE", 4), 0);

    struct Chunk { std::string id; std::uint32_t length; std::uint32_t offset; };
    std::vector<Chunk> chunks;
    for (std::uint32_t pos = 12; pos + 8 <= size;)
    {
        const auto length = le32 (bytes + pos + 4);
        chunks.push_back ({ std::string (reinterpret_cast<const char*> (bytes + pos), 4), length, pos + 8 });
        pos += 8 + length + (length & 1);
        ASSERT_LE (pos, size);
    }

    ASSERT_EQ (chunks.size(), 5u);
    EXPECT_EQ (chunks[0].id, "JUNK");
    EXPECT_EQ (chunks[0].length, 64u);
    EXPECT_EQ (chunks[1].id, "fmt ");
    EXPECT_EQ (chunks[1].length, 16u);
    EXPECT_EQ (chunks[2].id, "data");
    EXPECT_EQ (chunks[2].length, 786432u);
    EXPECT_EQ (chunks[3].length, 1032u);
    EXPECT_EQ (chunks[4].id, "bext");
    EXPECT_EQ (chunks[4].length, 603u);
    EXPECT_EQ (chunks[4].offset + 603 + 1, size); // the pad byte ends the file

    const auto* fmt = bytes + chunks[1].offset;
    EXPECT_EQ (le16 (fmt), 1);          // PCM
    EXPECT_EQ (le16 (fmt + 2), 2);      // channels
    EXPECT_EQ (le32 (fmt + 4), 96000u); // frames per second
    EXPECT_EQ (le32 (fmt + 8), 576000u);
    EXPECT_EQ (le16 (fmt + 12), 6);
    EXPECT_EQ (le16 (fmt + 14), 24);

    const auto decoded = decodeWav (irData(), irSize());
    EXPECT_EQ (decoded.samples.getNumChannels(), 2);
    EXPECT_EQ (decoded.samples.getNumSamples(), irFrames);
    EXPECT_EQ (decoded.sampleRate, irRate);
    EXPECT_EQ (decoded.bitsPerSample, 24u);
}

double gainDbAt (const juce::AudioBuffer<float>& ir, int channel, double hz)
{
    std::complex<double> sum;
    const float* h = ir.getReadPointer (channel);
    for (int n = 0; n < ir.getNumSamples(); ++n)
        if (h[n] != 0.0f)
            sum += static_cast<double> (h[n]) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * n / irRate);
    return 20.0 * std::log10 (std::abs (sum));
}

TEST (IRResource, IsAMinimumPhaseTapePlaybackResponseThatDecaysToSilence)
{
    const auto ir = decodeWav (irData(), irSize()).samples;
    ASSERT_EQ (ir.getNumSamples(), irFrames);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        const float* h = ir.getReadPointer (ch);

        // Near minimum phase: the energy sits at the very start, the peak in the first 0.1 ms.
        double total = 0.0, first = 0.0;
        for (int n = 0; n < irFrames; ++n)
        {
            total += (double) h[n] * h[n];
            if (n < 96)
                first += (double) h[n] * h[n];
        }
        EXPECT_GT (first / total, 0.99) << "energy in the first 1 ms";
        EXPECT_LT (ir.findMinMax (ch, 0, irFrames).getEnd(), 1.0f);
        const auto peakAt = std::max_element (h, h + irFrames, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - h;
        EXPECT_LT (peakAt, 10);

        // Decays to silence: the second half is exactly zero.
        EXPECT_EQ (ir.getMagnitude (ch, irFrames / 2, irFrames / 2), 0.0f);

        // Midband at +1 dB (unity through the stage's -1 dB), a head bump, a gentle roll-off.
        const double mid = gainDbAt (ir, ch, 1000.0);
        EXPECT_NEAR (mid, 1.0, 0.25);
        EXPECT_GT (gainDbAt (ir, ch, 70.0) - mid, 1.0);
        EXPECT_LT (gainDbAt (ir, ch, 70.0) - mid, 3.0);
        EXPECT_LT (gainDbAt (ir, ch, 20.0) - mid, -3.0);
        EXPECT_NEAR (gainDbAt (ir, ch, 10000.0) - mid, -0.7, 0.5);
        EXPECT_LT (gainDbAt (ir, ch, 20000.0) - mid, -3.0);
    }

    // The two channels differ a little.
    const double spread = std::abs (gainDbAt (ir, 0, 15000.0) - gainDbAt (ir, 1, 15000.0));
    EXPECT_GT (spread, 0.1);
    EXPECT_LT (spread, 1.0);
}
} // namespace
