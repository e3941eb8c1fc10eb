#include "PluginHost.h"

#include "StateBlobReader.h"

#include <cstdlib>
#include <string>

namespace
{
constexpr juce::int64 largestAcceptedFile = 16 * 1024 * 1024;

juce::MemoryBlock readSmallFile (const juce::File& file, const char* what)
{
    if (! file.existsAsFile())
        throw PluginHost::Error (juce::String (what) + " not found: " + file.getFullPathName());
    if (file.getSize() > largestAcceptedFile)
        throw PluginHost::Error (juce::String (what) + " is too large: " + file.getFullPathName());

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        throw PluginHost::Error (juce::String ("cannot read ") + what + ": " + file.getFullPathName());
    return data;
}

bool parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE"))
        return false;
    value = trimmed.getDoubleValue();
    return std::isfinite (value);
}

// A fresh temporary folder whose ".lv2" holds one entry, a link to bundle; removed with its link
// (never what the link points to) when the last owner lets go.
std::shared_ptr<const juce::File> homeLinkingTo (const juce::File& bundle)
{
    if (! bundle.getChildFile ("manifest.ttl").existsAsFile())
        throw PluginHost::Error ("no Zembrik LV2 plug-in in " + bundle.getFullPathName() + " (not an LV2 bundle)");

    std::shared_ptr<const juce::File> home (new juce::File (juce::File::createTempFile ("zembrik-lv2-home")),
                                            [] (const juce::File* folder) {
                                                folder->deleteRecursively();
                                                delete folder;
                                            });
    const auto link = home->getChildFile (".lv2").getChildFile (bundle.getFileName());
    if (! link.getParentDirectory().createDirectory() || ! bundle.createSymbolicLink (link, false))
        throw PluginHost::Error ("cannot create a link to the LV2 bundle in " + home->getFullPathName());
    return home;
}

// JUCE's LV2 format loads every bundle in its default folders when it is constructed ("~/.lv2"
// first, then the system's folders), and the lilv world behind it keeps the first plug-in it
// finds under a URI, ignoring later copies ("Duplicate plugin ... (ignored)"). So a copy
// installed in ~/.lv2 would shadow the bundle asked for. The format is therefore constructed with
// HOME pointing at a folder whose ".lv2" holds only a link to that bundle: it is the first one
// found, and the user's own folder is never read. HOME is restored at once, so the plug-in runs
// with the real one.
std::unique_ptr<juce::LV2PluginFormat> lv2FormatWithHome (const juce::File& home)
{
    const auto* current = std::getenv ("HOME");
    const bool hadHome = current != nullptr;
    const std::string previous = hadHome ? current : "";

    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const juce::ScopeGuard restore { [&] {
        if (hadHome)
            ::setenv ("HOME", previous.c_str(), 1);
        else
            ::unsetenv ("HOME");
    } };
    return std::make_unique<juce::LV2PluginFormat>();
}
} // namespace

PluginHost::PluginHost (Format f, const juce::File& pluginPath, double rate, int block, int numChannels)
    : format (f), sampleRate (rate), blockSize (block)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (format == Format::vst3)
    {
        auto vst3 = std::make_unique<juce::VST3PluginFormat>();
        vst3->findAllTypesForFile (found, pluginPath.getFullPathName());
        formats.addFormat (vst3.release());
    }
    else
    {
        lv2Home = homeLinkingTo (pluginPath);
        auto lv2 = lv2FormatWithHome (*lv2Home);
        // The bundle is loaded already: an empty search path only lists the plug-ins found.
        for (const auto& uri : lv2->searchPathsForPlugins ({}, false, false))
            lv2->findAllTypesForFile (found, uri);
        formats.addFormat (lv2.release());
    }

    const juce::PluginDescription* description = nullptr;
    for (const auto* candidate : found)
        if (candidate->name == "Zembrik")
            description = candidate;

    if (description == nullptr)
        throw Error ("no Zembrik " + formatName (format) + " plug-in in " + pluginPath.getFullPathName());

    juce::String error;
    plugin = formats.createPluginInstance (*description, sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw Error ("cannot load the plug-in: " + error);

    const auto channels = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);
    if (numChannels < 1 || numChannels > 2 || ! plugin->setBusesLayout (layout))
        throw Error ("the plug-in does not accept " + juce::String (numChannels) + " channels");

    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
}

PluginHost::~PluginHost()
{
    if (plugin != nullptr)
        plugin->releaseResources();
}

juce::String PluginHost::parameterIdFor (Format f, const juce::String& pluginParameterId)
{
    // The VST3 wrapper identifies a parameter by its ID's string hash with the top bit cleared;
    // LV2 by a URI ending in ":" and the ID.
    if (f == Format::vst3)
        return juce::String ((juce::uint32) pluginParameterId.hashCode() & 0x7fffffffu);
    return ":" + pluginParameterId;
}

juce::File PluginHost::defaultPluginPath (Format f)
{
    const juce::File artefacts (ZEMBRIK_ARTEFACTS_DIR);
    return f == Format::vst3 ? artefacts.getChildFile ("VST3/Zembrik.vst3") : artefacts.getChildFile ("LV2/Zembrik.lv2");
}

juce::AudioProcessorParameter& PluginHost::parameter (const juce::String& id)
{
    const auto hostId = parameterIdFor (format, id);
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hostId || (format == Format::lv2 && hosted->getParameterID().endsWith (hostId)))
                return *p;

    throw Error ("unknown parameter ID: " + id);
}

void PluginHost::setParameter (const juce::String& id, const juce::String& valueText)
{
    auto& p = parameter (id);

    double value = 0.0;
    if (! parseNumber (valueText, value))
        throw Error ("not a number for " + id + ": " + valueText);

    float normalised = 0.0f;
    if (p.isBoolean() || p.getNumSteps() == 2)
    {
        if (value != 0.0 && value != 1.0)
            throw Error ("out of range for " + id + ": " + valueText + " (0 or 1)");
        normalised = (float) value;
    }
    else
    {
        double low = 0.0, high = 0.0;
        if (! parseNumber (p.getText (0.0f, 64), low) || ! parseNumber (p.getText (1.0f, 64), high))
            throw Error ("cannot read the range of " + id);
        // The ends print rounded to the parameter's step: allow half a step of slack.
        const double slack = 1.0e-6 * std::max (1.0, std::abs (high - low));
        if (value < low - slack || value > high + slack)
            throw Error ("out of range for " + id + ": " + valueText + " (" + p.getText (0.0f, 64) + " to " + p.getText (1.0f, 64) + ")");
        normalised = juce::jlimit (0.0f, 1.0f, p.getValueForText (juce::String (value, 6)));
    }

    p.setValueNotifyingHost (normalised);
}

void PluginHost::applyPreset (const juce::File& presetFile)
{
    const auto data = readSmallFile (presetFile, "preset");
    const auto tree = StateBlobReader::read (data.getData(), data.getSize());
    if (! tree.isValid())
        throw Error ("not a preset: " + presetFile.getFullPathName());

    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child.hasProperty ("id") && child.hasProperty ("value"))
            setParameter (child["id"].toString(), juce::String ((double) child["value"], 6));
}

void PluginHost::saveSession (const juce::File& file)
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    juce::XmlElement session ("ZembrikSession");
    session.setAttribute ("format", formatName (format));
    session.createNewChildElement ("jucePluginState")->addTextElement (juce::Base64::toBase64 (state.getData(), state.getSize()));

    // Hosts keep the parameter values beside the plug-in's own blob: after an LV2 state restore,
    // JUCE's LV2 host would otherwise write its stale control values back into the plug-in.
    auto* values = session.createNewChildElement ("parameters");
    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            auto* value = values->createNewChildElement ("parameter");
            value->setAttribute ("id", hosted->getParameterID());
            value->setAttribute ("value", (double) p->getValue());
        }

    const juce::TemporaryFile temporary (file);
    if (! session.writeTo (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        throw Error ("cannot write " + file.getFullPathName());
}

void PluginHost::loadSession (const juce::File& file)
{
    const auto data = readSmallFile (file, "session");
    const auto xml = juce::parseXML (data.toString());
    if (xml == nullptr || ! xml->hasTagName ("ZembrikSession"))
        throw Error ("not a session file: " + file.getFullPathName());
    if (xml->getStringAttribute ("format") != formatName (format))
        throw Error ("the session was saved with the " + xml->getStringAttribute ("format") + " plug-in");

    juce::MemoryOutputStream state;
    auto* blob = xml->getChildByName ("jucePluginState");
    if (blob == nullptr || ! juce::Base64::convertFromBase64 (state, blob->getAllSubText().trim()) || state.getDataSize() == 0)
        throw Error ("the session holds no plug-in state: " + file.getFullPathName());

    plugin->setStateInformation (state.getData(), (int) state.getDataSize());

    if (auto* values = xml->getChildByName ("parameters"))
        for (auto* value : values->getChildWithTagNameIterator ("parameter"))
            for (auto* p : plugin->getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                    if (hosted->getParameterID() == value->getStringAttribute ("id"))
                        p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (float) value->getDoubleAttribute ("value")));
}

void PluginHost::prepare()
{
    plugin->prepareToPlay (sampleRate, blockSize);

    // An LV2 plug-in reports its latency through an output port that it writes as it runs: run it
    // on a block without samples (which processes no audio), as LV2 hosts do to read the latency.
    if (format == Format::lv2)
    {
        juce::AudioBuffer<float> empty (plugin->getTotalNumOutputChannels(), 0);
        juce::MidiBuffer midi;
        plugin->processBlock (empty, midi);
    }

    // A VST3 plug-in announces its latency through an asynchronous restart request; let the
    // message loop deliver it before the host reads the latency, as a host's would.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

double PluginHost::render (juce::AudioBuffer<float>& buffer)
{
    prepare();

    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int position = 0; position < buffer.getNumSamples(); position += blockSize)
    {
        const int length = std::min (blockSize, buffer.getNumSamples() - position);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), position, length);
        plugin->processBlock (block, midi);
        midi.clear();
    }

    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}
