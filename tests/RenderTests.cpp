// The offline renderer over the real sound set: pitch, bend, dynamics, legato.

#include "tests/support/Fixtures.h"
#include "tools/render/OfflineRender.h"
#include "tools/soundset/SoundAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace analysis = sonabrix::analysis;
using juce::MidiMessage;

namespace
{
    // The outcome of one render. When ok is false the buffer stays empty and error holds the
    // reason, so a test asserts ok before it asks for a pitch or a level.
    struct Render
    {
        juce::AudioBuffer<float> audio;
        bool ok = false;
        juce::String error;

        const float* left() const { return audio.getReadPointer (0); }

        // Times become frames at a fixed 44100 Hz, the same figure render() relies on by leaving
        // the sample rate at its default. The default window of 0.2 s is 8820 frames. Nothing
        // checks the range, so the window must lie inside the audio.
        double pitchAt (double seconds, double lengthSeconds = 0.2) const
        {
            return analysis::yinPitch (left() + (int) (seconds * 44100), (size_t) (lengthSeconds * 44100), 44100.0, 60.0, 2500.0);
        }

        // The level of one window in decibels, with the same fixed rate and the same need to stay
        // inside the audio as pitchAt(). A length of 0.01 s covers 441 frames.
        double rmsDbAt (double seconds, double lengthSeconds) const
        {
            return analysis::toDb (analysis::rms (left() + (int) (seconds * 44100), (size_t) (lengthSeconds * 44100)));
        }
    };

    using Events = std::vector<std::pair<double, MidiMessage>>;

    /** A type 1 MIDI file of (time in seconds, message) events. */
    void writeMidi (const Events& events, const juce::File& file)
    {
        juce::MidiMessageSequence track;

        // Each pair is taken by value, so stamping the message leaves the caller's events
        // unchanged.
        for (auto [t, m] : events)
        {
            // Two beats a second of 480 ticks give 960 ticks a second: an event at 0.3 s lands on
            // tick 288. No tempo event is written, so the 120 bpm is the MIDI file default.
            m.setTimeStamp (t * 960.0); // 480 ticks a beat at 120 bpm
            track.addEvent (m);
        }

        // Events may come in any order; the legato phrase lists a note's release before the
        // earlier start of the next. Events at equal times keep the order given, which keeps a
        // bend at 0.0 s ahead of the note at 0.0 s.
        track.sort();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        // A juce::FileOutputStream appends to a file that already exists, so the name must be new
        // in its folder. The stream is flushed and closed on return, before the renderer opens the
        // file.
        juce::FileOutputStream out (file);
        midi.writeTo (out);
    }

    /** Renders the events dry, seeded, through the real set. */
    Render render (const Events& events, int instrument, float reverb = -100.0f, bool liveReverb = false, int blockSize = 512)
    {
        // The folder is local to this call, so the WAV is read into memory before returning.
        fixtures::TempFolder temp;
        writeMidi (events, temp.file ("in.mid"));

        sonabrix::tools::RenderSettings settings;
        settings.midiFile = temp.file ("in.mid");
        settings.outFile = temp.file ("out.wav");
        settings.instrument = instrument;
        settings.reverb = reverb;
        // A fixed seed lets two renders of the same phrase be compared sample by sample.
        settings.seed = 7;
        settings.showProgress = false;
        settings.liveReverb = liveReverb;
        settings.blockSize = blockSize;

        Render result;
        result.ok = sonabrix::tools::render (settings, result.error);

        if (result.ok)
        {
            juce::WavAudioFormat wav;
            // The reader takes over the released stream and deletes it, even if no reader can be
            // made.
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (settings.outFile.createInputStream().release(), true));
            result.audio.setSize (2, (int) reader->lengthInSamples);
            reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
        }

        return result;
    }

    MidiMessage on (int note) { return MidiMessage::noteOn (1, note, (juce::uint8) 100); }
    MidiMessage off (int note) { return MidiMessage::noteOff (1, note); }
}

TEST (RenderedSound, BothReverbPathsGiveTheSameFileInTime)
{
    // The renderer's offline reverb answers a partition late; the file must still be the
    // live path's, frame for frame: the same length, and no difference above -100 dB of
    // the peak. Blocks of 1,000 frames do not divide the latency.
    const Events phrase { { 0.1, on (62) }, { 0.6, on (66) }, { 0.62, off (62) }, { 1.4, off (66) } };

    for (const int blockSize : { 512, 1000 })
    {
        const auto live = render (phrase, 0, -30.0f, true, blockSize);
        const auto offline = render (phrase, 0, -30.0f, false, blockSize);
        ASSERT_TRUE (live.ok && offline.ok) << live.error << offline.error;
        ASSERT_EQ (offline.audio.getNumSamples(), live.audio.getNumSamples()) << blockSize;

        const auto peak = live.audio.getMagnitude (0, live.audio.getNumSamples());
        // The limit below scales with the peak, and two silent files would agree without proving
        // anything.
        ASSERT_GT (peak, 0.01f);
        float worst = 0.0f;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < live.audio.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (live.audio.getSample (c, i) - offline.audio.getSample (c, i)));

        // A factor of 1.0e-5 is -100 dB: with a peak of 0.5 the largest difference allowed is
        // 0.000005.
        EXPECT_LT (worst, peak * 1.0e-5f) << blockSize << "-frame blocks";
    }
}

TEST (RenderedSound, HeldNotesAreInTuneOnEveryInstrument)
{
    const auto catalogue = sonabrix::makeInstrumentCatalogue();

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        // One note playing its own recording, one raised a semitone from the note below.
        for (int note : { catalogue[(size_t) row].lowestNote + 12, catalogue[(size_t) row].lowestNote + 15 })
        {
            auto r = render ({ { 0.0, on (note) }, { 3.0, off (note) } }, row);
            ASSERT_TRUE (r.ok) << r.error;

            double cents = 0;
            int windows = 0;

            // Steps through the held part in windows of 0.2 s, past the attack and ending by the
            // release at 3.0 s. The errors keep their signs, so movement around the note cancels
            // out: windows at +8 and -6 cents average 1, which passes, while a steady offset of 6
            // cents fails.
            for (double t = 0.6; t < 2.8; t += 0.2, ++windows)
                cents += analysis::centsBetween (r.pitchAt (t), analysis::midiNoteHz (note));

            EXPECT_LT (std::abs (cents / windows), 5.0) << catalogue[(size_t) row].name << " note " << note;
        }
    }
}

TEST (RenderedSound, AFullBendRaisesTwoSemitones)
{
    // 16383 is the top of the 14-bit wheel range, whose centre is 8192. The wheel comes first in
    // the list, so the note starts already bent.
    auto r = render ({ { 0.0, MidiMessage::pitchWheel (1, 16383) }, { 0.0, on (62) }, { 2.5, off (62) } }, 0);
    ASSERT_TRUE (r.ok) << r.error;

    const auto cents = analysis::centsBetween (r.pitchAt (1.0, 0.5), analysis::midiNoteHz (62));
    EXPECT_NEAR (cents, 200.0, 5.0);
}

TEST (RenderedSound, ExpressionRaisesLevelAndBrightnessSmoothly)
{
    // Expression goes to 0 before the note starts, so the first window measures the softest level.
    Events events { { 0.0, MidiMessage::controllerEvent (1, 11, 0) }, { 0.0, on (64) } };

    // A ramp of 128 steps over 4 s, about 31 ms apart: value 0 at 0.5 s and value 127 at 4.5 s.
    for (int v = 0; v <= 127; ++v)
        events.push_back ({ 0.5 + v * (4.0 / 127.0), MidiMessage::controllerEvent (1, 11, v) });

    events.push_back ({ 5.0, off (64) });
    auto r = render (events, 0);
    ASSERT_TRUE (r.ok) << r.error;

    double previous = r.rmsDbAt (0.5, 0.25);
    const auto first = previous;

    for (double t = 0.75; t < 4.5; t += 0.25)
    {
        const auto level = r.rmsDbAt (t, 0.25);
        // Each quarter second is compared with the one before it and may fall by up to 1 dB, which
        // leaves room for the recording's own unevenness. The total rise is checked separately,
        // since a flat level would pass here.
        EXPECT_GT (level, previous - 1.0) << "at " << t << " s";
        previous = level;
    }

    EXPECT_GT (previous - first, 12.0);

    // Compares the half seconds at the two ends of the ramp, 0.5 to 1.0 s and 4.0 to 4.5 s. A soft
    // centroid of 1000 Hz needs a loud one above 1200 Hz.
    const auto soft = analysis::spectralCentroid (r.left() + 22050, 22050, 44100.0);
    const auto loud = analysis::spectralCentroid (r.left() + 4 * 44100, 22050, 44100.0);
    EXPECT_GT (loud, soft * 1.2);
}

TEST (RenderedSound, ALegatoPhraseHasNoGapsOrClicks)
{
    const int notes[] { 60, 62, 64, 65, 67, 65, 64, 62, 60 };
    Events events;

    for (int i = 0; i < 9; ++i)
    {
        events.push_back ({ 0.3 + 0.4 * i, on (notes[i]) });
        // Notes start 0.4 s apart and last 0.45 s, so each overlaps the next by 50 ms. The last is
        // held 0.6 s, until 4.1 s, so its release falls after the stretches examined below.
        events.push_back ({ 0.3 + 0.4 * i + (i == 8 ? 0.6 : 0.45), off (notes[i]) }); // overlapping
    }

    auto r = render (events, 0);
    ASSERT_TRUE (r.ok) << r.error;

    // No 10 ms stretch inside the phrase drops far below the phrase's level.
    const auto phrase = r.rmsDbAt (0.5, 3.5);

    for (double t = 0.45; t < 3.9; t += 0.01)
        EXPECT_GT (r.rmsDbAt (t, 0.01), phrase - 15.0) << "gap at " << t << " s";

    // A click is a jump in the waveform: it shows in the second difference, which the
    // notes' own steady sound keeps small. Transitions must look like the steady parts.
    auto jumpAt = [&] (int i) { return std::abs ((double) r.left()[i + 1] - 2.0 * r.left()[i] + r.left()[i - 1]); };
    double steady = 0, transition = 0;

    for (int i = 44100 * 3 / 10; i < 44100 * 4; ++i)
    {
        // The offset of 50 frames opens each window just before the note starts. The second note
        // starts at frame 30870: frame 30820 gives 0, and the window closes at 34398, 80 ms after
        // the start. The previous note's release, 50 ms after the start, falls inside it too.
        const auto sinceNoteOn = (i - 13230 + 50) % 17640; // notes start every 0.4 s from 0.3 s
        auto& largest = sinceNoteOn < 50 + 3528 ? transition : steady;
        largest = std::max (largest, jumpAt (i));
    }

    // The limit is relative to the phrase's own steady sound, so it needs no absolute level.
    EXPECT_LT (transition, steady * 1.5);
}

TEST (RenderedSound, ASavedStateChoosesTheInstrumentAndTheReverb)
{
    fixtures::TempFolder temp;
    const auto state = fixtures::stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Root Reverberation=\"35.0\" Instrument=\"3\"/>");
    temp.file ("flute.state").replaceWithData (state.getData(), state.getSize());
    writeMidi ({ { 0.0, on (67) }, { 1.0, off (67) } }, temp.file ("in.mid"));

    auto renderTo = [&] (const juce::String& name, std::function<void (sonabrix::tools::RenderSettings&)> adjust)
    {
        sonabrix::tools::RenderSettings settings;
        settings.midiFile = temp.file ("in.mid");
        settings.outFile = temp.file (name);
        settings.seed = 3;
        settings.showProgress = false;
        adjust (settings);
        juce::String error;
        // An EXPECT, because a gtest ASSERT returns without a value and cannot be used in a lambda
        // that returns data.
        EXPECT_TRUE (sonabrix::tools::render (settings, error)) << error;
        juce::MemoryBlock data;
        settings.outFile.loadFileAsData (data);
        return data;
    };

    const auto fromState = renderTo ("state.wav", [&] (auto& s) { s.stateFile = temp.file ("flute.state"); });
    const auto explicitly = renderTo ("flute.wav", [] (auto& s) { s.instrument = 3; s.reverb = 35.0f; });
    // Differs from the explicit flute render in leaving the instrument at its default. It shows
    // that the instrument changes the file, so the match above it means something.
    const auto clarinet = renderTo ("clarinet.wav", [] (auto& s) { s.reverb = 35.0f; });

    // Two empty blocks would compare equal, so the data must exist before the comparison counts.
    ASSERT_GT (fromState.getSize(), 0u);
    EXPECT_EQ (fromState, explicitly);
    EXPECT_NE (fromState, clarinet);
}

TEST (RenderedSound, BadInputGetsAClearError)
{
    fixtures::TempFolder temp;
    temp.file ("not.mid").replaceWithText ("this is not MIDI");
    juce::String error;

    sonabrix::tools::RenderSettings settings;
    settings.midiFile = temp.file ("not.mid");
    settings.outFile = temp.file ("out.wav");
    EXPECT_FALSE (sonabrix::tools::render (settings, error));
    EXPECT_TRUE (error.contains ("MIDI")) << error;

    // An SMPTE time format with no ticks per frame makes every time infinite or NaN: once
    // rendered as an empty file and reported done.
    const juce::uint8 smpteWithoutTicks[] { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xe7, 0x00,
                                            'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xff, 0x2f, 0x00 };
    temp.file ("smpte.mid").replaceWithData (smpteWithoutTicks, sizeof (smpteWithoutTicks));
    settings.midiFile = temp.file ("smpte.mid");
    EXPECT_FALSE (sonabrix::tools::render (settings, error));
    EXPECT_TRUE (error.contains ("MIDI")) << error;

    juce::StringArray args { "--midi", "a.mid", "--out", "b.wav", "--instrument", "bassoon" };
    EXPECT_FALSE (sonabrix::tools::parseRenderArguments (args, settings, error));
    EXPECT_TRUE (error.contains ("unknown instrument")) << error;

    settings.midiFile = temp.file ("in.mid");
    // A valid file with no events, so the failures below come from the state, the archive or the
    // key and not from the MIDI input.
    writeMidi ({}, settings.midiFile);

    // A damaged state says so, whether it is nested deep enough to hurt the parser or not.
    for (int depth : { 5000, 50000 })
    {
        // The tags are balanced, so the depth of nesting is what makes this text unacceptable.
        const auto deep = fixtures::stateBlock (juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth));
        temp.file ("deep.state").replaceWithData (deep.getData(), deep.getSize());
        settings.stateFile = temp.file ("deep.state");
        EXPECT_FALSE (sonabrix::tools::render (settings, error));
        EXPECT_TRUE (error.contains ("cannot read a saved state")) << error;
    }

    // The damaged state is taken out first, or its error could hide the one about the archive.
    settings.stateFile = juce::File();
    settings.archive = temp.file ("absent");
    EXPECT_FALSE (sonabrix::tools::render (settings, error));
    EXPECT_TRUE (error.contains ("no resource archive")) << error;

    // The right archive with the wrong key.
    const auto keyFile = temp.file ("key");
    // The archive exists this time, so the render gets past the previous error and fails at
    // loading the instrument.
    keyFile.replaceWithText (fixtures::testKey);
    settings.archive = juce::File (SONABRIX_BUILT_ARCHIVE);
    settings.keyFile = keyFile;
    EXPECT_FALSE (sonabrix::tools::render (settings, error));
    EXPECT_TRUE (error.contains ("cannot load the instrument")) << error;
}

//==============================================================================
TEST (RenderOptions, ReadNumbersAlikeUnderADecimalCommaLocale)
{
    const fixtures::CommaDecimalLocale comma;

    if (! comma.installed)
        GTEST_SKIP() << fixtures::CommaDecimalLocale::name << " is not installed";

    sonabrix::tools::RenderSettings settings;
    juce::String error;
    // Each value tries a different spelling: spaces around a negative number, a fraction, an
    // exponent (2.56e2 is 256) and a plus sign. A parser that followed the locale would stop at
    // the point and read -37.
    ASSERT_TRUE (sonabrix::tools::parseRenderArguments ({ "--midi", "a.mid", "--out", "b.wav", "--reverb", " -37.5 ", "--rate",
                                                          "22050.5", "--block", "2.56e2", "--seed", "+7" },
                                                        settings, error)) << error;
    // Exact comparison works because -37.5 and 22050.5 have exact binary forms.
    EXPECT_EQ (settings.reverb, -37.5f);
    EXPECT_EQ (settings.sampleRate, 22050.5);
    EXPECT_EQ (settings.blockSize, 256);
    EXPECT_EQ (settings.seed, 7);

    // A comma is no decimal point on the command line, whatever the locale says.
    EXPECT_FALSE (sonabrix::tools::parseRenderArguments ({ "--midi", "a.mid", "--out", "b.wav", "--reverb", "12,5" }, settings, error));
}
