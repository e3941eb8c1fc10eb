// Every shipped model against the fixture the training pipeline wrote beside it: a short held-out
// excerpt, the teacher tape machine's output and PyTorch's output of the same network.
#include "EmbeddedResources.h"
#include "RTNeuralLSTM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct Fixture
{
    juce::uint32 sampleRate = 0;
    float heldOutEsr = 0.0f;
    std::vector<float> input, teacher, pytorch;
};

bool readFixture (const juce::File& file, Fixture& fixture)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 20)
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());
    juce::uint32 header[4];
    std::memcpy (header, data, sizeof (header));
    const auto n = (size_t) header[2];
    if (header[0] != 0x58464D5Au || header[1] != 1 || bytes.getSize() != 20 + 12 * n)
        return false;

    fixture.sampleRate = header[3];
    std::memcpy (&fixture.heldOutEsr, data + 16, 4);
    std::vector<float>* arrays[] = { &fixture.input, &fixture.teacher, &fixture.pytorch };
    for (size_t k = 0; k < 3; ++k)
    {
        arrays[k]->resize (n);
        std::memcpy (arrays[k]->data(), data + 20 + k * 4 * n, 4 * n);
    }
    return true;
}

// Error-to-signal ratio of y against the reference.
double esr (const std::vector<float>& y, const std::vector<float>& reference)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        error += ((double) y[i] - reference[i]) * ((double) y[i] - reference[i]);
        energy += (double) reference[i] * reference[i];
    }
    return error / std::max (energy, 1.0e-30);
}
// The rates a model runs at: its own, and for the High ones also 176.4 kHz (inside the
// oversampler at a 44.1 kHz host).
std::vector<double> ratesOf (const juce::String& name)
{
    if (name.contains ("High"))
        return { 192000.0, 176400.0 };
    if (name.contains ("44k"))
        return { 44100.0 };
    if (name.contains ("48k"))
        return { 48000.0 };
    return { name.contains ("88k") ? 88200.0 : 96000.0 };
}

std::unique_ptr<RT_LSTM> load (const char* name)
{
    const auto resource = EmbeddedResources::get (name);
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (juce::MemoryBlock (resource.data, (size_t) resource.size));
    return model;
}

// Amplitudes of the harmonics 1..count of a sine of `hz` Hz at `dbfs` (faded in over 10 ms) through a
// model at rest, measured over `periods` whole periods of the sine after `settleSeconds`.
std::vector<double> harmonicsOf (RT_LSTM& model, double rate, double hz, double dbfs, int count,
                                 double settleSeconds, int periods)
{
    const auto settle = (int) std::lround (settleSeconds * rate), length = (int) std::lround (periods * rate / hz);
    std::vector<float> x ((size_t) (settle + length)), y (x.size());
    const auto amplitude = std::pow (10.0, dbfs / 20.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const auto t = (double) n / rate;
        x[n] = (float) (amplitude * std::min (1.0, t / 0.01) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
    }

    model.reset();
    model.process (x.data(), y.data(), (int) x.size());

    std::vector<double> result;
    for (int k = 1; k <= count; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int n = settle; n < settle + length; ++n)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * k * hz * n / rate;
            re += y[(size_t) n] * std::cos (phase);
            im += y[(size_t) n] * std::sin (phase);
        }
        result.push_back (2.0 * std::hypot (re, im) / length);
    }
    return result;
}

// Small-signal gain (-30 dBFS) as the model report measures the frequency response: 0.12 s to settle,
// then eight periods, or 40 ms at high frequencies.
double gainDb (RT_LSTM& model, double rate, double hz)
{
    const auto periods = std::max (8, (int) std::ceil (0.04 * hz));
    return 20.0 * std::log10 (harmonicsOf (model, rate, hz, -30.0, 1, 0.12, periods)[0] / std::pow (10.0, -30.0 / 20.0));
}

struct Bump
{
    double hz = 0.0, db = 0.0; // peak frequency and its height above the gain at 1 kHz
    bool isPeak = false;
};

// The largest gain on the model report's grid (1/12 octave up from 20 Hz) within five semitones of
// `nearHz` (both ends lie more than 20 % away), refined by a parabola as the report does; no peak when
// that largest gain lies at either end.
Bump bumpOf (RT_LSTM& model, double rate, double nearHz)
{
    const auto centre = (int) std::lround (12.0 * std::log2 (nearHz / 20.0));
    std::vector<double> db;
    for (int k = centre - 5; k <= centre + 5; ++k)
        db.push_back (gainDb (model, rate, 20.0 * std::pow (2.0, k / 12.0)));

    const auto i = (size_t) (std::max_element (db.begin(), db.end()) - db.begin());
    Bump bump;
    bump.isPeak = i > 0 && i + 1 < db.size();
    auto semitones = (double) (centre - 5 + (int) i);
    if (bump.isPeak)
    {
        const auto curvature = db[i - 1] - 2.0 * db[i] + db[i + 1];
        if (curvature < 0.0)
            semitones += 0.5 * (db[i - 1] - db[i + 1]) / curvature;
    }
    bump.hz = 20.0 * std::pow (2.0, semitones / 12.0);
    bump.db = db[i] - gainDb (model, rate, 1000.0);
    return bump;
}

// THD of a 1 kHz sine at -20 dBFS, harmonics below 20 kHz.
double thdAtMinus20 (RT_LSTM& model, double rate)
{
    const auto h = harmonicsOf (model, rate, 1000.0, -20.0, 19, 0.4, 100);
    double sum = 0.0;
    for (size_t k = 1; k < h.size(); ++k)
        sum += h[k] * h[k];
    return std::sqrt (sum) / h[0];
}
} // namespace

TEST (TrainedModels, MatchPyTorchAndTheTeacher)
{
    const auto folder = juce::File (ZEMBRIK_SOURCE_DIR).getChildFile ("tests/fixtures/models");
    int checked = 0;

    for (const char* name : EmbeddedResources::modelNames)
    {
        const auto resource = EmbeddedResources::get (name);
        const auto fixtureFile = folder.getChildFile (juce::String (name) + ".f32");
        if (! resource.exists())
            continue;
        SCOPED_TRACE (name);
        ASSERT_TRUE (fixtureFile.existsAsFile()) << "every shipped model has a fixture";

        Fixture fixture;
        ASSERT_TRUE (readFixture (fixtureFile, fixture));

        RT_LSTM model;
        model.load_json (juce::MemoryBlock (resource.data, (size_t) resource.size));
        std::vector<float> output (fixture.input.size());
        model.process (fixture.input.data(), output.data(), (int) output.size());

        // The rational tanh and sigmoid differ from the exact ones by at most 1.4e-5.
        EXPECT_LT (esr (output, fixture.pytorch), 1.0e-5);
        // Against the tape machine the model does as well as it did on the held-out set, with
        // room for one short excerpt being harder than the whole set.
        EXPECT_LT (esr (output, fixture.teacher), std::max (0.03, 2.0 * (double) fixture.heldOutEsr));
        ++checked;
    }

    std::cout << "checked " << checked << " trained models\n";
}

// The head bump of the tape machine the networks learned from, as make_report.py measures it (the
// same at every rate and with either bias; docs/models.md rounds it to 39 Hz +1.3 dB and 76 Hz +1.2 dB).
// Every network has a peak within 20 % of its frequency and 0.5 dB of its height, the report's target.
// The first-stage networks (tools/tapemodel/base), trained before the bump was, fail: none comes within
// 0.6 dB of the teacher's height.
TEST (TrainedModels, HaveTheHeadBump)
{
    for (const char* name : EmbeddedResources::modelNames)
    {
        auto model = load (name);
        const auto fast = juce::String (name).endsWith ("SpeedOn");
        const Bump teacher { fast ? 76.43 : 38.87, fast ? 1.161 : 1.309, true };
        for (const auto rate : ratesOf (name))
        {
            SCOPED_TRACE (juce::String (name) + " at " + juce::String (rate));
            const auto bump = bumpOf (*model, rate, teacher.hz);
            EXPECT_TRUE (bump.isPeak) << "largest gain at " << bump.hz << " Hz";
            EXPECT_NEAR (bump.hz / teacher.hz, 1.0, 0.2);
            EXPECT_NEAR (bump.db, teacher.db, 0.5);
        }
    }
}

// At -20 dBFS the biased tape is clean and the unbiased one grainy: at least 10 dB more
// distortion with Bias off, in every rate group and at both speeds.
TEST (TrainedModels, BiasOffDistortsMoreAtLowLevel)
{
    for (const char* rateName : { "44k", "48k", "88k", "96k", "High" })
        for (const char* speed : { "SpeedOff", "SpeedOn" })
        {
            const auto off = juce::String ("lstmModel") + rateName + "BiasOff" + speed;
            const auto on = juce::String ("lstmModel") + rateName + "BiasOn" + speed;
            auto offModel = load (off.toRawUTF8());
            auto onModel = load (on.toRawUTF8());
            for (const auto rate : ratesOf (off))
            {
                SCOPED_TRACE (on + " at " + juce::String (rate));
                const auto contrastDb = 20.0 * std::log10 (thdAtMinus20 (*offModel, rate) / thdAtMinus20 (*onModel, rate));
                EXPECT_GT (contrastDb, 10.0);
            }
        }
}

TEST (TrainedModels, AllTwentyAreShipped)
{
    juce::StringArray missing;
    for (const char* name : EmbeddedResources::modelNames)
        if (! EmbeddedResources::get (name).exists())
            missing.add (name);

    EXPECT_TRUE (missing.isEmpty()) << "missing: " << missing.joinIntoString (", ");
}
