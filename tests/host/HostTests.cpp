// End-to-end tests through zembrik-render, which loads the built VST3 and LV2 bundles with JUCE's
// own plug-in hosting, as a host would.
#include "EmbeddedResources.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
// Outcome of one render-tool run. exitCode stays -1 when the process could not be started, so any
// test that asserts exit code 0 also fails when the launch fails.
struct Result
{
    int exitCode = -1;
    // Standard output and standard error together as one text, which the line parsers below split.
    juce::String output;
};

// The HOME that zembrik-render runs with: a fresh folder (the plug-in writes its default preset
// under Documents).
juce::File renderHome()
{
    // A function-local static, so the folder is made and the environment is set once per test
    // process. Every later call returns the same folder, and each child process started afterwards
    // inherits these variables.
    static const auto home = [] {
        // createTempFile gives a unique name that does not exist yet; createDirectory turns it
        // into a folder.
        auto folder = juce::File::createTempFile ("host-home");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        // LSAN_OPTIONS points the leak sanitizer in child processes at the suppressions file in
        // the source tree. An overwrite flag of 1 replaces any value already set.
        const auto suppressions = juce::File (ZEMBRIK_SOURCE_DIR).getChildFile ("tests/support/lsan-suppressions.txt");
        ::setenv ("LSAN_OPTIONS", ("suppressions=" + suppressions.getFullPathName()).toRawUTF8(), 1);
        return folder;
    }();
    return home;
}

// Runs the render tool with args and waits up to 120 s for it to finish. args is taken by value so
// the tool's path can be put in front of the caller's arguments.
Result render (juce::StringArray args)
{
    // Called only for its side effect: HOME and LSAN_OPTIONS must be in this process's environment
    // before the child starts, because the child inherits it.
    renderHome();
    args.insert (0, ZEMBRIK_RENDER);
    juce::ChildProcess process;
    Result result;
    // On a failed start the Result keeps exit code -1 and empty output.
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    // The output is read before the wait, so the pipes are drained while the child is still
    // writing.
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    // getExitCode returns an unsigned value, so it is cast to int to compare with the expected
    // codes.
    result.exitCode = (int) process.getExitCode();
    return result;
}

// All test files live in one temporary folder made on first use. A name gives the same path in
// every test, so tests that reuse a name overwrite each other's files.
juce::File temporary (const juce::String& name)
{
    static const auto folder = [] {
        auto f = juce::File::createTempFile ("host-files");
        f.createDirectory();
        return f;
    }();
    return folder.getChildFile (name);
}

// Returns the first output line that starts with start, or an empty string when there is none.
// Callers check the result with isNotEmpty, startsWith or contains, so a missing line fails the
// expectation rather than crashing.
juce::String line (const juce::String& output, const juce::String& start)
{
    for (const auto& l : juce::StringArray::fromLines (output))
        if (l.startsWith (start))
            return l;
    return {};
}

// One parameter as the info output lists it: its reported ID, name, default value text and current
// value text.
struct ParameterLine
{
    juce::String id, name, defaultText, valueText;
};

// Keeps the lines that begin with "parameter " and splits them on tabs. Field 0 is the word itself
// and fields 1 to 4 fill the struct. StringArray's index operator gives an empty string past the
// end, so a short line yields empty fields.
std::vector<ParameterLine> parameters (const juce::String& output)
{
    std::vector<ParameterLine> result;
    for (const auto& l : juce::StringArray::fromLines (output))
        if (l.startsWith ("parameter "))
        {
            // The quote-character set is empty, so quote marks inside a parameter name stay
            // literal and do not group tokens.
            const auto fields = juce::StringArray::fromTokens (l, "\t", "");
            result.push_back ({ fields[1], fields[2], fields[3], fields[4] });
        }
    return result;
}

// One row per plug-in parameter. Each row holds the JUCE ID, the displayed name, the default text
// VST3 shows, the value passed with --set, and the text VST3 shows after that set.
struct Expected
{
    const char* id;
    const char* name;
    const char* vst3Default;
    const char* changed; // --set value
    const char* vst3Changed;
};

// Row order matters: the VST3 info test requires the i-th row to be the i-th listed parameter.
const Expected parameterTable[] = {
    { "driveKnob", "Drive", "0.3000", "1.2345", "1.2345" },
    { "outputKnob", "Output Knob", "0.5545", "0.1", "0.1000" },
    { "intrimKnob", "Input Adj", "0.0", "-3.5", "-3.5" },
    { "outtrimKnob", "Output Adj", "0.0", "6", "6.0" },
    { "drymixKnob", "Dry Mix", "100.000", "42.5", "42.500" },
    { "lpKnob", "Low Pass", "20000.0", "8000", "8000.0" },
    { "hpKnob", "High Pass", "20.0", "250", "250.0" },
    { "LFKnob", "Low Shelf", "1.000", "0.5", "0.500" },
    { "HFKnob", "High Shelf", "1.000", "1.75", "1.750" },
    { "ultraButton", "Ultra Mode", "On", "0", "Off" },
    { "powerButton", "Power Switch", "Off", "1", "On" },
    { "AgainButton", "AutoGain", "Off", "1", "On" },
    { "BiasButton", "Bias Switch", "On", "0", "Off" },
    { "FastSlowButton", "Speed Switch", "On", "0", "Off" },
    { "TrackButton", "2 TRACK", "On", "0", "Off" },
};

// Derives the ID a VST3 listing shows for a JUCE parameter ID. It takes the string's hash, clears
// the top bit so the value is a non-negative 31-bit number, and writes it in decimal.
juce::String vst3Id (const char* id) { return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu); }

// For vst3, the match is on the hashed number. For any other format, the listed ID must end in ':'
// followed by the plug-in ID. The returned pointer points into lines and is nullptr when nothing
// matches.
const ParameterLine* find (const std::vector<ParameterLine>& lines, const juce::String& format, const char* id)
{
    for (const auto& l : lines)
        if (format == "vst3" ? l.id == vst3Id (id) : l.id.endsWith (juce::String (":") + id))
            return &l;
    return nullptr;
}
} // namespace

TEST (Host, BothFormatsLoadWithTheirBusesAndParameters)
{
    for (const juce::String format : { "vst3", "lv2" })
    {
        SCOPED_TRACE (format);
        // --info loads the plug-in and prints its name, parameters and layouts without rendering.
        const auto result = render ({ "--format", format, "--info" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (line (result.output, "plugin:").startsWith ("plugin: Zembrik")) << result.output;

        const auto lines = parameters (result.output);
        for (size_t i = 0; i < std::size (parameterTable); ++i)
        {
            const auto& row = parameterTable[i];
            const auto* found = find (lines, format, row.id);
            ASSERT_NE (found, nullptr) << row.id;
            EXPECT_EQ (found->name, row.name);
            // VST3 keeps the plug-in's order and its value texts; LV2 lists parameters by URI
            // and prints plain numbers.
            if (format == "vst3")
            {
                // This is a pointer comparison: the match must be the i-th entry, so VST3 must
                // list the parameters in table order with nothing before them.
                EXPECT_EQ (found, &lines[i]) << row.id;
                EXPECT_EQ (found->defaultText, row.vst3Default) << row.id;
            }
        }

        // JUCE's LV2 plug-ins have a fixed port layout, so mono is offered through VST3 only.
        const auto layouts = line (result.output, "layouts:");
        EXPECT_TRUE (layouts.contains ("stereo=yes"));
        // Mono is expected to be offered through VST3 and refused through LV2.
        EXPECT_TRUE (layouts.contains (format == "vst3" ? "mono=yes" : "mono=no"));
        // Each of these layouts must be reported as refused in both formats.
        for (const auto* refused : { "mono>stereo=no", "stereo>mono=no", "lcr=no" })
            EXPECT_TRUE (layouts.contains (refused)) << layouts;
    }
}

TEST (Host, TheLv2DescriptionGivesTheMakersAddressAsMailto)
{
    // A bare address would be read as a file relative to the bundle ("file:///.../support@...").
    const auto ttl = juce::File (ZEMBRIK_ARTEFACTS_DIR).getChildFile ("LV2/Zembrik.lv2/dsp.ttl").loadFileAsString();
    // loadFileAsString gives an empty string for a missing file, so this stops early when the
    // built bundle is not where it is expected.
    ASSERT_TRUE (ttl.isNotEmpty());
    EXPECT_TRUE (ttl.contains ("foaf:mbox <mailto:support@fenwardine.example> ;")) << ttl;
}

namespace
{
// Parses the integer after the first ':' of the "latency:" line. A missing line gives an empty
// string and so 0, which the positive-latency check catches.
int latency (const Result& result) { return line (result.output, "latency:").fromFirstOccurrenceOf (":", false, false).getIntValue(); }

// A copy of the build's LV2 bundle (its binary linked, not copied) told apart by the name its
// description gives the Drive parameter.
juce::File markedLv2Copy (const juce::File& bundle, const juce::String& driveName)
{
    const auto built = juce::File (ZEMBRIK_ARTEFACTS_DIR).getChildFile ("LV2/Zembrik.lv2");
    // Deleting first makes each copy fresh, so files left by an earlier run cannot mix into it.
    bundle.deleteRecursively();
    bundle.createDirectory();
    for (const auto& file : built.findChildFiles (juce::File::findFiles, false))
    {
        // Files other than .ttl, the binary among them, are symlinked. dsp.ttl is rewritten with
        // the Drive label replaced by driveName. Any other .ttl file is copied unchanged.
        if (file.getFileExtension() != ".ttl")
            file.createSymbolicLink (bundle.getChildFile (file.getFileName()), true);
        else if (file.getFileName() == "dsp.ttl")
            bundle.getChildFile ("dsp.ttl").replaceWithText (file.loadFileAsString().replace ("rdfs:label \"Drive\" ;", "rdfs:label \"" + driveName + "\" ;"));
        else
            file.copyFileTo (bundle.getChildFile (file.getFileName()));
    }
    return bundle;
}

// The Drive name from the LV2 listing is the mark that shows which bundle was loaded. It is empty
// when Drive is not listed.
juce::String lv2DriveName (const Result& result)
{
    const auto lines = parameters (result.output);
    const auto* drive = find (lines, "lv2", "driveKnob");
    return drive != nullptr ? drive->name : juce::String();
}
} // namespace

TEST (Host, InfoReportsTheLatencyOfThePluginPreparedAtTheRateGiven)
{
    // The latency depends on the rate (the oversampler's filters), so each row is compared with a
    // render at the same rate and block size.
    const juce::StringArray rows[] = { {}, { "--rate", "96000", "--block", "64" } };
    for (const juce::String format : { "vst3", "lv2" })
        for (const auto& row : rows)
        {
            // The trace names the format and the extra arguments, so a failure shows which of the
            // four combinations broke.
            SCOPED_TRACE (format + " " + row.joinIntoString (" "));
            juce::StringArray args { "--format", format };
            args.addArray (row);

            // The --info run and the real render get the same rate and block arguments, so their
            // latency lines must agree.
            auto infoArgs = args;
            infoArgs.add ("--info");
            const auto info = render (infoArgs);
            ASSERT_EQ (info.exitCode, 0) << info.output;

            auto renderArgs = args;
            // A bare path with no input file is the output of a render; the same file name is
            // reused for every combination.
            renderArgs.add (temporary ("latency.wav").getFullPathName());
            const auto rendered = render (renderArgs);
            ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

            // A reported latency of 0 would also match a render that prints no latency line, so it
            // must be positive.
            EXPECT_GT (latency (info), 0) << info.output;
            EXPECT_EQ (latency (info), latency (rendered)) << info.output << rendered.output;
        }
}

TEST (Host, Lv2LoadsExactlyTheNamedBundleWhateverIsInstalled)
{
    // A different copy installed where LV2 hosts look first, and two copies side by side.
    markedLv2Copy (renderHome().getChildFile (".lv2/Zembrik.lv2"), "Drive (installed)");
    // Two marked copies sit side by side in one folder, next to the one installed under HOME.
    const auto named = markedLv2Copy (temporary ("bundles/Named.lv2"), "Drive (named)");
    markedLv2Copy (temporary ("bundles/Beside.lv2"), "Drive (beside)");
    // The guard runs when the test leaves, even after a failed ASSERT, so later tests in this
    // process find no installed copy under HOME.
    const juce::ScopeGuard uninstall { [] { renderHome().getChildFile (".lv2").deleteRecursively(); } };

    struct Case
    {
        juce::StringArray args;
        const char* driveName;
    };
    const Case cases[] = {
        { {}, "Drive" }, // the build's own bundle by default
        { { "--plugin", named.getFullPathName() }, "Drive (named)" },
        { { "--plugin", renderHome().getChildFile (".lv2/Zembrik.lv2").getFullPathName() }, "Drive (installed)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        juce::StringArray args { "--format", "lv2", "--info" };
        args.addArray (c.args);
        const auto result = render (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // Each case is recognised by the Drive name, since the three marked copies differ only in
        // that label.
        EXPECT_EQ (lv2DriveName (result), juce::String (c.driveName));
        // No "Duplicate plugin" text may appear while several copies of the bundle are present.
        EXPECT_FALSE (result.output.contains ("Duplicate plugin")) << result.output;
    }

    // LV2 hosting instantiates the plug-in anew from its bundle when it is prepared for a render.
    const auto out = temporary ("named-bundle.wav");
    // A render rather than --info, so the named bundle must also load again for processing.
    const auto rendered = render ({ "--format", "lv2", "--plugin", named.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    EXPECT_TRUE (out.existsAsFile());
}

// Sets every parameter away from its default, saves the state, restores it in a second process and
// compares the value texts.
TEST (Host, SavedSessionRestoresEveryValue)
{
    for (const juce::String format : { "vst3", "lv2" })
    {
        SCOPED_TRACE (format);
        // The file name includes the format, so the VST3 and LV2 states do not overwrite each
        // other.
        const auto session = temporary ("session-" + format + ".xml");
        juce::StringArray args { "--format", format, "--save-state", session.getFullPathName(), "--info" };
        for (const auto& row : parameterTable)
            args.addArray ({ "--set", juce::String (row.id) + "=" + row.changed });

        const auto saved = render (args);
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        const auto restored = render ({ "--format", format, "--state", session.getFullPathName(), "--info" });
        ASSERT_EQ (restored.exitCode, 0) << restored.output;

        const auto before = parameters (saved.output), after = parameters (restored.output);
        for (const auto& row : parameterTable)
        {
            const auto* a = find (before, format, row.id);
            const auto* b = find (after, format, row.id);
            ASSERT_TRUE (a != nullptr && b != nullptr) << row.id;
            EXPECT_EQ (b->valueText, a->valueText) << row.id;
            // This catches a restore that silently falls back to defaults; every changed value
            // differs from its default, e.g. ultraButton On set to 0 shows Off.
            EXPECT_NE (b->valueText, b->defaultText) << row.id;
            if (format == "vst3")
            {
                // Only VST3 prints the plug-in's value texts, so only VST3 is checked against the
                // table's exact text.
                EXPECT_EQ (b->valueText, row.vst3Changed) << row.id;
            }
        }
    }
}

TEST (Host, PresetFileSetsTheParametersItHolds)
{
    // A preset written by the plug-in's own preset store in an earlier run: the default preset,
    // edited to hold other values.
    const auto first = render ({ "--info" });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    // HOME here is the folder renderHome set in this process, which the first render already used.
    const auto defaultPreset = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
                                   .getChildFile ("Documents/Fenwardine/Presets/Zembrik/Default.rcp");
    ASSERT_TRUE (defaultPreset.existsAsFile());

    juce::MemoryBlock bytes;
    defaultPreset.loadFileAsData (bytes);
    // The preset is a binary ValueTree, and readFromData gives an invalid tree for unreadable
    // bytes.
    auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (tree.isValid());
    // Children are matched by their "id" property. hpKnob is left untouched to show that values
    // not edited keep the preset's 20.0.
    tree.getChildWithProperty ("id", "driveKnob").setProperty ("value", 0.9, nullptr);
    tree.getChildWithProperty ("id", "BiasButton").setProperty ("value", 0.0, nullptr);
    const auto preset = temporary ("edited.rcp");
    juce::FileOutputStream stream (preset);
    tree.writeToStream (stream);
    // Flushed so the child process reads the whole tree from disk.
    stream.flush();

    // No --format is given, yet the lookups below use VST3 IDs, so this default run must list
    // parameters the VST3 way.
    const auto loaded = render ({ "--state", preset.getFullPathName(), "--info" });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    const auto lines = parameters (loaded.output);
    EXPECT_EQ (find (lines, "vst3", "driveKnob")->valueText, "0.9000");
    EXPECT_EQ (find (lines, "vst3", "BiasButton")->valueText, "Off");
    EXPECT_EQ (find (lines, "vst3", "hpKnob")->valueText, "20.0");
}

TEST (Host, BadRequestsFailCleanlyWithoutOutput)
{
    const auto notAudio = temporary ("not-audio.wav");
    notAudio.replaceWithText ("this is not a wave file");
    // Every case names this output path, and no case may create the file.
    const auto out = temporary ("must-not-exist.wav");

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // Errors in the arguments themselves expect exit code 2. Failures on input files, presets,
    // parameter values or plug-in paths expect exit code 1.
    const Case cases[] = {
        { { out.getFullPathName(), "--bogus" }, 2, "unknown option" },
        { { out.getFullPathName(), "--block", "0" }, 2, "--block" },
        { { out.getFullPathName(), "--rate", "forty" }, 2, "--rate" },
        { { out.getFullPathName(), "--format", "au" }, 2, "--format" },
        { { out.getFullPathName(), "--set", "driveKnob" }, 2, "ID=VALUE" },
        { { "a.wav", "b.wav", "c.wav" }, 2, "give OUT.wav" },
        { { temporary ("missing.wav").getFullPathName(), out.getFullPathName() }, 1, "input not found" },
        { { notAudio.getFullPathName(), out.getFullPathName() }, 1, "not an audio file" },
        { { out.getFullPathName(), "--set", "nonsense=1" }, 1, "unknown parameter ID" },
        { { out.getFullPathName(), "--set", "driveKnob=7" }, 1, "out of range" },
        { { out.getFullPathName(), "--set", "BiasButton=0.5" }, 1, "out of range" },
        { { out.getFullPathName(), "--set", "lpKnob=loud" }, 1, "not a number" },
        { { out.getFullPathName(), "--state", notAudio.getFullPathName() }, 1, "not a preset" },
        { { out.getFullPathName(), "--plugin", "/nonexistent/Zembrik.vst3" }, 1, "no Zembrik" },
        { { out.getFullPathName(), "--format", "lv2", "--plugin", "/nonexistent/Zembrik.lv2" }, 1, "no Zembrik" },
    };

    for (const auto& c : cases)
    {
        const auto result = render (c.args);
        SCOPED_TRACE (c.args.joinIntoString (" "));
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // After trimming, the output must be exactly one line for exit code 1 and two lines for
        // exit code 2.
        EXPECT_EQ (juce::StringArray::fromLines (result.output.trim()).size(), c.exitCode == 2 ? 2 : 1) << result.output;
        EXPECT_FALSE (out.exists());
    }
}

TEST (Host, RendersTheDemoAndFilesAtTheirRate)
{
    const auto demo = temporary ("demo.wav");
    // With no input file the tool renders its demo. A block of 333 is not a power of two and does
    // not divide 44100, so a partial last block is exercised.
    const auto result = render ({ demo.getFullPathName(), "--rate", "44100", "--block", "333" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (line (result.output, "latency:").isNotEmpty());
    EXPECT_TRUE (line (result.output, "rendered:").contains ("real-time factor"));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (demo.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // Anything longer than 3 s at 44.1 kHz passes, i.e. more than 132300 frames.
    EXPECT_GT (reader->lengthInSamples, 44100 * 3);

    // A mono file goes through the mono layout and keeps its rate and length.
    juce::AudioBuffer<float> mono (1, 9000);
    for (int i = 0; i < 9000; ++i)
        mono.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
    const auto in = temporary ("mono-in.wav"), out = temporary ("mono-out.wav");
    {
        // The input is written at 96 kHz with no --rate given, so the output must keep the file's
        // own rate.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (in.createOutputStream().release(), 96000, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (mono, 0, 9000);
    }
    ASSERT_EQ (render ({ in.getFullPathName(), out.getFullPathName() }).exitCode, 0);
    std::unique_ptr<juce::AudioFormatReader> monoReader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (monoReader, nullptr);
    EXPECT_EQ (monoReader->numChannels, 1u);
    EXPECT_EQ (monoReader->sampleRate, 96000.0);
    // The length must be exact, e.g. 9000 frames in and 9000 out, so any added latency is not
    // appended as extra samples.
    EXPECT_EQ (monoReader->lengthInSamples, 9000);
}

namespace
{
// Reads a whole WAV into a buffer and returns an empty buffer when the file cannot be read as WAV.
// The rate is stored only when a pointer is given.
juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

// Writes buffer as a 32-bit WAV. The file is deleted first because JUCE's createOutputStream
// appends to an existing file.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate,
                                                                          (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Pink noise (Voss-McCartney, 16 rows) scaled to an RMS level in dBFS.
juce::AudioBuffer<float> pinkNoise (int length, float rmsDb, unsigned seed)
{
    // A fixed seed makes the noise the same in every run.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
    {
        // Each channel gets its own rows and running sum, and the generator continues from the
        // first channel into the second.
        float rows[16] = {};
        float sum = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            // The row to refresh is the count of trailing zero bits of i, capped at 15; i & -i
            // keeps only the lowest set bit. For i = 12 the lowest bit is 4, bit 2, so row 2. Row
            // 0 changes every other sample, row 1 every fourth, and so on.
            const int row = i == 0 ? 0 : std::min (15, (int) juce::findHighestSetBit ((juce::uint32) (i & -i)));
            // The running sum swaps out one row's old value for its new one, so all 16 rows need
            // not be summed again.
            sum -= rows[row];
            rows[row] = white (rng);
            sum += rows[row];
            // A fresh white sample is added to every output sample on top of the slowly changing
            // rows.
            b.setSample (c, i, sum + white (rng));
        }
    }
    const float target = juce::Decibels::decibelsToGain (rmsDb);
    for (int c = 0; c < 2; ++c)
        b.applyGain (c, 0, length, target / b.getRMSLevel (c, 0, length));
    return b;
}

// RMS over all channels from sample start to the end, in dB with a -200 dB floor. count is kept at
// least 1, so a start past the end gives the floor instead of dividing by zero.
float rmsDb (const juce::AudioBuffer<float>& b, int start)
{
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < b.getNumSamples(); ++i, ++count)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return juce::Decibels::gainToDecibels ((float) std::sqrt (sum / std::max (1, count)), -200.0f);
}
} // namespace

TEST (HostAudio, DefaultSettingsColourTheSoundAndPowerPassesItThrough)
{
    const auto in = temporary ("program.wav");
    // Two seconds of stereo at 48 kHz, with seed 21.
    const auto program = pinkNoise (48000 * 2, -18.0f, 21);
    writeWav (in, program, 48000);

    for (const juce::String format : { "vst3", "lv2" })
    {
        SCOPED_TRACE (format);
        const auto coloured = temporary ("coloured-" + format + ".wav");
        const auto bypassed = temporary ("powered-" + format + ".wav");
        ASSERT_EQ (render ({ in.getFullPathName(), coloured.getFullPathName(), "--format", format }).exitCode, 0);
        ASSERT_EQ (render ({ in.getFullPathName(), bypassed.getFullPathName(), "--format", format, "--set", "powerButton=1" }).exitCode, 0);

        // The output must have the input's length before the two can be subtracted sample by
        // sample.
        const auto out = readWav (coloured);
        ASSERT_EQ (out.getNumSamples(), program.getNumSamples());
        juce::AudioBuffer<float> difference (out);
        // Subtracting the input gives what the plug-in added; only the second half, from sample
        // 24000, is measured.
        for (int c = 0; c < 2; ++c)
            difference.addFrom (c, 0, program, c, 0, program.getNumSamples(), -1.0f);
        // Tape colour: the difference from the input is far above inaudible (-60 dB re the input).
        EXPECT_GT (rmsDb (difference, 24000), -18.0f - 40.0f);

        // With powerButton=1 the output must equal the input bit for bit, with no delay.
        const auto same = readWav (bypassed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < program.getNumSamples(); ++i)
                ASSERT_EQ (same.getSample (c, i), program.getSample (c, i)) << c << ":" << i;
    }
}

TEST (HostAudio, DryOnlyGivesTheInputBackDelayedByTheLatency)
{
    const auto in = temporary ("tone.wav");
    juce::AudioBuffer<float> tone (2, 48000 * 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (c, i, 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * 200.0f * (float) i / 48000.0f));
    writeWav (in, tone, 48000);

    for (const juce::String ultra : { "1", "0" })
    {
        SCOPED_TRACE ("ultraButton=" + ultra);
        const auto out = temporary ("dry-" + ultra + ".wav");
        // drymixKnob=0 with ultra set on and then off.
        const auto result = render ({ in.getFullPathName(), out.getFullPathName(), "--set", "drymixKnob=0", "--set", "ultraButton=" + ultra });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const int reported = latency (result);
        const auto dry = readWav (out);

        // Latency is reported in both modes, but only the oversampled mode delays the dry path.
        const int delay = ultra == "0" ? reported : 0;
        // The comparison starts at 0.5 s to skip start-up, and looks back by the delay. With a
        // latency of 40, output sample i is compared with input sample i - 40.
        float worst = 0.0f;
        for (int i = 24000; i < tone.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (dry.getSample (0, i) - tone.getSample (0, i - delay)));
        EXPECT_LT (worst, 0.01f) << "latency " << reported;
    }
}

TEST (HostAudio, SwitchesKeepTheLoudnessOfPinkNoiseWithinOneDecibel)
{
    // The level calibration lives in the trained models: every one this test plays must be there.
    for (const char* name : { "lstmModel48kBiasOnSpeedOn", "lstmModel48kBiasOffSpeedOn", "lstmModel48kBiasOnSpeedOff",
                              "lstmModelHighBiasOnSpeedOn" })
        if (! EmbeddedResources::get (name).exists())
            GTEST_SKIP() << name << " is not trained yet";

    // Three seconds of pink noise at -18 dBFS RMS, with seed 5.
    const auto in = temporary ("pink.wav");
    writeWav (in, pinkNoise (48000 * 3, -18.0f, 5), 48000);

    // Renders the pink noise with the given --set changes and returns the RMS level from sample
    // 48000, i.e. the last two seconds.
    auto loudness = [&] (const juce::StringArray& settings) {
        const auto out = temporary ("pink-out.wav");
        juce::StringArray args { in.getFullPathName(), out.getFullPathName() };
        for (const auto& s : settings)
            args.addArray ({ "--set", s });
        const auto result = render (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return rmsDb (readWav (out), 48000); // past the start-up ramps and fade
    };

    // The reference uses default settings; each change below flips one switch on its own.
    const float reference = loudness ({});
    for (const auto& change : { juce::StringArray { "BiasButton=0" }, juce::StringArray { "FastSlowButton=0" },
                                juce::StringArray { "ultraButton=0" } })
        EXPECT_NEAR (loudness (change), reference, 1.0f) << change.joinIntoString (" ");
}
