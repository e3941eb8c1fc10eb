// zembrik-render: renders audio through the built Zembrik plug-in (VST3 or LV2) the way a host
// does, for listening tests, demos and the end-to-end tests.
//
//   zembrik-render [IN.wav] OUT.wav [--rate HZ] [--block N] [--set ID=VALUE ...]
//                  [--state FILE.rcp|SESSION] [--save-state FILE] [--format vst3|lv2]
//                  [--plugin PATH] [--info]
//
// Without IN it renders a built-in demo (a few seconds of synthesised program material).
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <random>

namespace
{
// main catches this apart from other exceptions, printing the usage text and returning 2 instead
// of 1.
struct UsageError : std::runtime_error
{
    explicit UsageError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

struct Options
{
    juce::File input, output, plugin, state, saveState;
    // Zero means no --rate was given; run later takes the input file's rate, or 48000 when there
    // is none.
    double rate = 0.0;
    int block = 512;
    PluginHost::Format format = PluginHost::Format::vst3;
    // Holds the last value given for each ID.
    juce::StringPairArray settings;
    // First-appearance order of the IDs, so settings apply in command-line order: "--set a=1 --set
    // b=2 --set a=3" applies a=3, then b=2.
    juce::StringArray settingOrder;
    bool info = false;
};

constexpr const char* usage =
    "usage: zembrik-render [IN.wav] OUT.wav [--rate HZ] [--block N] [--set ID=VALUE ...] "
    "[--state FILE] [--save-state FILE] [--format vst3|lv2] [--plugin PATH] [--info]";

int parseInt (const juce::String& text, int low, int high, const char* what)
{
    // Digits only, so signs, decimals and empty text are rejected; at most nine digits keeps the
    // value under 1,000,000,000, which getIntValue reads without overflowing int.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        throw UsageError (juce::String (what) + " must be a whole number: " + text);
    const int value = text.getIntValue();
    if (value < low || value > high)
        throw UsageError (juce::String (what) + " must be from " + juce::String (low) + " to " + juce::String (high));
    return value;
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    juce::StringArray files;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Consumes the next argument by advancing i, so the loop does not treat it as an option or
        // a file; throws when the option comes last.
        auto value = [&] {
            if (i + 1 >= args.size())
                throw UsageError (arg + " needs a value");
            return args[++i];
        };
        // Relative paths are resolved against the current working directory.
        auto file = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile (value()); };

        if (arg == "--rate")
            options.rate = parseInt (value(), 8000, 384000, "--rate");
        else if (arg == "--block")
            options.block = parseInt (value(), 1, 65536, "--block");
        else if (arg == "--set")
        {
            const auto setting = value();
            const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
            // An empty value is accepted ("drive=" sets ""), but a missing '=' or an empty ID is
            // not.
            if (! setting.contains ("=") || id.isEmpty())
                throw UsageError ("--set takes ID=VALUE: " + setting);
            if (! options.settingOrder.contains (id))
                options.settingOrder.add (id);
            options.settings.set (id, setting.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--state")
            options.state = file();
        else if (arg == "--save-state")
            options.saveState = file();
        else if (arg == "--plugin")
            options.plugin = file();
        else if (arg == "--format")
        {
            const auto name = value().toLowerCase();
            if (name != "vst3" && name != "lv2")
                throw UsageError ("--format is vst3 or lv2: " + name);
            options.format = name == "vst3" ? PluginHost::Format::vst3 : PluginHost::Format::lv2;
        }
        else if (arg == "--info")
            options.info = true;
        else if (arg.startsWith ("--"))
            throw UsageError ("unknown option: " + arg);
        else
            files.add (arg);
    }

    // One file is the output and two are input then output; none is allowed only together with
    // --info, and three or more are an error.
    if (files.size() == 1)
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
    else if (files.size() == 2)
    {
        options.input = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile (files[1]);
    }
    else if (! (files.isEmpty() && options.info))
        throw UsageError ("give OUT.wav, or IN.wav and OUT.wav");

    // Done after the loop, so --format picks the default path no matter where it stands among the
    // arguments.
    if (options.plugin == juce::File())
        options.plugin = PluginHost::defaultPluginPath (options.format);

    return options;
}

juce::AudioBuffer<float> readInput (const juce::File& file, double& rate)
{
    if (! file.existsAsFile())
        throw PluginHost::Error ("input not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw PluginHost::Error ("not an audio file: " + file.getFullPathName());
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw PluginHost::Error ("only mono and stereo input is supported, not " + juce::String (reader->numChannels) + " channels");
    // An hour at 384 kHz is 1,382,400,000 samples, which still fits the int cast below.
    if (reader->lengthInSamples > (juce::int64) 60 * 60 * 384000)
        throw PluginHost::Error ("input longer than an hour");
    // There is no resampling, so an explicit --rate must equal the file's rate.
    if (rate != 0.0 && rate != reader->sampleRate)
        throw PluginHost::Error ("--rate " + juce::String (rate) + " differs from the input's rate " + juce::String (reader->sampleRate));

    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Four seconds of plucked-string chords over a bass line and a simple beat.
juce::AudioBuffer<float> demoSignal (double rate)
{
    // At 48000 Hz this gives 192000 samples per channel.
    const int length = (int) (4.0 * rate);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    std::mt19937 rng (2026);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    auto pluck = [&] (double frequency, double start, float gain, float pan) {
        // A noise-filled delay line one period long, averaged with its neighbour and decayed by
        // 0.996 per pass; at 48000 Hz a 220 Hz note gets a period of 218 samples, and the floor of
        // 2 keeps a neighbour to average with.
        const int period = std::max (2, (int) std::lround (rate / frequency));
        std::vector<float> line ((size_t) period);
        for (auto& s : line)
            s = noise (rng);
        const int begin = (int) (start * rate);
        // Each note lasts at most 1.5 s and is cut at the end of the buffer.
        for (int i = 0; begin + i < length && i < (int) (1.5 * rate); ++i)
        {
            const auto k = (size_t) (i % period);
            const float s = line[k];
            line[k] = 0.996f * 0.5f * (s + line[(k + 1) % (size_t) period]);
            // Pan scales left by 1 - pan and right by 1 + pan: pan -0.3 gives left 1.3 and right
            // 0.7.
            out.addSample (0, begin + i, gain * s * (1.0f - pan));
            out.addSample (1, begin + i, gain * s * (1.0f + pan));
        }
    };

    const double chords[4][3] = { { 220.0, 277.18, 329.63 }, { 196.0, 246.94, 293.66 },
                                  { 174.61, 220.0, 261.63 }, { 196.0, 246.94, 329.63 } };
    for (int bar = 0; bar < 4; ++bar)
    {
        for (int n = 0; n < 3; ++n)
            pluck (chords[bar][n], bar + 0.02 * n, 0.18f, -0.3f + 0.3f * (float) n);
        // Bass two octaves below the chord's first note, then an off-beat note half a bar later.
        pluck (chords[bar][0] / 4.0, bar, 0.35f, 0.0f);
        pluck (chords[bar][1], bar + 0.5, 0.12f, 0.4f);
    }

    for (int beat = 0; beat < 8; ++beat)
    {
        const int begin = (int) (beat * 0.5 * rate);
        for (int i = 0; begin + i < length && i < (int) (0.3 * rate); ++i)
        {
            const double t = i / rate;
            // The phase's derivative is 50 + 60 * exp(-30 t), so the kick sweeps from 110 Hz down
            // toward 50 Hz while decaying.
            const float kick = (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * t + 60.0 * (1.0 - std::exp (-t * 30.0)) / 30.0)) * std::exp (-t * 12.0));
            // Noise hi-hat only on odd beats, that is between the kicks.
            const float hat = beat % 2 == 1 ? (float) (0.08 * std::exp (-t * 60.0)) * noise (rng) : 0.0f;
            for (int c = 0; c < 2; ++c)
                out.addSample (c, begin + i, kick + hat);
        }
    }

    // Scales the peak over both channels to 0.5; the 0.001 floor avoids dividing by zero on
    // silence.
    out.applyGain (0.5f / std::max (0.001f, out.getMagnitude (0, length)));
    return out;
}

void writeOutput (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    // Written beside the target and moved into place, so OUT is never left half-written.
    const juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            throw PluginHost::Error ("cannot write " + file.getFullPathName());

        juce::WavAudioFormat wav;
        // If this fails, the stream is still owned by its unique_ptr and is freed by it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            throw PluginHost::Error ("cannot write " + file.getFullPathName());
        // The writer is destroyed at the end of this block, so everything is flushed before the
        // temporary replaces the target.
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            throw PluginHost::Error ("cannot write " + file.getFullPathName());
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        throw PluginHost::Error ("cannot write " + file.getFullPathName());
}

void printInfo (PluginHost& host)
{
    auto& plugin = host.instance();
    std::cout << "layouts:";
    using Set = juce::AudioChannelSet;
    // Each layout is offered to the plug-in and reported as yes or no.
    const std::pair<const char*, std::pair<Set, Set>> layouts[] = {
        { "mono", { Set::mono(), Set::mono() } },           { "stereo", { Set::stereo(), Set::stereo() } },
        { "mono>stereo", { Set::mono(), Set::stereo() } }, { "stereo>mono", { Set::stereo(), Set::mono() } },
        { "lcr", { Set::createLCR(), Set::createLCR() } },
    };
    for (const auto& [name, sets] : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (sets.first);
        layout.outputBuses.add (sets.second);
        std::cout << " " << name << "=" << (plugin.checkBusesLayoutSupported (layout) ? "yes" : "no");
    }
    std::cout << "\n";

    int index = 0;
    for (auto* p : plugin.getParameters())
    {
        // Only hosted parameters carry an ID; others print an empty field.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::cout << "parameter " << index++ << "\t" << (hosted != nullptr ? hosted->getParameterID() : juce::String()) << "\t"
                  << p->getName (100) << "\t" << p->getText (p->getDefaultValue(), 64) << "\t" << p->getCurrentValueAsText() << "\n";
    }
}

int run (const juce::StringArray& args)
{
    const auto options = parseArguments (args);

    double rate = options.rate;
    juce::AudioBuffer<float> audio;
    if (options.input != juce::File())
        audio = readInput (options.input, rate);
    else if (! options.output.getFullPathName().isEmpty())
    {
        if (rate == 0.0)
            rate = 48000.0;
        audio = demoSignal (rate);
    }
    if (rate == 0.0)
        rate = 48000.0;

    // Mono input gets a mono host; stereo input and the demo get two channels.
    PluginHost host (options.format, options.plugin, rate, options.block, std::max (1, audio.getNumChannels() == 1 ? 1 : 2));

    if (options.state != juce::File())
    {
        // Text that starts with '<', after leading whitespace, is loaded as a session; anything
        // else as a preset.
        if (options.state.loadFileAsString().trimStart().startsWith ("<"))
            host.loadSession (options.state);
        else
            host.applyPreset (options.state);
    }

    // Applied after the state, so --set overrides what a preset or session holds.
    for (const auto& id : options.settingOrder)
        host.setParameter (id, options.settings[id]);

    auto& plugin = host.instance();
    std::cout << "plugin: " << plugin.getName() << " (" << PluginHost::formatName (options.format) << ")\n";

    if (options.info)
        printInfo (host);

    if (options.output != juce::File())
    {
        const double seconds = host.render (audio);
        std::cout << "latency: " << plugin.getLatencySamples() << " samples\n";
        const double audioSeconds = audio.getNumSamples() / rate;
        // Real-time factor is audio length over processing time: 4 s of audio in 0.5 s prints
        // 8.0x.
        std::cout << "rendered: " << juce::String (audioSeconds, 2) << " s at " << rate << " Hz, real-time factor "
                  << juce::String (seconds > 0.0 ? audioSeconds / seconds : 0.0, 1) << "x\n";
        writeOutput (options.output, audio, rate);
        std::cout << "wrote: " << options.output.getFullPathName() << "\n";
    }
    else
    {
        // The latency a host sees once it has prepared the plug-in at the rate and block size given.
        host.prepare();
        std::cout << "latency: " << plugin.getLatencySamples() << " samples\n";
    }

    // Saved last, so the session holds the state after loading, --set and any render.
    if (options.saveState != juce::File())
        host.saveSession (options.saveState);

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Lives until main returns, so the framework stays initialised for the whole of run, including
    // the host's teardown.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    // Starts at 1 to skip the program name; arguments are read as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << "zembrik-render: " << e.what() << "\n" << usage << "\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "zembrik-render: error: " << e.what() << "\n";
        return 1;
    }
}
