/*
 * Provides reference data for tests from the embedded impulse response WAV. decodeWav turns WAV
 * bytes into a float buffer plus the rate and bit depth the file reports. responseAt decodes the
 * embedded file and, for any other rate, resamples it with JUCE's resampler and rescales it. It
 * then returns each channel as doubles with the near-silent tail trimmed.
 */
#include "ImpulseResponseReference.h"

#include "BinaryData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace ImpulseResponseReference
{
DecodedWav decodeWav (const void* data, int size)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the memory stream; passing true also deletes the stream if
    // opening fails. The stream does not copy the data, so data must outlive the read.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (data, static_cast<size_t> (size), false), true));

    DecodedWav result;
    // Undecodable input yields an empty buffer with sampleRate 0 and bitsPerSample 0.
    if (reader == nullptr)
        return result;

    result.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Both true flags read the file's left and right channels into the buffer.
    reader->read (&result.samples, 0, result.samples.getNumSamples(), 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    return result;
}

std::vector<std::vector<double>> responseAt (double rate)
{
    auto decoded = decodeWav (BinaryData::impulseResponseWav_wav, BinaryData::impulseResponseWav_wavSize);
    juce::AudioBuffer<float> response = decoded.samples;

    if (rate != recordedRate)
    {
        // A ratio above 1 consumes that many source samples per output sample; for example, rate
        // 48000 gives ratio 2, so 1000 recorded samples become 500.
        const auto ratio = recordedRate / rate;
        // Keeps at least one output sample even when the rate is far below the recorded one.
        const auto length = juce::roundToInt (std::max (1.0, response.getNumSamples() / ratio));
        juce::MemoryAudioSource source (decoded.samples, false);
        juce::ResamplingAudioSource resampler (&source, false, response.getNumChannels());
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (length, recordedRate);
        response.setSize (response.getNumChannels(), length);
        resampler.getNextAudioBlock ({ &response, 0, length });
        response.applyGain (static_cast<float> (recordedRate / rate));
    }

    std::vector<std::vector<double>> channels;
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        const float* p = response.getReadPointer (ch);
        int last = response.getNumSamples();
        // Stops at one sample, so a channel that is all near-zero still keeps its first sample.
        while (last > 1 && std::abs (p[last - 1]) < 1.0e-12f)
            --last;
        channels.emplace_back (p, p + last);
    }
    return channels;
}
} // namespace ImpulseResponseReference
