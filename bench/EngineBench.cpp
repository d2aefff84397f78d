// Cost of the voices per voice-frame, and of the reverb stage per second of audio.

#include "tests/EngineHarness.h"

#include <benchmark/benchmark.h>

namespace
{
    juce::AudioBuffer<float> noiseLayers (bool, int number)
    {
        juce::Random random (number);
        return fixtures::makeAudio (4, 44100 * 2, [&] (int, int) { return random.nextFloat() * 0.2f - 0.1f; });
    }

    fixtures::Engine& engine()
    {
        static fixtures::Engine e (noiseLayers);
        return e;
    }

    void BM_VoicesPerVoiceFrame (benchmark::State& state)
    {
        auto& p = *engine().processor;
        const auto numVoices = (int) state.range (0);
        constexpr int blockSize = 512;

        for (int v = 0; v < ClarinetAudioProcessor::maxVoices; ++v)
        {
            const auto note = 50 + v % 45;
            p.voices[v] = { note, &p.noteSamples[note], (double) (v * 97), v < numVoices ? sounding : idle, 1.0f, 0.0f };
        }

        engine().holdDynamicsAt (100);
        p.pitchBend = 0.3f; // fractional positions, as when bending
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (auto _ : state)
        {
            buffer.clear();
            p.renderVoices (buffer, 0, blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        }

        state.SetItemsProcessed (state.iterations() * blockSize * numVoices);
        // Time per (voice-frames / 1e9): nanoseconds per voice-frame.
        state.counters["ns_per_voice_frame"] = benchmark::Counter ((double) state.iterations() * blockSize * numVoices / 1.0e9,
                                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void BM_ReverbStagePerSecondOfAudio (benchmark::State& state)
    {
        auto& p = *engine().processor;
        const auto blockSize = (int) state.range (0);
        p.instrumentLoaded = false; // only the reverb stage runs
        p.setRateAndBufferSizeDetails (44100.0, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        const auto blocksPerSecond = 44100 / blockSize;

        for (auto _ : state)
        {
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, random.nextInt (blockSize), 0.5f);

                p.processBlock (buffer, midi);
            }

            benchmark::DoNotOptimize (buffer.getReadPointer (1)[0]);
        }

        p.instrumentLoaded = true;
    }
}

BENCHMARK (BM_VoicesPerVoiceFrame)->Arg (1)->Arg (8)->Arg (100);
BENCHMARK (BM_ReverbStagePerSecondOfAudio)->Arg (512)->Arg (64)->Unit (benchmark::kMillisecond);
