// The app's takes: what the blocks hand over, how silences cut takes, what a take
// starts from, its files, and the journal that outlives a crash.

#include "engine/takes/Recorder.h"
#include "engine/takes/TakeFiles.h"
#include "engine/takes/TakeService.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EngineHarness.h"
#include "tools/render/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using sonabrix::takes::Event;
using sonabrix::takes::Recorder;

namespace
{
    // The bytes go into a zero-filled array of three, so a two-byte message leaves the last at 0.
    // A list of more than three would write past the array: callers pass one channel message at
    // most.
    Event midi (juce::int64 frame, std::initializer_list<int> bytes)
    {
        std::uint8_t data[3] {};
        int n = 0;

        for (auto b : bytes)
            data[n++] = (std::uint8_t) b;

        return Event::midi (frame, data, n);
    }

    // Reads a whole file into a buffer with the file's own channel count and length. A file no
    // reader opens gives an empty buffer and no failure, so a caller has to check the length: two
    // empty results would compare equal.
    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> audio;

        if (reader != nullptr)
        {
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        }

        return audio;
    }
}

// Events go in by hand at chosen frames, with no processor and no queue. At 1000 frames a second a
// frame number reads as milliseconds, so the gap is 4000 frames. Parameter 0 is the reverb and
// parameter 1 the instrument, in the order of the values given to begin().
TEST (Takes, SilencesCutTakesAndEachStartsFromWhatWasSetBeforeIt)
{
    // A rate of 1000 frames a second, a gap of 4 s.
    Recorder recorder;
    recorder.begin ({}, { 0.1f, 0.0f, 0.3f }, 0, 1000.0, juce::Time (2026, 11, 18, 21, 4, 37));

    recorder.add (Event::parameterChange (100, 0, 0.5f));   // the reverb moved while silent
    recorder.add (midi (200, { 0xb0, 1, 64 }));             // CC1 set before playing
    recorder.add (midi (1000, { 0x90, 60, 100 }));
    recorder.add (midi (1500, { 0x80, 60, 0 }));
    recorder.add (midi (3000, { 0x90, 62, 90 }));           // 1.5 s later: the same take
    // The wheel moves while the note is held and is not put back. The next take must therefore
    // begin with the wheel where this left it, which the count of controllers at its start checks
    // below.
    recorder.add (midi (3400, { 0xe0, 0, 80 }));
    recorder.add (midi (3500, { 0x80, 62, 0 }));
    recorder.add (Event::parameterChange (5000, 1, 0.5f));  // the trumpet chosen in the silence
    recorder.add (midi (9000, { 0x90, 64, 100 }));          // 5.5 s of silence: a new take
    EXPECT_FALSE (recorder.drain (9000) && recorder.getTakes().back().finished);
    ASSERT_EQ (recorder.getTakes().size(), 2u);
    EXPECT_TRUE (recorder.getTakes()[0].finished);
    EXPECT_FALSE (recorder.getTakes()[1].finished) << "the second is going on";

    recorder.add (midi (9800, { 0x80, 64, 0 }));
    // The last event is at 9800, so this looks one frame past the 4000-frame gap. With no further
    // event to cut the take, the time given to drain() alone has to end it.
    recorder.drain (9800 + 4001);
    EXPECT_TRUE (recorder.getTakes()[1].finished) << "over once silent for longer than the gap";

    const auto& first = recorder.getTakes()[0];
    // The take begins at its first note, not at the controller at 200, and ends at its last event,
    // the release at 3500. The instrument change at 5000 falls in the silence and belongs to
    // neither bound.
    EXPECT_EQ (first.firstFrame, 1000);
    EXPECT_EQ (first.lastFrame, 3500);
    EXPECT_EQ (first.notes, 2);
    EXPECT_EQ (first.instrument, 0);
    // The clock given to begin() stands for frame 0: the note at frame 1000 is one second after
    // 21:04:37.
    EXPECT_EQ (first.started, juce::Time (2026, 11, 18, 21, 4, 38));

    const auto one = recorder.dataFor (first.id);
    // The reverb's 0.5 from frame 100 has replaced the 0.1 given to begin(). The instrument is
    // still 0.0, since its change at 5000 came after this take.
    EXPECT_EQ (one.startParameters, (std::vector<float> { 0.5f, 0.0f, 0.3f }));
    ASSERT_GE (one.events.size(), 5u);
    EXPECT_EQ (one.events[0].frame, 0);
    EXPECT_EQ (one.events[0].bytes[1], 1) << "the controller set before the take plays from its start";
    EXPECT_EQ (one.events[1].frame, 0);
    EXPECT_TRUE (one.events[1].isNoteOn());
    // Frames in a take's data count from its first note: the release at 3500 becomes 3500 - 1000 =
    // 2500, and that is also the length.
    EXPECT_EQ (one.events.back().frame, 2500);
    EXPECT_EQ (one.lengthFrames, 2500);

    const auto two = recorder.dataFor (recorder.getTakes()[1].id);
    // The parameter's value is normalised: 0.5 over five instruments, rows 0 to 4, is row 2.
    EXPECT_EQ (recorder.getTakes()[1].instrument, 2);
    EXPECT_EQ (two.startParameters[1], 0.5f);
    // Its start keeps the wheel and CC1 the first take left behind.
    int controllersAtStart = 0;

    // Counts what is set at frame 0 other than notes. The mask drops the channel from the status
    // byte, so that a note-on is recognised on any channel. The sum is expected to be one CC1 and
    // one wheel message.
    for (const auto& e : two.events)
        controllersAtStart += e.frame == 0 && e.kind == Event::Kind::midi && (e.bytes[0] & 0xf0) != 0x90 ? 1 : 0;

    EXPECT_EQ (controllersAtStart, 2);

    // Kept for an hour: what is older is folded into the start, and the takes still
    // held are rebuilt the same.
    Recorder brief ({ 4.0, 7.0 });
    brief.begin ({}, { 0.1f, 0.0f, 0.3f }, 0, 1000.0);

    // The same events in the same order must cut the same takes, so the history of one recorder is
    // enough to rebuild another.
    for (const auto& e : recorder.getHistory())
        brief.add (e);

    // Seven seconds back from frame 13801 is frame 6801. The first take ended at 3500 and goes;
    // the second began at 9000 and stays.
    brief.drain (9800 + 4001);
    ASSERT_EQ (brief.getTakes().size(), 1u) << "the first take is older than the time kept";
    const auto kept = brief.dataFor (brief.getTakes()[0].id);
    // The instrument change at 5000, the wheel and CC1 all lie before the time kept. They can
    // match here only if dropping old events also carried their effect into the recorder's base.
    EXPECT_EQ (kept.startParameters, two.startParameters);
    EXPECT_EQ (kept.events.size(), two.events.size());
}

TEST (Takes, BlocksHandOverEveryEventAtItsFrameAndAllocateNothing)
{
    fixtures::Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    sonabrix::takes::EventQueue queue;
    // Rendered before the queue is attached, so that whatever the first block reports is not among
    // the events checked below.
    engine.render (512); // settles
    // Events carry the processor's running frame count, not a position in the block; this is
    // subtracted to compare them with the offsets passed to render().
    const auto start = p.framesProcessed.load();
    p.takeQueue.store (&queue);

    fixtures::allocationCount = 0;
    engine.render (2048, { { 100, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                           { 700, juce::MidiMessage::controllerEvent (1, 1, 90) },
                           { 1500, juce::MidiMessage::noteOff (1, 60) } });
   #if SONABRIX_COUNTS_ALLOCATIONS
    EXPECT_EQ (fixtures::allocationCount, 0);
   #endif

    // Set between two renders, after 2048 frames. The next block is the first that can notice it,
    // and stamps it with its own first frame.
    p.parameters.reverb.setValueNotifyingHost (0.75f);
    engine.render (512);
    // Detached before the queue is read, and before it goes out of scope: it is declared after the
    // engine and so destroyed first, and the processor must not be left pointing at it.
    p.takeQueue.store (nullptr);

    std::vector<Event> got (64);
    // pop() returns how many events it wrote, and the vector is cut to that number so that unused
    // entries are not taken for events.
    got.resize ((size_t) queue.pop (got.data(), (int) got.size()));

    std::vector<std::pair<juce::int64, int>> midiEvents;
    std::vector<std::pair<juce::int64, int>> parameterEvents;

    // Each event becomes a pair of its frame from the start and its status byte or parameter
    // index. The two kinds are kept apart because other parameter events may come in too, and just
    // the last of those is checked.
    for (const auto& e : got)
        (e.kind == Event::Kind::midi ? midiEvents : parameterEvents).emplace_back (e.frame - start, e.kind == Event::Kind::midi ? e.bytes[0] : e.parameter);

    EXPECT_EQ (midiEvents, (std::vector<std::pair<juce::int64, int>> { { 100, 0x90 }, { 700, 0xb0 }, { 1500, 0x80 } }));
    ASSERT_FALSE (parameterEvents.empty());
    EXPECT_EQ (parameterEvents.back(), (std::pair<juce::int64, int> { 2048, 0 })) << "the reverb's move at the block it reached";
    EXPECT_EQ (queue.overflows.load(), 0u);
}

// Renders one performance by two routes and compares the samples. The recorder's events go
// straight to renderToFile(), while the command-line renderer gets the MIDI file written from the
// same data. Any state, event or frame the file loses shows as a difference.
TEST (Takes, ASavedTakeSoundsAsItsMidiFileRenderedAlone)
{
    // The real sound set, as the app saves: the take rendered from its events, and the
    // renderer given nothing but the MIDI file it saved beside.
    const juce::File archive (SONABRIX_BUILT_ARCHIVE);
    const auto key = ClarinetAudioProcessor::Environment::offline (archive).archiveKey;
    fixtures::TempFolder temp;

    // State and parameter values are read from the same processor, so that the recorder's base is
    // consistent. The reverb is moved first, so that a route which ignored the state and used the
    // defaults would sound different.
    juce::MemoryBlock state;
    std::vector<float> values;
    {
        auto environment = ClarinetAudioProcessor::Environment::offline (archive);
        ClarinetAudioProcessor made (environment);
        made.applyReverberation (-20.0f);
        made.getStateInformation (state);

        for (auto* parameter : made.getParameters())
            values.push_back (parameter->getValue());
    }

    constexpr double rate = 48000.0;
    Recorder recorder;
    recorder.begin (state, values, 0, rate);
    recorder.add (Event::parameterChange (2000, 2, 0.6f));           // tuned up before the take
    recorder.add (midi (4800, { 0xb0, 1, 70 }));
    recorder.add (midi (48000, { 0x90, 62, 100 }));
    // Frames such as 60011, 72001 and 72999 fall on no round division of a second: a time grid in
    // the file coarser than a frame would move them.
    recorder.add (midi (60011, { 0xe0, 0, 90 }));
    recorder.add (midi (72001, { 0x90, 64, 100 }));                  // legato
    recorder.add (midi (72999, { 0x80, 62, 0 }));
    recorder.add (Event::parameterChange (84000, 1, 1.0f));          // the viola, mid-take
    recorder.add (midi (90000, { 0x90, 55, 100 }));
    recorder.add (midi (90000, { 0x80, 64, 0 }));
    recorder.add (midi (120000, { 0x80, 55, 0 }));
    // Five seconds after the last release, longer than the 4 s gap, so the take has ended.
    recorder.drain (120000 + 5 * 48000);
    ASSERT_EQ (recorder.getTakes().size(), 1u);

    auto data = recorder.dataFor (recorder.getTakes()[0].id);
    // Filled in before the file is written and before the take is rendered, so that both routes
    // begin from the same state.
    data.startState = sonabrix::takes::startStateOf (data, archive, key);

    const auto midiFile = temp.file ("take.mid");
    ASSERT_TRUE (sonabrix::takes::writeMidiFile (data, midiFile).wasOk());

    // Every event at its own frame in the file.
    {
        juce::FileInputStream in (midiFile);
        juce::MidiFile file;
        ASSERT_TRUE (file.readFrom (in));
        // Ticks become seconds, and seconds times the rate give frames again. Rounding to the
        // nearest takes away the floating-point error, which plain truncation could turn into a
        // frame too few.
        file.convertTimestampTicksToSeconds();
        std::vector<juce::int64> frames;

        for (const auto* e : *file.getTrack (0))
            if (! e->message.isMetaEvent())
                frames.push_back (std::llround (e->message.getTimeStamp() * rate));

        // Counted from the note at 48000. The first 0 is CC1, set earlier and carried to the
        // start; 60011 becomes 12011. The instrument change at 84000 is there too, at 36000, so it
        // is written as an event and not as a meta event.
        EXPECT_EQ (frames, (std::vector<juce::int64> { 0, 0, 12011, 24001, 24999, 36000, 42000, 42000, 72000 }));
        const auto carried = sonabrix::takes::takeCarriedBy (file);
        ASSERT_TRUE (carried.has_value());
        EXPECT_TRUE (fixtures::sameBlock (carried->state, data.startState));
    }

    std::atomic<bool> cancel { false };
    double lastProgress = 0.0;
    const auto audioFile = temp.file ("take.wav");
    const auto result = sonabrix::takes::renderToFile (data, archive, key, { sonabrix::takes::AudioFormat::wav, 32 }, audioFile,
                                                       [&] (double p) { lastProgress = p; }, cancel);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_DOUBLE_EQ (lastProgress, 1.0);

    sonabrix::tools::RenderSettings settings;
    // The renderer gets no archive state or parameters from the test, just the file. Its rate must
    // equal the take's, or the two results could not be compared sample by sample.
    settings.midiFile = midiFile;
    settings.outFile = temp.file ("rendered.wav");
    settings.sampleRate = rate;
    settings.showProgress = false;
    juce::String error;
    ASSERT_TRUE (sonabrix::tools::render (settings, error)) << error;

    const auto saved = readAudio (audioFile);
    const auto rendered = readAudio (settings.outFile);
    ASSERT_EQ (saved.getNumSamples(), rendered.getNumSamples());
    // The events last 72000 frames, 1.5 s, so more than 3.5 s means that the file goes on for at
    // least 2 s after the last release.
    ASSERT_GT (saved.getNumSamples(), (int) (3.5 * rate));
    float largest = 0.0f, difference = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < saved.getNumSamples(); ++i)
        {
            largest = std::max (largest, std::abs (saved.getSample (c, i)));
            difference = std::max (difference, std::abs (saved.getSample (c, i) - rendered.getSample (c, i)));
        }

    // Two silent files would also differ by nothing, so the comparison counts only if something is
    // heard.
    EXPECT_GT (largest, 0.01f) << "the take sounds";
    EXPECT_EQ (difference, 0.0f) << "sample for sample";
}

TEST (Takes, FilesAreWrittenWholeOrNotAtAll)
{
    fixtures::TempFolder temp;
    Recorder recorder;
    recorder.begin ({}, {}, 0, 44100.0);
    recorder.add (midi (0, { 0x90, 60, 100 }));
    recorder.add (midi (44100, { 0x80, 60, 0 }));
    recorder.drain (44100 * 10);
    const auto data = recorder.dataFor (recorder.getTakes()[0].id);

    // A folder that cannot be made (a file stands in its way).
    temp.file ("blocked").replaceWithText ("a file");
    // The parent of the target is an ordinary file, so the folder cannot be made whatever rights
    // the test runs with.
    const auto blocked = sonabrix::takes::writeMidiFile (data, temp.file ("blocked").getChildFile ("take.mid"));
    EXPECT_TRUE (blocked.failed());
    EXPECT_TRUE (blocked.getErrorMessage().contains ("cannot create the folder")) << blocked.getErrorMessage();

    // A write that fails halfway leaves nothing behind.
    const auto failing = sonabrix::takes::writeWhole (temp.file ("out").getChildFile ("half.mid"), [] (juce::OutputStream& out)
    {
        // Some bytes go out before the failure is reported, so that there is something to clear
        // away.
        out.writeString ("half a file");
        return juce::Result::fail ("the disk is full");
    });
    EXPECT_TRUE (failing.failed());
    EXPECT_EQ (temp.file ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    // Unlike the count before it, this one does not skip hidden files, where a temporary file
    // could stay unnoticed.
    EXPECT_EQ (temp.file ("out").getNumberOfChildFiles (juce::File::findFiles, "*"), 0) << "no temporary file either";

    // A take no longer held is refused, not written empty.
    EXPECT_TRUE (sonabrix::takes::writeMidiFile ({}, temp.file ("empty.mid")).failed());
    EXPECT_FALSE (temp.file ("empty.mid").exists());

    // The name says when and what.
    EXPECT_EQ (sonabrix::takes::fileNameFor (recorder.getTakes()[0], "Tenor Sax"),
               recorder.getTakes()[0].started.formatted ("%Y-%m-%d %H.%M.%S") + " Tenor Sax");
}

TEST (Takes, TheJournalBringsBackTheLastSessionsTakesEvenCutShort)
{
    fixtures::Engine engine (fixtures::constantLayers, 48000.0);
    auto& p = *engine.processor;
    fixtures::TempFolder temp;
    const sonabrix::takes::TakeService::Folders folders { temp.file ("data"), temp.file ("music") };

    auto session = std::make_unique<sonabrix::takes::TakeService> (p, folders);
    session->start();
    ASSERT_EQ (p.takeQueue.load(), &session->getRecorder().queue);

    engine.render (48000, { { 1000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                            { 20000, juce::MidiMessage::noteOff (1, 60) } });
    // Six seconds without an event, longer than the gap, so the next note opens a second take.
    // That note is never released and its take is still going on when the journal is written.
    engine.render (48000 * 6);
    engine.render (48000, { { 500, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) } });
    // The blocks only queue their events; drain() moves them into the recorder, and without it the
    // takes would not be there yet.
    session->getRecorder().drain (p.framesProcessed.load());
    ASSERT_EQ (session->getTakes().size(), 2u);
    session->writeJournal();

    // The run ends without a word (a crash, a power cut): the next start reads the
    // journal it left.
    const auto journal = folders.data.getChildFile ("journal.snj");
    ASSERT_TRUE (journal.existsAsFile());
    // The bytes are kept in memory because the first service is still alive and the journal file
    // is replaced for each case below.
    juce::MemoryBlock written;
    ASSERT_TRUE (journal.loadFileAsData (written));

    // Puts the given bytes in place of the journal and makes a new service on the same folders.
    // The recovered takes are there once it is constructed, without a call to start().
    const auto recoverFrom = [&] (const juce::MemoryBlock& bytes)
    {
        journal.replaceWithData (bytes.getData(), bytes.getSize());
        return std::make_unique<sonabrix::takes::TakeService> (p, folders);
    };

    {
        const auto next = recoverFrom (written);
        const auto& recovered = next->getRecoveredTakes();
        ASSERT_EQ (recovered.size(), 2u);
        EXPECT_EQ (recovered[0].notes, 1);
        EXPECT_EQ (recovered[0].firstFrame, session->getTakes()[0].firstFrame);
        EXPECT_TRUE (recovered[1].finished) << "what was going on has ended";

        // A recovered take saves like any other.
        sonabrix::takes::TakeService::SaveRequest request;
        request.id = recovered[0].id;
        // The id belongs to a take of the earlier run, so the request has to say that it means the
        // recovered ones.
        request.recovered = true;
        request.audio = false;
        ASSERT_TRUE (next->save (request));
        ASSERT_TRUE (next->waitForSave (60000));

        EXPECT_FALSE (next->lastSaveFailed()) << next->lastMessage();
        EXPECT_EQ (folders.music.getNumberOfChildFiles (juce::File::findFiles, "*.mid"), 1);
    }

    // Cut short in the middle of an event, or not a journal at all: what can be read is
    // offered, nothing else happens.
    for (const auto cut : { written.getSize() - 7, (size_t) 20, (size_t) 0 })
    {
        // The cuts lose the last 7 bytes, keep the first 20, or keep nothing. How many takes
        // survive depends on where the cut falls, so the check is just that no more than the two
        // written come back.
        juce::MemoryBlock damaged (written.getData(), cut);
        const auto next = recoverFrom (damaged);
        EXPECT_LE (next->getRecoveredTakes().size(), 2u);
    }

    juce::MemoryBlock noise (4096);
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
    EXPECT_TRUE (recoverFrom (noise)->getRecoveredTakes().empty());

    session.reset();
    EXPECT_EQ (p.takeQueue.load(), nullptr) << "the blocks no longer hand anything over";
}

TEST (Takes, ATakePlaysThroughTheAppAsItWouldBeSaved)
{
    fixtures::Engine engine (fixtures::constantLayers, 48000.0);
    auto& p = *engine.processor;
    fixtures::TempFolder temp;
    sonabrix::takes::TakeService takes (p, { temp.file ("data"), temp.file ("music") });
    takes.start();

    engine.render (48000, { { 1000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                            { 20000, juce::MidiMessage::noteOff (1, 60) } });
    // Just 28000 frames, about 0.6 s, have passed since the release, less than the gap: the take
    // is played while it is still open.
    takes.getRecorder().drain (p.framesProcessed.load());
    ASSERT_EQ (takes.getTakes().size(), 1u);
    const auto id = takes.getTakes()[0].id;

    ASSERT_TRUE (takes.play (id));
    // Playing first renders the take in the background, and the wait for a save covers that work
    // as well.
    ASSERT_TRUE (takes.waitForSave (60000));
    EXPECT_FALSE (takes.lastSaveFailed()) << takes.lastMessage();

    // Handed to the blocks from the message thread.
    for (int i = 0; i < 100 && p.preview.load() == nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    auto* heard = p.preview.load();
    // The wait above gives up after 100 turns of 20 ms, so the pointer can still be null here. It
    // is borrowed from the service and must not be used after stopPlaying().
    ASSERT_NE (heard, nullptr);
    EXPECT_EQ (takes.playingTake(), id);

    // Nothing else sounds: the blocks play the take's audio, and record nothing of it.
    const auto eventsBefore = takes.getRecorder().getEventsTaken();
    // The first block rendered since the take was handed over, so output frame i is the take's
    // sample i. Another render before this one would shift the comparison.
    const auto out = engine.render (4096);
    takes.getRecorder().drain (p.framesProcessed.load());
    float difference = 0.0f, level = 0.0f;

    for (int i = 0; i < 4096; ++i)
    {
        difference = std::max (difference, std::abs (out[(size_t) i] - heard->audio.getSample (0, i)));
        level = std::max (level, std::abs (out[(size_t) i]));
    }

    EXPECT_GT (level, 0.01f);
    EXPECT_LT (difference, 1.0e-6f);
    // Draining first matters: events the block had queued would not show in the count until then.
    EXPECT_EQ (takes.getRecorder().getEventsTaken(), eventsBefore);

    takes.stopPlaying();
    EXPECT_EQ (p.preview.load(), nullptr);
    EXPECT_EQ (takes.playingTake(), 0);
}

TEST (Takes, ThePlayersMarksMakeATakeWhateverTheSilences)
{
    Recorder recorder;
    recorder.begin ({}, { 0.0f, 0.0f }, 0, 1000.0);

    recorder.add (midi (500, { 0x90, 60, 100 }));
    recorder.add (midi (900, { 0x80, 60, 0 }));
    // One kind of event serves both ends: a mark starts a take when none is being marked and ends
    // it otherwise. This one comes 0.1 s after the release, far too soon for silence to have ended
    // the take before.
    recorder.add (Event::mark (1000));                      // a start: the take before ends
    EXPECT_TRUE (recorder.isMarking());
    recorder.add (midi (2000, { 0xb0, 1, 30 }));
    recorder.add (midi (3000, { 0x90, 62, 100 }));
    recorder.add (midi (3500, { 0x80, 62, 0 }));
    recorder.drain (12000);                                 // 8.5 s of silence: still one take
    recorder.add (midi (12000, { 0x90, 64, 100 }));
    recorder.add (midi (12500, { 0x80, 64, 0 }));
    recorder.add (Event::mark (13000));                     // the end
    EXPECT_FALSE (recorder.isMarking());
    // One second after the mark, well within the gap, so it is the mark and not a silence that
    // separates this note from the take before.
    recorder.add (midi (14000, { 0x90, 65, 100 }));        // after the end: a take of its own

    const auto& takes = recorder.getTakes();
    ASSERT_EQ (takes.size(), 3u);
    EXPECT_TRUE (takes[0].finished);
    EXPECT_FALSE (takes[0].marked);
    EXPECT_TRUE (takes[1].marked);
    EXPECT_TRUE (takes[1].finished);
    // A marked take is bounded by its marks, not by its notes: 1000 to 13000, though the first
    // note is at 3000 and the last release at 12500. The pauses the player left at both ends are
    // kept, which makes the length 12000.
    EXPECT_EQ (takes[1].firstFrame, 1000);
    EXPECT_EQ (takes[1].lastFrame, 13000);
    EXPECT_EQ (takes[1].notes, 2);
    EXPECT_FALSE (takes[2].marked);

    const auto data = recorder.dataFor (takes[1].id);
    EXPECT_EQ (data.lengthFrames, 12000);
    EXPECT_EQ (sonabrix::takes::toMidiFile (data).getTrack (0)->getNumEvents() > 0, true);

    // Marks come back from the journal as they went in.
    Recorder again;
    again.begin ({}, { 0.0f, 0.0f }, 0, 1000.0);

    // Marks are part of the history like any other event. Without them the 8.5 s of silence
    // between 3500 and 12000 would cut the middle take in two.
    for (const auto& e : recorder.getHistory())
        again.add (e);

    ASSERT_EQ (again.getTakes().size(), 3u);
    EXPECT_EQ (again.getTakes()[1].lastFrame, 13000);
}
