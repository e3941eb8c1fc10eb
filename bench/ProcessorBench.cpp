// Real-time factor of the whole processor (seconds of audio per second of one core) on stereo
// 512-sample blocks, and the processor's construction time (forty model loads).
//
//   build/bench/ProcessorBench --benchmark_min_time=2
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// id must name a parameter of the store; the plain value is mapped through that parameter's own
// range to 0..1 before it is set.
void setParameter (GuipluginAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.valueTreeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void processBlocks (benchmark::State& state, double rate, bool ultra, bool convolution)
{
    auto holder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *holder;
    setParameter (processor, "ultraButton", ultra ? 1.0f : 0.0f);
    // TrackButton off (0) selects the convolution path, so the flag is inverted here.
    setParameter (processor, "TrackButton", convolution ? 0.0f : 1.0f);
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);

    juce::AudioBuffer<float> block (2, 512);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    juce::MidiBuffer midi;

    for (int i = 0; i < 20; ++i) // past the start-up fade
        processor.processBlock (block, midi);

    for (auto _ : state)
    {
        // Filling fresh noise is left out of the timing, so only processBlock is measured, in
        // place on the same buffer.
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, noise (rng));
        state.ResumeTiming();
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    // iterations × 512 / rate is seconds of audio; as a rate it is divided by measured time, e.g.
    // 48 kHz, 1000 blocks (10.67 s) in 0.1 s gives about 107.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * 512.0 / rate, benchmark::Counter::kIsRate);
}

void Construct (benchmark::State& state)
{
    for (auto _ : state)
    {
        // Each iteration times both construction and destruction.
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}
} // namespace

// Arguments after the name suffix are sample rate, ultra and convolution.
BENCHMARK_CAPTURE (processBlocks, 48k_ultra_on, 48000.0, true, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlocks, 48k_ultra_off, 48000.0, false, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlocks, 96k_ultra_off, 96000.0, false, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlocks, 48k_ultra_on_convolution, 48000.0, true, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlocks, 48k_ultra_off_convolution, 48000.0, false, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processBlocks, 96k_ultra_off_convolution, 96000.0, false, true)->Unit (benchmark::kMicrosecond);
BENCHMARK (Construct)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
