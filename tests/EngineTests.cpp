// The voice engine, driven through processBlock with fixture recordings.

#include "engine/OutputLimiter.h"
#include "tests/support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

using fixtures::Engine;
using juce::MidiMessage;

namespace
{
    // 0.7f widened to double is about 0.69999999, not 0.7. The exact comparisons below need the
    // widened value.
    const double clarinetGain = (double) 0.7f;

    // Multiplies in double and rounds to float once, at the end. Rounding earlier could differ in
    // the last bit and fail the EXPECT_EQ checks.
    float expectedOut (double layerValue) { return (float) (clarinetGain * layerValue); }

    MidiMessage on (int note)  { return MidiMessage::noteOn (1, note, (juce::uint8) 100); }
    MidiMessage off (int note) { return MidiMessage::noteOff (1, note); }

    // The tables start at note 50, so note 62 reads index 12. There is no range check: the note
    // must lie within the table.
    double seconds (const float* table, int note) { return (double) table[note - 50]; }

    /** Renders single frames until the condition holds; the number of frames it took. */
    int framesUntil (Engine& engine, const std::function<bool()>& condition, int limit = 20000)
    {
        // Counts from 1 because the condition is tested after each rendered frame. Callers add the
        // frames they rendered before the call, and -1 means the limit was reached.
        for (int n = 1; n <= limit; ++n)
        {
            engine.render (1, {}, 1);

            if (condition())
                return n;
        }

        return -1;
    }
}

TEST (Engine, FirstNoteStartsAtFullLevelFromItsFirstFrame)
{
    Engine engine (fixtures::constantLayers);
    const auto out = engine.render (600, { { 0, on (60) } });

    // 0.4 is the constant of the fourth layer, the only one heard at full dynamics, as the row for
    // level 127 in LayerWeightsFollowTheDynamicsLevel shows.
    const auto level = expectedOut (fixtures::q24 (0.4));
    EXPECT_EQ (out[0], level);
    EXPECT_EQ (out[599], level);
    EXPECT_EQ (engine.processor->voices[0].state, sounding);
}

TEST (Engine, ReleaseFadesOverFiftyMillisecondsAt44100WhateverTheDeviceRate)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Engine engine (fixtures::constantLayers, rate);
        const auto out = engine.render (5000, { { 0, on (60) }, { 1000, off (60) } });
        const auto level = expectedOut (fixtures::q24 (0.4));

        // The frame of the note-off still plays at full level; the fade shows from the next frame
        // on.
        EXPECT_EQ (out[1000], level) << rate;
        // 50 ms at 44100 are 2205 frames, so after 1102 of them about half the level is left. At
        // 48000 the count is the same, which makes the fade there about 46 ms long.
        EXPECT_NEAR (out[1000 + 1102], level * (1.0 - 1102.0 / 2205.0), 1.0e-4) << rate;

        // Walks to the last frame that isn't zero. The render leaves 4000 frames after the
        // note-off against a fade of 2205, so the zeros begin well before the end of the output.
        int lastSounding = 1000;
        while (out[(size_t) lastSounding + 1] != 0.0f)
            ++lastSounding;

        EXPECT_NEAR (lastSounding - 1000, 2205, 1) << rate;
        EXPECT_EQ (engine.processor->voices[0].state, idle);
    }
}

TEST (Engine, LegatoNoteCrossfadesOverItsTableTimeAtTheDeviceRate)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Engine engine (fixtures::constantLayers, rate);
        auto& p = *engine.processor;
        engine.render (1000, { { 0, on (60) } });
        // Note 60 is still held when 62 starts, which makes this a legato step. Rendering a single
        // frame leaves the crossfade at its very beginning for the checks below.
        engine.render (1, { { 0, on (62) } }, 1);

        auto* oldVoice = p.voiceForNote[60];
        auto* newVoice = p.voiceForNote[62];
        // The last argument asks for the legato recording, not the one a detached note plays.
        ASSERT_EQ (newVoice->sample, p.store->recordingFor (0, 62, true));
        EXPECT_EQ (oldVoice->state, fadingOut);

        // Equal and opposite steps: the two gains sum to one all the way.
        for (int i = 0; i < 100; ++i)
        {
            EXPECT_NEAR (oldVoice->gain + newVoice->gain, 1.0f, 1.0e-5f);
            engine.render (1, {}, 1);
        }

        // The 101 are the frame with the note-on and the 100 of the loop above.
        const auto frames = 101 + framesUntil (engine, [&] { return newVoice->state == sounding; });
        EXPECT_NEAR (frames, seconds (p.clarinetLegatoTimes, 62) * rate, 1.0) << rate;
        EXPECT_EQ (oldVoice->state, idle);
        // The old voice is idle, so the new one is heard alone. The legato fixture is negative,
        // here -0.32, and can't be mistaken for the +0.4 of a detached note.
        EXPECT_EQ (engine.render (1, {}, 1)[0], expectedOut (fixtures::q24 (-(0.1 + 22 / 100.0))));
    }
}

TEST (Engine, ReleasingTheNewerNoteReturnsToTheOlderOverTheReleasedNotesTimeAt44100)
{
    Engine engine (fixtures::constantLayers, 48000.0);
    auto& p = *engine.processor;
    engine.render (3000, { { 0, on (60) }, { 100, on (64) } });
    engine.render (1, { { 0, off (64) } }, 1);

    auto* returning = p.voiceForNote[60];
    auto* released = p.voiceForNote[64];
    // The older note comes back on its legato recording, although it first started on the plain
    // one.
    EXPECT_EQ (returning->sample, p.store->recordingFor (0, 60, true));
    EXPECT_EQ (returning->state, fadingIn);
    EXPECT_EQ (released->state, fadingOut);
    EXPECT_EQ (p.lastNote, 60);
    EXPECT_NEAR (returning->gain + released->gain, 1.0f, 1.0e-5f);

    const auto frames = 1 + framesUntil (engine, [&] { return returning->state == sounding; });
    // The time is looked up for 64, the note let go, and counted at 44100 although the device runs
    // at 48000. The crossfade to a newer note uses the device rate instead.
    EXPECT_NEAR (frames, seconds (p.clarinetLegatoTimes, 64) * 44100.0, 1.0);
    EXPECT_EQ (released->state, idle);
}

TEST (Engine, ReleasingTheOlderNoteLeavesTheNewerAndRepeatedNotesAreIgnored)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    // If the second note-on for 60 counted, its single note-off would leave two notes held instead
    // of one.
    engine.render (2000, { { 0, on (60) }, { 0, on (60) }, { 10, on (64) }, { 1500, off (60) } });

    EXPECT_EQ (p.numNotesHeld, 1);
    EXPECT_EQ (p.lastNote, 64);
    // This constructor makes an array with the one element 64, not an array of 64 elements.
    EXPECT_EQ (p.heldNotes, juce::Array<int> (64));
    EXPECT_EQ (p.voiceForNote[64]->state, sounding);

    engine.render (10, { { 0, off (60) }, { 0, off (47) }, { 0, on (95) } });   // not held, out of range
    EXPECT_EQ (p.numNotesHeld, 1);
}

TEST (Engine, RecordingLoopsFromFrame22050AndInterpolatesAcrossTheEnd)
{
    constexpr int length = 30000;
    // Each frame's value is its index over 65536, which a float holds exactly, so an output sample
    // tells which frame was read.
    auto ramp = [] (bool, int) { return fixtures::makeAudio (4, length, [] (int, int i) { return (float) i / 65536.0f; }); };
    Engine engine (ramp);
    auto& p = *engine.processor;
    auto x = [] (int i) { return (double) i / 65536.0; };

    const auto out = engine.render (length + 3, { { 0, on (60) } });
    EXPECT_EQ (out[length - 1], expectedOut (x (length - 1)));
    // One frame past the end plays frame 22050, and two frames later 22052: the loop goes on from
    // there without repeating or skipping a frame.
    EXPECT_EQ (out[length], expectedOut (x (22050)));
    EXPECT_EQ (out[length + 2], expectedOut (x (22052)));

    // Half-way between the last frame and the loop's first (the voice keeps its hold on
    // the recording it plays).
    ASSERT_EQ (p.voices[0].sample, p.store->recordingFor (0, 60, false));
    // Places the voice at 29999.5, half-way between the last frame and the one the loop returns
    // to. The next step, 30000.5, lies 7950 frames further back at 22050.5, and the one after that
    // at 22051.5, the position checked at the end.
    p.voices[0] = { 60, p.voices[0].sample, length - 0.5, sounding, 1.0f, 0.0f, p.voices[0].instrumentGain, false };
    juce::AudioBuffer<float> buffer (2, 2);
    // A new AudioBuffer's samples are undefined, so they are cleared before the voices are
    // rendered into it.
    buffer.clear();
    p.renderVoices (buffer, 0, 2);
    EXPECT_EQ (buffer.getSample (0, 0), expectedOut (0.5 * x (length - 1) + 0.5 * x (22050)));
    EXPECT_EQ (buffer.getSample (0, 1), expectedOut (0.5 * x (22050) + 0.5 * x (22051)));
    EXPECT_DOUBLE_EQ (p.voices[0].position, 22051.5);
}

TEST (Engine, LayerWeightsFollowTheDynamicsLevel)
{
    struct Case { int level; double expected; };
    const double v[] { fixtures::q24 (0.1), fixtures::q24 (0.2), fixtures::q24 (0.3), fixtures::q24 (0.4) };

    // Layers two to four are heard alone at 49, 88 and 127, 39 levels apart. Up to level 10 the
    // first layer rises to half its value, so 5 gives a quarter. Level 30 is 20/39 of the way from
    // 10 to 49, which mixes 20/39 of the second layer with 19/39 of the halved first. Level 100 is
    // 12 above 88, hence 12/39 of the fourth.
    const Case cases[] {
        { 0, 0.0 },
        { 5, v[0] * 0.25 },
        { 10, v[0] * 0.5 },
        { 49, v[1] },
        { 88, v[2] },
        { 127, v[3] },
        { 30, v[1] * (20.0 / 39.0) + v[0] * 0.5 * (19.0 / 39.0) },
        { 100, v[2] * (27.0 / 39.0) + v[3] * (12.0 / 39.0) },
    };

    for (auto& c : cases)
    {
        // A new engine for each level, so no ramp from the level before it reaches the output.
        Engine engine (fixtures::constantLayers);
        engine.holdDynamicsAt (c.level);
        const auto out = engine.render (8, { { 0, on (60) } });
        EXPECT_NEAR (out[7], clarinetGain * c.expected, 1.0e-7) << "level " << c.level;
    }
}

TEST (Engine, DynamicsRampFromSilenceOverSixMilliseconds)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    p.expression = 64;
    // Sets the current level apart from its target, so the ramp starts at zero with the first
    // frame.
    p.dynamics = 0.0f;

    engine.render (512, { { 0, on (60) } });
    EXPECT_FLOAT_EQ (p.dynamicsPerSample[511], 64.0f);
    // Six milliseconds at 44100 are 264.6 frames, so frame 262 is just short of the target and
    // frame 132 is about half-way, near 32.
    EXPECT_LT (p.dynamicsPerSample[262], 64.0f);
    EXPECT_NEAR (p.dynamicsPerSample[132], 32.0f, 0.5f);

    engine.render (512, { { 0, MidiMessage::controllerEvent (1, 11, 0) } });
    EXPECT_EQ (p.expression.load(), 0);
    EXPECT_TRUE (p.expressionUpdated.load());
    // The way down takes as long as the way up, so by frame 300 the level has reached zero.
    EXPECT_FLOAT_EQ (p.dynamicsPerSample[300], 0.0f);
    EXPECT_EQ (p.voices[0].state, sounding); // quiet, still running
}

TEST (Engine, PitchWheelAndOddNotesSetTheReadSpeed)
{
    struct Case { int wheel; int note; float bend; double ratio; };

    // The bend is wheel / 8192 - 1 and spans two semitones each way. Wheel 0 gives -1 and a speed
    // of about 0.891, while the top, 16383, stays just short of +1.
    const Case cases[] {
        { 8192, 60, 0.0f, 1.0 },
        { 0, 60, -1.0f, std::pow (2.0, -2.0 / 12.0) },
        { 16383, 60, (float) (16383 / 8192.0 - 1.0), std::pow (2.0, 2.0 * (16383 / 8192.0 - 1.0) / 12.0) },
        { 8192, 61, 0.0f, 1.0594630943592953 },   // an odd note plays the one below, a semitone up
    };

    for (auto& c : cases)
    {
        Engine engine (fixtures::constantLayers);
        auto& p = *engine.processor;
        // The wheel comes before the note in the same frame, so all 1000 frames are read at the
        // bent speed.
        engine.render (1000, { { 0, MidiMessage::pitchWheel (1, c.wheel) }, { 0, on (c.note) } });

        EXPECT_EQ (p.pitchBend.load(), c.bend);
        EXPECT_EQ (p.voiceForNote[c.note]->sample, p.store->recordingFor (0, c.note, false));
        // The position adds up the speed of every frame, so 1000 frames make small errors visible:
        // note 61 must end near 1059.46, with the recording of note 60.
        EXPECT_NEAR (p.voiceForNote[c.note]->position, 1000.0 * c.ratio, 1.0e-6) << c.wheel << " " << c.note;
    }
}

TEST (Engine, MidiIsDiscardedWhileNothingIsLoaded)
{
    fixtures::TempFolder temp;
    fixtures::Reports reports;
    sonabrix::ArchiveWriter writer;
    fixtures::addInstrumentEntries (writer, sonabrix::makeInstrumentCatalogue()[0],
                                    [] (bool legato, int n) { return fixtures::flacOf (fixtures::constantLayers (legato, n)); });
    juce::String error;
    ASSERT_TRUE (writer.writeTo (temp.file ("Quovintel"), fixtures::testKey, error));

    ClarinetAudioProcessor p (fixtures::environment (temp.file ("Quovintel"), fixtures::testKey, reports));
    // The rate is set so that the silence can only come from the missing instrument; blocks
    // without a rate are silent as well.
    p.setRateAndBufferSizeDetails (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 0);
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    // The note arrived before the load and must not come to life with it, so the next block,
    // without events, has to be silent and hold nothing.
    p.loadInstrument (0);
    midi.clear();
    p.processBlock (buffer, midi);

    EXPECT_EQ (p.numNotesHeld, 0);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

TEST (Engine, WithEveryVoiceBusyANoteIsHeldButNotHeard)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    std::vector<std::pair<int, MidiMessage>> events;

    // Each on and off in the first frame leaves one voice fading out. The remainder keeps the
    // notes in 50 to 89, so 93 below is new.
    for (int i = 0; i < ClarinetAudioProcessor::maxVoices; ++i)
    {
        events.push_back ({ 0, on (50 + i % 40) });
        events.push_back ({ 0, off (50 + i % 40) });
    }

    events.push_back ({ 0, on (93) });
    // Sixteen frames are far fewer than the 2205 of a release, so no voice becomes free within the
    // block.
    engine.render (16, events);

    // If the last note had taken over a voice, that voice would not be fading out. It is still
    // recorded as held and as the last note.
    for (auto& voice : p.voices)
        EXPECT_EQ (voice.state, fadingOut);

    EXPECT_EQ (p.numNotesHeld, 1);
    EXPECT_EQ (p.lastNote, 93);
    EXPECT_TRUE (p.noteIsHeld[93]);
}

TEST (Engine, ShortOrNarrowRecordingsPlaySafely)
{
    // Two layers of 1000 frames: the missing layers are silent and nothing loops.
    auto narrow = [] (bool, int) { return fixtures::makeAudio (2, 1000, [] (int c, int) { return c == 0 ? 0.25f : 0.5f; }); };
    Engine engine (narrow);
    // At level 49 only the second layer is heard, which is the 0.5 channel of this recording.
    engine.holdDynamicsAt (49);
    const auto out = engine.render (1500, { { 0, on (60) } });

    EXPECT_EQ (out[999], expectedOut (0.5));
    // The recording ends long before the loop's start at 22050, so the voice stops after its last
    // frame and becomes idle.
    EXPECT_EQ (out[1000], 0.0f);
    EXPECT_EQ (engine.processor->voices[0].state, idle);

    // Level 127 calls for the fourth layer, which these recordings lack, so the new note is
    // silent.
    engine.holdDynamicsAt (127);
    EXPECT_EQ (engine.render (10, { { 0, off (60) }, { 1, on (62) } })[5], 0.0f);
}

TEST (Engine, BlocksBeforeTheHostGivesARateAreSilent)
{
    fixtures::TempFolder temp;
    fixtures::Reports reports;
    sonabrix::ArchiveWriter writer;
    juce::String error;
    // An archive without entries is enough, since no instrument is loaded here.
    ASSERT_TRUE (writer.writeTo (temp.file ("Quovintel"), fixtures::testKey, error));
    ClarinetAudioProcessor p (fixtures::environment (temp.file ("Quovintel"), fixtures::testKey, reports));

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.applyGain (0.0f);
    // A known sample that isn't zero, so the test fails if processBlock leaves the host's buffer
    // as it came.
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f);
}

//==============================================================================
// Where a host or the window leaves the engine: nothing may sound on afterwards.

namespace
{
    // A voice that is fading still counts as busy: only idle means that nothing more will come
    // from it.
    bool anyVoiceBusy (const ClarinetAudioProcessor& p)
    {
        return std::any_of (std::begin (p.voices), std::end (p.voices), [] (const Voice& v) { return v.state != idle; });
    }

    /** One bypassed block of numFrames frames holding the given events; its loudest frame. */
    float bypassed (ClarinetAudioProcessor& p, int numFrames, const std::vector<std::pair<int, MidiMessage>>& events = {})
    {
        juce::AudioBuffer<float> buffer (2, numFrames);
        juce::MidiBuffer midi;

        for (auto& [frame, message] : events)
            midi.addEvent (message, frame);

        p.processBlockBypassed (buffer, midi);
        // This overload of getMagnitude looks at all channels, so a sound in just one of them
        // shows as well.
        return buffer.getMagnitude (0, numFrames);
    }
}

TEST (Engine, ABypassIsSilentEndsWhatIsHeldAndKeepsTheControllersCurrent)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    p.applyReverberation (-50.0f); // the room's tail must not come back either
    engine.render (2000, { { 0, on (60) } });
    ASSERT_TRUE (anyVoiceBusy (p));

    // Released while bypassed, a note that was started before, and one started during.
    EXPECT_EQ (bypassed (p, 512, { { 10, off (60) }, { 20, on (64) },
                                   { 30, MidiMessage::controllerEvent (1, 11, 90) },
                                   { 40, MidiMessage::pitchWheel (1, 12288) } }), 0.0f);
    // Idle at once, not fading: a release left running would be heard when the bypass ends. Note
    // 64 started inside the block and is gone too.
    EXPECT_FALSE (anyVoiceBusy (p));
    EXPECT_EQ (p.numNotesHeld, 0);
    EXPECT_EQ (p.expression.load(), 90);
    // 12288 / 8192 - 1 is 0.5, so the wheel is followed although nothing is heard.
    EXPECT_FLOAT_EQ (p.pitchBend.load(), 0.5f);

    // A note held across the start of the bypass ends with it as well.
    engine.render (512, { { 0, on (62) } });
    // No events here: the bypassed block ends note 62 by itself, without a note-off.
    EXPECT_EQ (bypassed (p, 512), 0.0f);

    // Once the bypass ends, the reverb's tail and the notes are gone: exact silence.
    for (int b = 0; b < 200; ++b)
        bypassed (p, 512);

    const auto after = engine.render (4096);
    // Compares by absolute value, so a negative peak would be found too.
    EXPECT_EQ (*std::max_element (after.begin(), after.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }), 0.0f);

    // And the next note plays as ever.
    engine.render (16, { { 0, on (60) } });
    EXPECT_TRUE (p.noteIsHeld[60]);
    EXPECT_TRUE (anyVoiceBusy (p));
}

TEST (Engine, ResetAllControllersCentresTheWheelAndRestoresTheExpression)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    engine.render (64, { { 0, MidiMessage::pitchWheel (1, 16383) }, { 1, MidiMessage::controllerEvent (1, 11, 10) } });
    ASSERT_NE (p.pitchBend.load(), 0.0f);
    ASSERT_EQ (p.expression.load(), 10);
    // The expression change above has set the flag, so it is cleared to show that the reset sets
    // it again.
    p.expressionUpdated = false;

    // Sent on channel 3 although the wheel and the expression were moved on channel 1: the channel
    // makes no difference.
    engine.render (64, { { 5, MidiMessage::controllerEvent (3, 121, 0) } });
    EXPECT_EQ (p.pitchBend.load(), 0.0f);
    EXPECT_EQ (p.expression.load(), ClarinetAudioProcessor::defaultExpression);
    EXPECT_TRUE (p.expressionUpdated.load()) << "the knob follows";
}

TEST (Engine, NotesAWithdrawnKeyboardHeldEndInTheNextBlock)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    juce::MidiKeyboardState keyboard;
    // The processor keeps a plain pointer to a keyboard that is local to the test, so it has to be
    // set back to null before the keyboard goes out of scope.
    p.keyboardState = &keyboard;
    keyboard.noteOn (1, 60, 1.0f);
    engine.render (512, { { 0, on (72) } }); // a controller's note sounds beside it
    ASSERT_TRUE (p.noteIsHeld[60]);

    // As a window closes with the key down: withdrawn, then its notes handed over.
    p.keyboardState = nullptr;
    // One bit for each note number; bit 60 is the key that was down.
    juce::BigInteger held;
    held.setBit (60);
    // Only hands the notes over; they end in the block rendered next.
    p.releaseKeyboardNotes (held);

    engine.render (512);
    EXPECT_FALSE (p.noteIsHeld[60]);
    EXPECT_TRUE (p.noteIsHeld[72]) << "only the keyboard's notes end";
    // 4096 frames outlast the 2205 of a release, so both notes have run out.
    engine.render (4096, { { 0, off (72) } });
    EXPECT_FALSE (anyVoiceBusy (p));
}

TEST (Engine, RestoringTheInstrumentThatPlaysCutsNothing)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    engine.render (512, { { 0, on (60) } });
    const auto level = expectedOut (fixtures::q24 (0.4));

    // A preset, a program or a host's state with the same instrument and another amount.
    for (auto xml : { "<Root Reverberation=\"-100.0\" Instrument=\"0\"/>", "<Root Reverberation=\"-100\"/>" })
    {
        auto block = fixtures::stateBlock (xml);
        p.setStateInformation (block.getData(), (int) block.getSize());
        p.setCurrentProgram (0);
        // Called directly so that whatever the two calls above left to be done is finished before
        // the next block.
        p.applyHostRequests();

        EXPECT_TRUE (p.instrumentReady()) << xml;
        EXPECT_TRUE (p.noteIsHeld[60]) << xml;
        const auto out = engine.render (256);
        // The minimum has to equal the full level, so a dip of even one frame fails. At -100 the
        // reverberation leaves the output exactly at the dry level.
        EXPECT_EQ (*std::min_element (out.begin(), out.end()), level) << xml;
    }
}

//==============================================================================
TEST (OutputLimiter, ChangesNothingUnderItsCeilingAndNothingPassesOverIt)
{
    constexpr double rate = 48000.0;
    constexpr auto ceiling = sonabrix::OutputLimiter::ceiling;
    sonabrix::OutputLimiter limiter;
    limiter.prepare (rate);
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    juce::Random random (7);

    // Loud playing just under the ceiling: the very same bits.
    auto quiet = fixtures::makeAudio (2, 4096, [&] (int, int) { return (random.nextFloat() * 2.0f - 1.0f) * ceiling; });
    juce::AudioBuffer<float> copy (quiet);
    limiter.process (quiet, 2);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (quiet.getSample (c, i), copy.getSample (c, i));

    // A value that is not a number in quiet playing never reaches the device either.
    quiet.setSample (1, 1000, std::numeric_limits<float>::quiet_NaN());
    limiter.process (quiet, 2);
    EXPECT_EQ (quiet.getSample (1, 1000), 0.0f);
    EXPECT_EQ (quiet.getSample (0, 1000), copy.getSample (0, 1000)) << "nothing else changes";
    // Starts the next part from a fresh state, so the gain seen there comes from the burst alone.
    limiter.reset();

    // A damaged recording's burst (+15 dB, and values that are not numbers) in the left
    // channel: never over the ceiling in either, the right turned down alike.
    auto loud = fixtures::makeAudio (2, 4096, [] (int c, int i) { return c == 0 ? 5.5f * std::sin (i * 0.05f) : 0.5f; });
    loud.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    // Infinity goes into the other channel, so bad values are tried in both.
    loud.setSample (1, 200, std::numeric_limits<float>::infinity());
    limiter.process (loud, 2);

    EXPECT_LE (loud.getMagnitude (0, 0, 4096), ceiling);
    EXPECT_LE (loud.getMagnitude (1, 0, 4096), ceiling);
    EXPECT_EQ (loud.getSample (0, 100), 0.0f);
    EXPECT_LT (loud.getSample (1, 300), 0.5f) << "one gain for both channels";
    // The gain is still down at the end of the block: it recovers over time, not as soon as a peak
    // has passed.
    EXPECT_LT (limiter.currentGain(), 1.0f);

    // Then it lets go, back to exactly the input once the release has run its course.
    for (int b = 0; b < 120; ++b) // 1.3 s
    {
        auto after = fixtures::makeAudio (2, 512, [] (int, int i) { return 0.3f * std::sin (i * 0.01f); });
        limiter.process (after, 2);
    }

    // Exactly 1, not merely close to it: only then do quiet samples pass with their bits
    // unchanged, as the comparison below requires.
    EXPECT_EQ (limiter.currentGain(), 1.0f);
    auto settled = fixtures::makeAudio (2, 64, [] (int, int i) { return 0.3f * std::sin (i * 0.01f); });
    juce::AudioBuffer<float> settledCopy (settled);
    limiter.process (settled, 2);
    EXPECT_EQ (settled.getSample (0, 63), settledCopy.getSample (0, 63));
}

TEST (Engine, ADecoderThatFallsBehindLeavesSilenceNeverOtherSoundAndPlayingRecovers)
{
    // In real time the voice never waits: past the recording's head, frames the stalled
    // decoder has not written play silent and are counted; once it catches up the voice
    // plays on where it is.
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    p.setNonRealtime (false);
    // The decoder is held first and the decoded recordings dropped after that, so nothing can be
    // filled in again before the note starts.
    p.store->holdStreaming (true);
    p.store->dropUnused();

    const auto head = sonabrix::SampleStore::headFrames;
    const auto level = expectedOut (fixtures::q24 (0.4));
    auto out = engine.render (head + 4096, { { 0, on (60) } }, 256);

    EXPECT_EQ (out[0], level);
    // Frame head - 1 is left out because its neighbour for interpolation is the first frame past
    // the head.
    EXPECT_EQ (out[(size_t) head - 2], level);
    // Maximum and minimum are both zero, so every frame past the head is exactly silent, with no
    // old data on either side of zero.
    EXPECT_EQ (*std::max_element (out.begin() + head, out.end()), 0.0f);
    EXPECT_EQ (*std::min_element (out.begin() + head, out.end()), 0.0f);
    EXPECT_GT (p.streamUnderruns.load(), 0u);
    EXPECT_GE (p.framesNotInMemory.load(), 4000);

    p.store->holdStreaming (false);
    const auto* recording = p.store->recordingFor (0, 60, false);
    // Waits for the whole recording, so the next render doesn't depend on how fast the decoder
    // catches up.
    ASSERT_TRUE (p.store->waitForFrames (*recording, recording->getNumFrames(), 10000));
    out = engine.render (512, {}, 256);
    // The same voice is at full level from the first frame, without a new note-on: the stall
    // neither ended nor faded it.
    EXPECT_EQ (out[0], level);
    EXPECT_EQ (out[511], level);
}
