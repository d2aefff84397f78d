// Cost of the voices per voice-frame (through the processor, and the voice kernel alone),
// of the reverb stage per second of audio (the app's zero-latency convolution at several
// block sizes and the renderer's offline one, side by side, and zita-convolver's own
// synchronous mode as the offline path's candidate), and of a block while nothing plays.
//
// The reverb figures are CPU time of the whole process per second of audio: the live
// convolution's longer partitions are worked out on the library's own threads.

#include "engine/OfflineReverb.h"
#include "engine/VoiceKernel.h"
#include "tests/support/EngineHarness.h"

#include <BinaryData.h>

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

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
            p.voices[v] = { note, p.store->recordingFor (0, note, false), (double) (v * 97), v < numVoices ? sounding : idle, 1.0f, 0.0f, 0.7f, (note - 50) % 2 != 0 };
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

    /** A block's voices as processBlock renders them (renderSpan), with the vibrato off
        (argument 0) and on at half depth (1): its short passes are what it costs. */
    void BM_SpanPerVoiceFrame (benchmark::State& state)
    {
        auto& p = *engine().processor;
        const auto numVoices = 8;
        constexpr int blockSize = 512;

        for (int v = 0; v < ClarinetAudioProcessor::maxVoices; ++v)
        {
            const auto note = 50 + v % 45;
            p.voices[v] = { note, p.store->recordingFor (0, note, false), (double) (v * 97), v < numVoices ? sounding : idle, 1.0f, 0.0f, 0.7f, (note - 50) % 2 != 0 };
        }

        engine().holdDynamicsAt (100);
        p.pitchBend = 0.3f;
        const auto setVibrato = [&p] (float depth)
        {
            // A block of one frame reads the setting, as every block does.
            p.parameters.vibrato.setValueNotifyingHost (p.parameters.vibrato.convertTo0to1 (depth));
            juce::AudioBuffer<float> one (2, 1);
            juce::MidiBuffer none;
            p.processBlock (one, none);
        };

        setVibrato (state.range (0) != 0 ? 50.0f : 0.0f);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (auto _ : state)
        {
            buffer.clear();
            p.renderSpan (buffer, 0, blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        }

        setVibrato (0.0f);
        state.counters["ns_per_voice_frame"] = benchmark::Counter ((double) state.iterations() * blockSize * numVoices / 1.0e9,
                                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    /** One voice through the kernel alone, no processor: the floor under the figure above. */
    void BM_KernelPerVoiceFrame (benchmark::State& state)
    {
        using namespace sonabrix::kernel;
        constexpr int passFrames = 512;
        static const auto recording = noiseLayers (false, 7);
        static PassBlend blend;
        float dynamics[passFrames];
        std::fill (std::begin (dynamics), std::end (dynamics), 100.0f);
        blend.set (dynamics, passFrames);

        juce::AudioBuffer<float> buffer (2, passFrames);
        Voice voice { 60, nullptr, 0.0, sounding, 1.0f, 0.0f };
        const void* layers[sonabrix::catalogue::layerCount] {};
        const auto view = RecordingView::of (recording, layers, buffer.getWritePointer (0), nullptr, 1.0, 1.0 * 1.0416);

        for (auto _ : state)
        {
            buffer.clear();
            voice.state = sounding;
            renderVoice (voice, view, blend, passFrames);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[passFrames - 1]);
        }

        state.counters["ns_per_voice_frame"] = benchmark::Counter ((double) state.iterations() * passFrames / 1.0e9,
                                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void BM_ReverbStagePerSecondOfAudio (benchmark::State& state)
    {
        auto& p = *engine().processor;
        const auto blockSize = (int) state.range (0);
        for (auto& voice : p.voices) // only the reverb stage runs
            voice.state = idle;

        p.skipWhenIdle = false;     // the convolution's cost does not depend on what it hears
        p.setRateAndBufferSizeDetails (44100.0, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        const auto blocksPerSecond = 44100 / blockSize;
        p.resetReverb();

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

        p.skipWhenIdle = true;
    }

    /** The renderer's path: one voice playing, so no partition is silent. */
    void BM_OfflineReverbStagePerSecondOfAudio (benchmark::State& state)
    {
        static fixtures::Engine offline (noiseLayers, 44100.0, 512, fixtures::Engine::ReverbPath::offline);
        auto& p = *offline.processor;
        constexpr int blockSize = 512;
        p.voices[0] = { 60, p.store->recordingFor (0, 60, false), 0.0, sounding, 1.0f, 0.0f, 0.7f, false };
        offline.holdDynamicsAt (100);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto blocksPerSecond = 44100 / blockSize;

        for (auto _ : state)
        {
            for (int b = 0; b < blocksPerSecond; ++b)
                p.processBlock (buffer, midi);

            benchmark::DoNotOptimize (buffer.getReadPointer (1)[0]);
        }
    }

    /** zita-convolver in its synchronous mode as the renderer would use it: one uniform
        partition size (its largest, no worker threads), the latency of a partition, the
        same response and input as the offline path above. */
    void BM_ZitaUniformReverbPerSecondOfAudio (benchmark::State& state)
    {
        constexpr int partition = Convproc::MAXPART;
        double rate = 0.0;
        const auto decoded = sonabrix::decodeImpulseResponse (BinaryData::hallimpulse_flac, (size_t) BinaryData::hallimpulse_flacSize, rate);
        const auto response = sonabrix::prepareImpulseResponse (decoded, rate, 44100.0);

        Convproc convolver;
        convolver.set_options (Convproc::OPT_VECTOR_MODE);
        auto result = convolver.configure (2, 2, (uint32_t) response.getNumSamples(), partition, partition, partition, 0.5f);

        for (int c = 0; c < 2 && result == 0; ++c)
            result = convolver.impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (response.getReadPointer (c)), 0,
                                               response.getNumSamples());

        if (result != 0 || convolver.start_process (0, SCHED_OTHER) != 0)
        {
            state.SkipWithError ("zita-convolver could not be set up");
            return;
        }

        auto& e = engine();
        auto& p = *e.processor;
        p.voices[0] = { 60, p.store->recordingFor (0, 60, false), 0.0, sounding, 1.0f, 0.0f, 0.7f, false };
        e.holdDynamicsAt (100);
        constexpr int blockSize = 512;
        juce::AudioBuffer<float> voices (2, blockSize);
        int filled = 0;

        for (auto _ : state)
        {
            for (int b = 0; b < 44100 / blockSize; ++b)
            {
                voices.clear();
                p.renderVoices (voices, 0, blockSize);

                for (int c = 0; c < 2; ++c)
                {
                    auto* io = voices.getWritePointer (c);
                    std::copy (io, io + blockSize, convolver.inpdata ((uint32_t) c) + filled);
                    juce::FloatVectorOperations::addWithMultiply (io, convolver.outdata ((uint32_t) c) + filled, 5.0f, blockSize);
                }

                filled += blockSize;

                if (filled == partition)
                {
                    convolver.process (true);
                    filled = 0;
                }
            }

            benchmark::DoNotOptimize (voices.getReadPointer (1)[0]);
        }

        convolver.stop_process();
        p.voices[0] = {};
    }

    /** A block of the running app with nothing playing (64 frames at 48,000 Hz), once the
        reverb's tail has died away. Such a block lasts 1,333 us: the time per block over
        that is the share of a core the audio work takes. */
    void BM_IdleBlock (benchmark::State& state)
    {
        static fixtures::Engine idle (noiseLayers, 48000.0, 64);
        auto& p = *idle.processor;
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int b = 0; b < 48000 * 3 / 64; ++b) // past the tail
            p.processBlock (buffer, midi);

        for (auto _ : state)
        {
            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (1)[0]);
        }
    }
}

BENCHMARK (BM_VoicesPerVoiceFrame)->Arg (1)->Arg (8)->Arg (100);
BENCHMARK (BM_SpanPerVoiceFrame)->Arg (0)->Arg (1);
BENCHMARK (BM_KernelPerVoiceFrame);
BENCHMARK (BM_ReverbStagePerSecondOfAudio)->Arg (16)->Arg (32)->Arg (64)->Arg (512)->MeasureProcessCPUTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OfflineReverbStagePerSecondOfAudio)->MeasureProcessCPUTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ZitaUniformReverbPerSecondOfAudio)->MeasureProcessCPUTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_IdleBlock);
