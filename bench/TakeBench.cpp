// Saving a take: a five-minute solo written as FLAC (24-bit) and as a MIDI file, against
// the offline render alone of the same take into memory, in the same process.

#include "engine/ClarinetAudioProcessor.h"
#include "engine/takes/TakeFiles.h"

#include <benchmark/benchmark.h>

namespace
{
    using sonabrix::takes::Event;

    /** A five-minute line at 48 kHz: a note every half second, legato, with CC1 and the
        wheel moving, and the instrument changed halfway. */
    sonabrix::takes::TakeData fiveMinuteTake()
    {
        constexpr double rate = 48000.0;
        const juce::File archive (SONABRIX_BUILT_ARCHIVE);
        sonabrix::takes::Recorder recorder;
        {
            // The processor lives only in this inner scope: it supplies the state and parameter
            // values a take starts from, and is gone before the events are recorded.
            ClarinetAudioProcessor p (ClarinetAudioProcessor::Environment::offline (archive));
            juce::MemoryBlock state;
            p.getStateInformation (state);
            std::vector<float> values;

            // Keeps the order of getParameters, so a position in values is a parameter's index.
            // The values are JUCE's normalised ones, 0 to 1.
            for (auto* parameter : p.getParameters())
                values.push_back (parameter->getValue());

            recorder.begin (state, values, 0, rate);
        }

        const auto add = [&] (juce::int64 frame, std::uint8_t a, std::uint8_t b, std::uint8_t c)
        {
            // Every message goes out with three bytes, so this helper suits notes, controllers and
            // the wheel, but not two-byte messages such as a program change.
            const std::uint8_t bytes[] { a, b, c };
            recorder.add (Event::midi (frame, bytes, 3));
        };

        const int line[] { 62, 64, 65, 67, 69, 67, 65, 64 };
        int previous = -1;

        // 600 notes half a second apart fill 300 seconds; the eight pitches of line repeat 75
        // times.
        for (int i = 0; i < 600; ++i)
        {
            const auto frame = (juce::int64) (i * 0.5 * rate);
            const auto note = line[i % 8];

            // Falls at 150 s, frame 7200000, and is added ahead of the note at the same frame, so
            // the change precedes that note in the recording.
            if (i == 300)
                recorder.add (Event::parameterChange (frame, 1, 0.75f)); // the flute

            add (frame, 0x90, (std::uint8_t) note, 100);

            // The old note ends 100 frames, about 2 ms, after the new one starts, which is what
            // makes the line legato.
            if (previous >= 0)
                add (frame + 100, 0x80, (std::uint8_t) previous, 0);

            // CC1 climbs in steps of 7 and wraps within 40 to 119: i = 11 gives 117, i = 12 gives
            // 44.
            add (frame + 2000, 0xb0, 1, (std::uint8_t) (40 + (i * 7) % 80));
            // Only the wheel's high byte moves, from 64 to 68, so the bend runs from the centre,
            // 8192, up to 8704.
            add (frame + 4000, 0xe0, 0, (std::uint8_t) (64 + (i % 5)));
            previous = note;
        }

        // Releases the last note, which the loop leaves held. Draining to 310 s then gives the
        // take ten seconds beyond that release.
        add ((juce::int64) (300.0 * rate), 0x80, (std::uint8_t) previous, 0);
        recorder.drain ((juce::int64) (310.0 * rate));
        auto data = recorder.dataFor (recorder.getTakes().front().id);
        data.startState = sonabrix::takes::startStateOf (data, archive, ClarinetAudioProcessor::Environment::offline (archive).archiveKey);
        return data;
    }

    // The take is built on the first call and kept, so both benchmarks work on the same data.
    const sonabrix::takes::TakeData& take()
    {
        static const auto data = fiveMinuteTake();
        return data;
    }

    void BM_SaveFiveMinuteTakeAsFlacAndMidi (benchmark::State& state)
    {
        const juce::File archive (SONABRIX_BUILT_ARCHIVE);
        const auto key = ClarinetAudioProcessor::Environment::offline (archive).archiveKey;
        const auto folder = juce::File::createTempFile ("takes");
        // Nothing here sets it, so the work is not cut short.
        std::atomic<bool> cancel { false };

        for (auto _ : state)
        {
            const auto midi = sonabrix::takes::writeMidiFile (take(), folder.getChildFile ("take.mid"));
            const auto audio = sonabrix::takes::renderToFile (take(), archive, key, {}, folder.getChildFile ("take.flac"), {}, cancel);

            // A successful result has an empty message, so joining the two shows just the failure,
            // or both.
            if (midi.failed() || audio.failed())
                state.SkipWithError ((midi.getErrorMessage() + audio.getErrorMessage()).toRawUTF8());
        }

        // The size has to be read before the folder is deleted on the next line.
        state.counters["MB"] = (double) folder.getChildFile ("take.flac").getSize() / 1.0e6;
        folder.deleteRecursively();
    }

    void BM_RenderFiveMinuteTakeIntoMemory (benchmark::State& state)
    {
        const juce::File archive (SONABRIX_BUILT_ARCHIVE);
        const auto key = ClarinetAudioProcessor::Environment::offline (archive).archiveKey;
        std::atomic<bool> cancel { false };
        // Declared outside the loop, so the same buffer object serves every iteration.
        juce::AudioBuffer<float> audio;

        for (auto _ : state)
            if (sonabrix::takes::renderToBuffer (take(), archive, key, audio, {}, cancel).failed())
                state.SkipWithError ("the render failed");
    }
}

// Three iterations are set by hand, in place of the library's own choice, since each renders the
// whole take.
BENCHMARK (BM_RenderFiveMinuteTakeIntoMemory)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_SaveFiveMinuteTakeAsFlacAndMidi)->Unit (benchmark::kMillisecond)->Iterations (3);
