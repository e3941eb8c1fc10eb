#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>

// Loads a built Zembrik plug-in binary (VST3 or LV2) through JUCE's plug-in hosting and drives it
// as a host does: prepare with the rate and largest block, blocks never longer than that, state
// saved and restored as the host-side blob. Runs on the message thread (the program's main thread).
class PluginHost
{
public:
    enum class Format
    {
        vst3,
        lv2
    };

    struct Error : std::runtime_error
    {
        explicit Error (const juce::String& message) : std::runtime_error (message.toStdString()) {}
    };

    // pluginPath: the .vst3 or .lv2 bundle. Exactly that bundle is loaded, whatever copies of the
    // plug-in are installed in the user's or the system's plug-in folders.
    PluginHost (Format format, const juce::File& pluginPath, double sampleRate, int blockSize, int numChannels);
    ~PluginHost();

    juce::AudioPluginInstance& instance() { return *plugin; }

    // Finds a parameter by the plug-in's ID ("driveKnob"), as the host identifies it.
    juce::AudioProcessorParameter& parameter (const juce::String& id);

    // Sets a parameter from a value in its own units (e.g. 8000 for a cutoff in Hz, 0 or 1 for a
    // switch); throws Error for a value outside the parameter's range or not a number.
    void setParameter (const juce::String& id, const juce::String& value);

    // Sets every parameter that a preset file (.rcp) names.
    void applyPreset (const juce::File& presetFile);

    // Host-side state, kept in a small XML session file under "jucePluginState".
    void saveSession (const juce::File& file);
    void loadSession (const juce::File& file);

    // Prepares the plug-in at the host's rate and block size, as a host does before playing, and
    // lets the plug-in report its latency for that preparation.
    void prepare();

    // Prepares the plug-in, then processes buffer in place, in blocks of at most the prepared
    // size. Returns the seconds spent processing.
    double render (juce::AudioBuffer<float>& buffer);

    static juce::String parameterIdFor (Format format, const juce::String& pluginParameterId);
    static juce::File defaultPluginPath (Format format);
    static juce::String formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

private:
    Format format;
    double sampleRate;
    int blockSize;
    // LV2 only: the temporary folder the LV2 format was given as HOME, whose ".lv2" holds a link
    // to the bundle (see lv2FormatWithHome). It outlives the plug-in, which LV2 hosting
    // re-instantiates from that link whenever it is prepared, and goes with the host.
    std::shared_ptr<const juce::File> lv2Home;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
