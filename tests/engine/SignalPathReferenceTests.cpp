// The processor's signal path against a double-precision model of the chain written out here: input
// trim and drive, the knob high-pass and the 15 kHz low-pass before the model stage, the 20 Hz
// high-pass, the model-change fade, the knob low-pass and the two shelves, the meter, the impulse
// response, the wet, output-level and automatic gains, the dry mix and the output trim, in that
// order. It runs where no tape model is chosen (Ultra on at 32 kHz, a rate no model is made for):
// what is left of the chain is linear, so the model can follow the processor sample by sample.
#include "ImpulseResponseReference.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 32000.0;
constexpr double pi = juce::MathConstants<double>::pi;

// The gains ramp over floor(0.5 s x rate) samples. A block of that length ends every ramp it
// starts, the automatic gain's included (it is given two targets per block), so after one such
// block every gain holds its target exactly.
constexpr int rampLength = 16000;

// Blocks of rampLength before anything is compared: the gains settle in the first, the fade-in
// that every preparation starts lasts three, and by the end of the fifth the impulse response
// (0.7 s long at this rate) has forgotten the ramps and the fade.
constexpr int warmUpBlocks = 5;

struct Settings
{
    int channels = 2;
    float drive = 0.3f, outputKnob = 0.5545f, inputTrimDb = 0.0f, outputTrimDb = 0.0f, dryMix = 100.0f;
    float lowPassHz = 20000.0f, highPassHz = 20.0f, lowShelf = 1.0f, highShelf = 1.0f;
    bool bias = true, speed = true, autoGainOn = false, twoTrack = true;
};

// One processed block: its length, a value stored into the fade counter before it (as a model
// selection or an editor switch stores one), and a new "drymixKnob" from it on.
struct Block
{
    int length = 0;
    int counterStore = -1;
    float dryMix = -1.0f;
};

std::vector<Block> afterWarmUp (std::vector<Block> blocks)
{
    blocks.insert (blocks.begin(), (size_t) warmUpBlocks, Block { rampLength });
    return blocks;
}

int totalLength (const std::vector<Block>& blocks)
{
    int n = 0;
    for (const auto& b : blocks)
        n += b.length;
    return n;
}

struct Rendered
{
    std::vector<std::vector<double>> output; // by channel
    std::vector<double> meter;               // the published meter level after each block
    std::vector<int> counter;                // the fade counter after each block
};

//==============================================================================
// The reference.

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    static Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void reset() { x1 = x2 = y1 = y2 = 0.0; }
};

// First-order sections: the bilinear transform with the cutoff prewarped, k = tan(pi f / rate).
Biquad firstOrderLowPass (double hz)
{
    const double k = std::tan (pi * hz / rate);
    return Biquad::normalised (k, k, 0.0, k + 1.0, k - 1.0, 0.0);
}

Biquad firstOrderHighPass (double hz)
{
    const double k = std::tan (pi * hz / rate);
    return Biquad::normalised (1.0, -1.0, 0.0, k + 1.0, k - 1.0, 0.0);
}

// Second-order sections of the audio-EQ cookbook (Bristow-Johnson), w0 = 2 pi f / rate. A shelf's
// gain on its own side of the corner is `gain` (linear), so A = sqrt (gain).
Biquad highPass (double hz, double q)
{
    const double w0 = 2.0 * pi * hz / rate, cosw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    return Biquad::normalised ((1.0 + cosw) / 2.0, -(1.0 + cosw), (1.0 + cosw) / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
}

Biquad lowShelf (double hz, double q, double gain)
{
    const double a = std::sqrt (gain), w0 = 2.0 * pi * hz / rate, cosw = std::cos (w0);
    const double twoRootAAlpha = std::sqrt (a) * std::sin (w0) / q;
    return Biquad::normalised (a * ((a + 1.0) - (a - 1.0) * cosw + twoRootAAlpha),
                               2.0 * a * ((a - 1.0) - (a + 1.0) * cosw),
                               a * ((a + 1.0) - (a - 1.0) * cosw - twoRootAAlpha),
                               (a + 1.0) + (a - 1.0) * cosw + twoRootAAlpha,
                               -2.0 * ((a - 1.0) + (a + 1.0) * cosw),
                               (a + 1.0) + (a - 1.0) * cosw - twoRootAAlpha);
}

Biquad highShelf (double hz, double q, double gain)
{
    const double a = std::sqrt (gain), w0 = 2.0 * pi * hz / rate, cosw = std::cos (w0);
    const double twoRootAAlpha = std::sqrt (a) * std::sin (w0) / q;
    return Biquad::normalised (a * ((a + 1.0) + (a - 1.0) * cosw + twoRootAAlpha),
                               -2.0 * a * ((a - 1.0) + (a + 1.0) * cosw),
                               a * ((a + 1.0) + (a - 1.0) * cosw - twoRootAAlpha),
                               (a + 1.0) - (a - 1.0) * cosw + twoRootAAlpha,
                               2.0 * ((a - 1.0) - (a + 1.0) * cosw),
                               (a + 1.0) - (a - 1.0) * cosw - twoRootAAlpha);
}

// The offset added to "outputKnob"; the values are single-precision constants.
double outputOffset (bool bias, bool speed)
{
    if (bias)
        return speed ? 0.5111f : 0.0507f;
    return speed ? 0.0333f : 0.0754f;
}

// The wet gain of a fade step over its block: four ramps down, four muted blocks, four ramps up.
std::pair<float, float> fadeRamp (int step)
{
    if (step >= 9)
        return { 0.25f * (float) (step - 8), 0.25f * (float) (step - 9) };
    if (step >= 5)
        return { 0.0f, 0.0f };
    return { 0.25f * (float) (4 - step), 0.25f * (float) (5 - step) };
}

struct ChannelFilters
{
    Biquad inputHighPass, preModelLowPass, dcHighPass, lowPass, lowShelf, highShelf;
};

Rendered referenceOutput (const Settings& s, const juce::AudioBuffer<float>& input, const std::vector<Block>& blocks, int compareFrom)
{
    const int channels = s.channels;
    const int n = input.getNumSamples();
    const bool stereo = channels == 2;

    std::vector<ChannelFilters> filters ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        auto& f = filters[(size_t) c];
        f.inputHighPass = firstOrderHighPass (s.highPassHz);
        f.preModelLowPass = firstOrderLowPass (15000.0);
        f.dcHighPass = highPass (20.0, 1.0 / std::sqrt (2.0));
        // Cutoffs are held at 0.49 of the rate, where the filters stay stable.
        f.lowPass = firstOrderLowPass (std::min ((double) s.lowPassHz, 0.49 * rate));
        // The low shelves differ in Q: 0.707 left (and mono), 0.3 right.
        f.lowShelf = lowShelf (81.0, c == 0 ? 0.707 : 0.3, s.lowShelf);
        f.highShelf = highShelf (10000.0, 0.2, s.highShelf);
    }

    const double inputGain = std::pow (10.0, s.inputTrimDb / 20.0) * s.drive;
    const double release = 1.0 - std::exp (-1.0 / (0.1 * rate));

    // The wet path up to the meter, and the wet mix of each sample's block.
    std::vector<std::vector<double>> wet ((size_t) channels, std::vector<double> ((size_t) n));
    std::vector<double> mixAt ((size_t) n);
    double mix = s.dryMix / 100.0;
    double envelope = 0.0;

    // Preparation leaves the counter at 3; at this rate the first block's model selection finds
    // nothing, so nothing replaces it.
    int counter = 3;

    Rendered r;
    int start = 0;
    for (const auto& block : blocks)
    {
        const int end = start + block.length;
        if (block.counterStore >= 0)
            counter = block.counterStore;
        if (block.dryMix >= 0.0f)
            mix = block.dryMix / 100.0;

        for (int c = 0; c < channels; ++c)
        {
            auto& f = filters[(size_t) c];
            for (int i = start; i < end; ++i)
            {
                double y = f.inputHighPass.process (input.getSample (c, i) * inputGain);
                if (stereo)
                    y = f.preModelLowPass.process (y);
                wet[(size_t) c][(size_t) i] = f.dcHighPass.process (y);
            }
        }

        if (counter > 0)
        {
            if (counter <= 12)
            {
                const auto [from, to] = fadeRamp (counter);
                const float step = (to - from) / (float) block.length;
                for (int c = 0; c < channels; ++c)
                {
                    float gain = from; // accumulated in single precision
                    for (int i = start; i < end; ++i, gain += step)
                        wet[(size_t) c][(size_t) i] *= gain;
                }
                // The block that installs the new models also clears the 20 Hz high-pass.
                if (counter == 8)
                    for (auto& f : filters)
                        f.dcHighPass.reset();
            }
            --counter;
        }

        for (int c = 0; c < channels; ++c)
        {
            auto& f = filters[(size_t) c];
            for (int i = start; i < end; ++i)
            {
                auto& y = wet[(size_t) c][(size_t) i];
                y = f.highShelf.process (f.lowShelf.process (f.lowPass.process (y)));
            }
        }

        // Peak follower on channel 0, updated twice per sample: instant attack, 0.1 s release.
        for (int i = start; i < end; ++i)
        {
            const double x = std::abs (wet[0][(size_t) i]);
            for (int twice = 0; twice < 2; ++twice)
                envelope += (x - envelope) * (x > envelope ? 1.0 : release);
            mixAt[(size_t) i] = mix;
        }

        r.meter.push_back (envelope);
        r.counter.push_back (counter);
        start = end;
    }

    // The impulse response at -1 dB, then the output stages; only where the output is compared.
    const auto response = ImpulseResponseReference::responseAt (rate);
    const double responseGain = std::pow (10.0, -1.0 / 20.0);
    const double level = s.outputKnob + outputOffset (s.bias, s.speed);
    const double autoGain = s.autoGainOn ? 1.0 : 1.0 / s.drive;
    const double outputTrim = std::pow (10.0, s.outputTrimDb / 20.0);

    r.output.assign ((size_t) channels, std::vector<double> ((size_t) n, 0.0));
    for (int c = 0; c < channels; ++c)
    {
        const auto& w = wet[(size_t) c];
        const auto& h = response[(size_t) c];
        for (int i = compareFrom; i < n; ++i)
        {
            double y = w[(size_t) i];
            if (! s.twoTrack)
            {
                double sum = 0.0;
                const int taps = std::min ((int) h.size(), i + 1);
                for (int k = 0; k < taps; ++k)
                    sum += h[(size_t) k] * w[(size_t) (i - k)];
                y = responseGain * sum;
            }
            const double m = mixAt[(size_t) i];
            r.output[(size_t) c][(size_t) i] = outputTrim * (autoGain * level * m * y + (1.0 - m) * input.getSample (c, i));
        }
    }
    return r;
}

//==============================================================================
// The processor.

Rendered processorOutput (const Settings& s, const juce::AudioBuffer<float>& input, const std::vector<Block>& blocks)
{
    auto p = testhelpers::makeProcessor (s.channels);

    const std::pair<const char*, float> values[] = {
        { "driveKnob", s.drive },           { "outputKnob", s.outputKnob },      { "intrimKnob", s.inputTrimDb },
        { "outtrimKnob", s.outputTrimDb },  { "drymixKnob", s.dryMix },          { "lpKnob", s.lowPassHz },
        { "hpKnob", s.highPassHz },         { "LFKnob", s.lowShelf },            { "HFKnob", s.highShelf },
        { "ultraButton", 1.0f },            { "powerButton", 0.0f },             { "AgainButton", s.autoGainOn ? 1.0f : 0.0f },
        { "BiasButton", s.bias ? 1.0f : 0.0f }, { "FastSlowButton", s.speed ? 1.0f : 0.0f }, { "TrackButton", s.twoTrack ? 1.0f : 0.0f },
    };
    for (const auto& [id, value] : values)
        testhelpers::set (*p, id, value);

    p->setRateAndBufferSizeDetails (rate, rampLength);
    p->prepareToPlay (rate, rampLength);

    juce::AudioBuffer<float> signal (input);
    juce::MidiBuffer midi;
    Rendered r;
    int start = 0;
    for (const auto& block : blocks)
    {
        if (block.counterStore >= 0)
            p->modelFadeCounter.store (block.counterStore);
        if (block.dryMix >= 0.0f)
            testhelpers::set (*p, "drymixKnob", block.dryMix);

        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), s.channels, start, block.length);
        p->processBlock (view, midi);
        r.meter.push_back (p->meterLevel.load());
        r.counter.push_back (p->modelFadeCounter.load());
        start += block.length;
    }

    for (int c = 0; c < s.channels; ++c)
        r.output.emplace_back (signal.getReadPointer (c), signal.getReadPointer (c) + signal.getNumSamples());
    return r;
}

//==============================================================================

// Tones at and around every corner of the chain (the 20 Hz high-pass, the 81 Hz shelves, the knob
// cutoffs, the 10 kHz shelf, the 15 kHz low-pass) over white noise; other phases and other noise on
// each channel, so that a channel swap shows. From silentFrom on the input is silent.
juce::AudioBuffer<float> programme (int channels, int length, int silentFrom = -1)
{
    const double tones[] = { 12, 20, 33, 45, 60, 81, 110, 200, 300, 450, 1000, 2000, 3000, 5000, 7000, 9000, 10000, 12500, 14000, 15000 };
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    const int end = silentFrom < 0 ? length : silentFrom;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<double> phases;
        for (size_t t = 0; t < std::size (tones); ++t)
            phases.push_back (pi * uniform (rng));
        for (int i = 0; i < end; ++i)
        {
            double x = 0.08 * uniform (rng);
            for (size_t t = 0; t < std::size (tones); ++t)
                x += 0.025 * std::sin (2.0 * pi * tones[t] * i / rate + phases[t]);
            b.setSample (c, i, (float) x);
        }
    }
    return b;
}

double rmsOf (const std::vector<double>& x, int from)
{
    double sum = 0.0;
    for (size_t i = (size_t) from; i < x.size(); ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / (double) std::max<size_t> (1, x.size() - (size_t) from));
}

// The processor runs in single precision. Its 20 Hz high-pass and 81 Hz shelves, with poles close
// to 1, turn their rounding into low-frequency noise: up to 2e-3 of the compared output's RMS
// against the double model, 3.5e-3 where silent or muted blocks lower that RMS (the rest of the
// chain adds about 3e-5). 1e-2 leaves room for other compilers and flags, while the faults the
// comparison is for (an offset index swapped, a corner moved by a tenth, a Q changed, a stage
// moved across another, a fade ramp off by 0.05) are off by 6e-2 or more.
constexpr double tolerance = 1.0e-2;

void expectMatch (const Rendered& got, const Rendered& expected, const std::vector<Block>& blocks, int firstCompared)
{
    int from = 0;
    for (int b = 0; b < firstCompared; ++b)
        from += blocks[(size_t) b].length;

    for (size_t c = 0; c < expected.output.size(); ++c)
    {
        const double scale = rmsOf (expected.output[c], from);
        ASSERT_GT (scale, 1.0e-3) << "channel " << c << " carries a signal";
        double worst = 0.0;
        int worstAt = from;
        for (int i = from; i < (int) expected.output[c].size(); ++i)
        {
            const double error = std::abs (got.output[c][(size_t) i] - expected.output[c][(size_t) i]);
            if (error > worst)
            {
                worst = error;
                worstAt = i;
            }
        }
        EXPECT_LT (worst / scale, tolerance) << "channel " << c << ", sample " << worstAt << " of " << expected.output[c].size()
                                             << ": " << got.output[c][(size_t) worstAt] << " against "
                                             << expected.output[c][(size_t) worstAt];
    }

    for (size_t b = (size_t) firstCompared; b < blocks.size(); ++b)
    {
        EXPECT_NEAR (got.meter[b], expected.meter[b], tolerance * std::max (expected.meter[b], 1.0e-3)) << "meter after block " << b;
        EXPECT_EQ (got.counter[b], expected.counter[b]) << "fade counter after block " << b;
    }
}
} // namespace

TEST (SignalPath, FollowsTheReferenceChainForEachSetting)
{
    struct Row
    {
        const char* name;
        std::function<void (Settings&)> change;
    };

    const Row rows[] = {
        { "defaults: Bias and Speed on, low-pass above 0.49 of the rate", [] (Settings&) {} },
        { "input trim, drive, output trim; Bias off, Speed off; auto gain on",
          [] (Settings& s) { s.inputTrimDb = 6.0f; s.drive = 1.2f; s.outputTrimDb = -4.5f; s.bias = false; s.speed = false; s.autoGainOn = true; } },
        { "Bias off, Speed on; output knob 0.2; auto gain 1 / drive",
          [] (Settings& s) { s.bias = false; s.outputKnob = 0.2f; s.drive = 0.8f; } },
        { "Bias on, Speed off; output knob at its top; auto gain on",
          [] (Settings& s) { s.speed = false; s.outputKnob = 0.7889f; s.autoGainOn = true; } },
        { "high-pass 300 Hz, low-pass 3 kHz, low shelf up, high shelf down",
          [] (Settings& s) { s.highPassHz = 300.0f; s.lowPassHz = 3000.0f; s.lowShelf = 1.8f; s.highShelf = 0.3f; } },
        { "high-pass 45 Hz, low-pass 9 kHz, low shelf down, high shelf up",
          [] (Settings& s) { s.highPassHz = 45.0f; s.lowPassHz = 9000.0f; s.lowShelf = 0.2f; s.highShelf = 1.9f; } },
        { "dry mix: the dry path takes the raw input, the output trim the sum",
          [] (Settings& s) { s.dryMix = 35.0f; s.inputTrimDb = -6.0f; s.outputTrimDb = 3.0f; s.drive = 0.5f; s.autoGainOn = true; } },
        { "two-track off: the impulse response runs",
          [] (Settings& s) { s.twoTrack = false; s.lowShelf = 1.5f; s.dryMix = 70.0f; s.outputKnob = 0.4f; } },
        { "mono: no 15 kHz low-pass, the left filters",
          [] (Settings& s) { s.channels = 1; s.lowShelf = 0.4f; s.highShelf = 1.6f; s.lowPassHz = 14000.0f; } },
        { "mono, two-track off", [] (Settings& s) { s.channels = 1; s.twoTrack = false; } },
    };

    // Blocks of several lengths after the warm-up.
    const auto blocks = afterWarmUp ({ { 1000 }, { 1 }, { 511 }, { 2048 }, { 440 } });
    const int length = totalLength (blocks);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Settings s;
        row.change (s);
        const auto input = programme (s.channels, length);
        expectMatch (processorOutput (s, input, blocks), referenceOutput (s, input, blocks, warmUpBlocks * rampLength), blocks, warmUpBlocks);
    }
}

TEST (SignalPath, TheWetGainFollowsTheImpulseResponseAndTheMeterPrecedesIt)
{
    // The input stops where the wet mix drops to 40 %: what follows is the impulse response's tail,
    // which comes out at the new mix at once because the wet gain acts after the convolution (it
    // jumps; only the dry gain ramps, over silence). The meter, which reads the path before the
    // impulse response, falls with the tone filters' short tails meanwhile.
    Settings s;
    s.twoTrack = false;
    s.lowShelf = 1.7f;

    std::vector<Block> blocks = afterWarmUp ({ { 1500 }, { 1500 }, { 700, -1, 40.0f }, { 300 }, { 1000 }, { 2000 } });
    const int silentFrom = warmUpBlocks * rampLength + 3000;
    const auto input = programme (2, totalLength (blocks), silentFrom);
    expectMatch (processorOutput (s, input, blocks), referenceOutput (s, input, blocks, warmUpBlocks * rampLength), blocks, warmUpBlocks);
}

TEST (SignalPath, FadeRampsFollowTheCounter)
{
    // A model change's twelve steps (as the selection stores 12): four blocks ramping the wet path
    // from 1 down to 0 by quarters, four silent blocks, four ramping back up; then, at rest, an
    // editor switch's 3: three blocks ramping up from a quarter. The fade sits before the tone
    // filters, which spread its edges, so the shelves are turned away from flat here.
    Settings s;
    s.lowShelf = 1.9f;
    s.highShelf = 0.4f;
    s.dryMix = 60.0f;

    std::vector<Block> sequence { { 3000, 12 } };
    for (int i = 0; i < 13; ++i)
        sequence.push_back ({ 3000 });
    sequence.push_back ({ 3000, 3 });
    for (int i = 0; i < 3; ++i)
        sequence.push_back ({ 3000 });

    const auto blocks = afterWarmUp (sequence);
    const auto input = programme (2, totalLength (blocks));
    const auto expected = referenceOutput (s, input, blocks, warmUpBlocks * rampLength);

    const std::vector<int> counters (expected.counter.begin() + warmUpBlocks, expected.counter.end());
    ASSERT_EQ (counters, (std::vector<int> { 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 2, 1, 0, 0 }));
    expectMatch (processorOutput (s, input, blocks), expected, blocks, warmUpBlocks);
}
