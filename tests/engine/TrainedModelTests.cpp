// Every shipped model against the fixture the training pipeline wrote beside it: a short held-out
// excerpt, the teacher tape machine's output and PyTorch's output of the same network.
#include "EmbeddedResources.h"
#include "RTNeuralLSTM.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST (TrainedModels, AllTwentyAreShipped)
{
    juce::StringArray missing;
    for (const char* name : EmbeddedResources::modelNames)
        if (! EmbeddedResources::get (name).exists())
            missing.add (name);

    EXPECT_TRUE (missing.isEmpty()) << "missing: " << missing.joinIntoString (", ");
}
