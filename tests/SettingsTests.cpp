// The player's settings as host parameters: tuning, transposition, bend range, the
// dynamics source and curve, the reverb amount and instrument as parameters, programs,
// the tail, and the MIDI panic controllers.

#include "engine/BoundedXml.h"
#include "tests/support/EngineHarness.h"
#include "tools/soundset/SoundAnalysis.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace analysis = sonabrix::analysis;
using juce::MidiMessage;
using Events = std::vector<std::pair<int, MidiMessage>>;

namespace
{
    // sineLayers makes its recordings at this rate and pitchOf measures at it, so a pitch read
    // from the output can be compared directly with the expected one. One second is 44100 frames,
    // and the half second rendered below is 22050.
    constexpr double rate = 44100.0;

    /** Each note's recording is a sine at the note's own pitch, the four layers at
        rising levels, one second long: pitch is measured before the loop starts. */
    juce::AudioBuffer<float> sineLayers (bool, int number)
    {
        // Number 10 stands for the row's lowest note and each step up is a semitone, so number 12
        // gives lowestNote + 2. The numbering is tied to row 0: with another row's entries the
        // sines would sit at the wrong pitch.
        const auto note = number - 10 + sonabrix::catalogue::rows[0].lowestNote;
        const auto hz = analysis::midiNoteHz (note);

        return fixtures::makeAudio (4, 44100, [=] (int layer, int frame)
        {
            // Layer 0 peaks at 0.1 and layer 3 at 0.4. All four have the same frequency and phase,
            // so whatever mix of layers the dynamics choose changes the level but not the measured
            // pitch.
            return fixtures::q24 (0.1 * (layer + 1) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * frame / rate));
        });
    }

    // The search runs from 60 to 2500 Hz, well around the 233 to 587 Hz that the cases below
    // expect. The caller must keep from + length within the vector, as nothing here checks it.
    double pitchOf (const std::vector<float>& out, int from, int length)
    {
        return analysis::yinPitch (out.data() + from, (size_t) length, rate, 60.0, 2500.0);
    }

    // Takes the value in the parameter's own unit (442 for a tuning in Hz, -2 for a transposition,
    // the index for a choice) and converts it to the 0..1 that JUCE's setter needs. Listeners are
    // notified, as when a host moves the parameter.
    void set (juce::RangedAudioParameter& parameter, float value)
    {
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }

    // Velocity must be above 0, because a MIDI note-on at velocity 0 means a note-off. The cast
    // picks JUCE's 0..127 overload; a float would be read as 0..1.
    MidiMessage on (int note, int velocity = 100) { return MidiMessage::noteOn (1, note, (juce::uint8) velocity); }
    MidiMessage off (int note) { return MidiMessage::noteOff (1, note); }

    // The text sits between 8 leading bytes and one closing byte, hence size - 9: a block of 109
    // bytes yields 100 bytes of XML. The block must hold at least those 9 bytes.
    juce::String textOf (const juce::MemoryBlock& block)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    juce::MemoryBlock stateOf (ClarinetAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** A processor whose archive holds every instrument (tiny silent entries), loading
        in place: for choosing instruments, not for listening. */
    struct AllInstruments
    {
        AllInstruments()
        {
            sonabrix::ArchiveWriter writer;
            // Four channels, one for each dynamic layer, and 64 silent frames. It is encoded once
            // and shared by every entry, which keeps building an archive of all instruments quick.
            const auto tiny = fixtures::flacOf (fixtures::makeAudio (4, 64, [] (int, int) { return 0.0f; }));

            for (auto& info : sonabrix::makeInstrumentCatalogue())
                fixtures::addInstrumentEntries (writer, info, [&] (bool, int) { return tiny; });

            juce::String error;
            // An EXPECT rather than an ASSERT, since gtest's ASSERT macros return from the
            // function and cannot be used in a constructor.
            EXPECT_TRUE (writer.writeTo (temp.file ("Quovintel"), fixtures::testKey, error)) << error;
            processor = std::make_unique<ClarinetAudioProcessor> (fixtures::environment (temp.file ("Quovintel"), fixtures::testKey, reports));
            // With the timer stopped, pending host requests wait until a test calls
            // applyHostRequests itself, so a test can look at the state both before and after.
            processor->stopTimer();
        }

        // Members are destroyed in reverse order, so the processor goes first, while its archive's
        // folder and the reports it was given still exist. Keep the processor last.
        fixtures::TempFolder temp;
        fixtures::Reports reports;
        std::unique_ptr<ClarinetAudioProcessor> processor;
    };
}

TEST (Settings, TuningTranspositionAndBendRangeSoundWhereTheySay)
{
    // The wheel is MIDI's 14-bit value: 8192 is the centre, 0 fully down and 16383 fully up. The
    // written note is the key pressed, before transposition.
    struct Case { float tuning; int transpose; int bendRange; int wheel; int written; double expectedHz; };

    // Expected pitches come from equal temperament at A4 = 440, scaled by the tuning where it
    // differs. In the last row 72 - 2 = 70, which is 466.16 Hz, times 442 / 440 gives 468.28 Hz.
    const Case cases[] {
        { 415.0f, 0, 2, 8192, 69, 415.0 },
        { 440.0f, 0, 2, 8192, 69, 440.0 },
        { 442.0f, 0, 2, 8192, 69, 442.0 },
        { 466.0f, 0, 2, 8192, 69, 466.0 },
        { 440.0f, -2, 2, 8192, 72, analysis::midiNoteHz (70) },  // B-flat clarinet: written C5 is B-flat 4
        { 440.0f, -14, 2, 8192, 72, analysis::midiNoteHz (58) }, // tenor sax: written C5 is B-flat 3
        { 440.0f, 0, 12, 16383, 62, analysis::midiNoteHz (74) }, // a full bend up at range 12
        { 440.0f, 0, 12, 0, 74, analysis::midiNoteHz (62) },     // and down
        { 442.0f, -2, 2, 8192, 72, analysis::midiNoteHz (70) * 442.0 / 440.0 },
    };

    for (const auto& c : cases)
    {
        // A fresh engine for each case, so no note, bend or setting carries over from the case
        // before.
        fixtures::Engine engine (sineLayers);
        auto& p = *engine.processor;
        set (p.parameters.tuning, c.tuning);
        set (p.parameters.transpose, (float) c.transpose);
        set (p.parameters.bendRange, (float) c.bendRange);

        // The wheel comes before the note in the list although both are at frame 0, so the note
        // starts already bent and the measured stretch holds no slide towards the bent pitch.
        const auto out = engine.render (22050, { { 0, MidiMessage::pitchWheel (1, c.wheel) }, { 0, on (c.written) } });
        // Before the loop comes round, even at twice the speed.
        const auto cents = analysis::centsBetween (pitchOf (out, 2205, 6615), c.expectedHz);
        // The measured stretch skips the first 50 ms and ends at frame 8820, so a bend of an
        // octave up has read about 17640 of the recording's 44100 frames. Two cents is tight
        // enough to tell tunings apart: 440 and 442 Hz differ by about 7.9.
        EXPECT_LT (std::abs (cents), 2.0) << "A4 " << c.tuning << " Hz, transpose " << c.transpose << ", range " << c.bendRange
                                          << ", wheel " << c.wheel << ", note " << c.written;
    }
}

TEST (Settings, ATranspositionChangedWhileANoteIsDownStillReleasesIt)
{
    fixtures::Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    set (p.parameters.transpose, -2.0f);
    engine.render (512, { { 0, on (72) } });
    // Key 72 transposed by -2 sounds as 70, and the held notes are recorded under the sounding
    // number, not the key's.
    EXPECT_TRUE (p.noteIsHeld[70]);

    set (p.parameters.transpose, 5.0f);
    // With the new transposition key 72 would map to 77. The release has to find the note this key
    // started, 70; looking up 77 would leave 70 sounding with nothing to stop it.
    engine.render (512, { { 0, off (72) } });
    EXPECT_FALSE (p.noteIsHeld[70]);
    EXPECT_EQ (p.numNotesHeld, 0);

    // Out of the instrument's range, or of MIDI's, after transposing: not played.
    set (p.parameters.transpose, -24.0f);
    // 60 - 24 = 36 lies under the clarinet's lowest note, 50, and 10 - 24 = -14 is no MIDI note at
    // all, so it must not be used as an index into noteIsHeld either.
    engine.render (512, { { 0, on (60) }, { 10, on (10) } });
    EXPECT_EQ (p.numNotesHeld, 0);
}

TEST (Settings, EachDynamicsSourceMovesTheDynamicsAsTheExpressionControllerDoes)
{
    // The reference: a crescendo on CC11 under the default source.
    auto crescendo = [] (std::function<MidiMessage (int)> message)
    {
        // The value 0 precedes the note at the same frame, so the note begins at the bottom of the
        // crescendo whichever kind of message carries it.
        Events events { { 0, message (0) }, { 0, on (64) } };

        // One step every 441 frames, which is 10 ms, so 127 arrives at frame 56007, inside the
        // 60000 rendered.
        for (int v = 1; v <= 127; ++v)
            events.push_back ({ 441 * v, message (v) });

        return events;
    };

    // Every run has its own engine with the same starting dynamics and block size. Only then can
    // two outputs be compared sample for sample, as the tests below do.
    auto renderWith = [] (sonabrix::DynamicsSource source, const Events& events)
    {
        fixtures::Engine engine (fixtures::constantLayers);
        engine.holdDynamicsAt (0);
        set (engine.processor->parameters.dynamicsSource, (float) source);
        return engine.render (60000, events, 256);
    };

    using Source = sonabrix::DynamicsSource;
    const auto reference = renderWith (Source::modulationAndExpression, crescendo ([] (int v) { return MidiMessage::controllerEvent (1, 11, v); }));
    const auto breath = crescendo ([] (int v) { return MidiMessage::controllerEvent (1, 2, v); });
    const auto pressure = crescendo ([] (int v) { return MidiMessage::channelPressureChange (1, v); });

    // Proves that the reference really swells, comparing a stretch where the controller is between
    // about 4 and 13 with one where it is near the top. Without this the equalities below could
    // hold between outputs that all ignore the controller.
    ASSERT_GT (analysis::rms (reference.data() + 55000, 4000), 3.0 * analysis::rms (reference.data() + 2000, 4000));
    // Whole vectors are compared for exact equality: a different scaling, delay or smoothing for
    // one source would show in some sample.
    EXPECT_EQ (renderWith (Source::breath, breath), reference);
    EXPECT_EQ (renderWith (Source::channelPressure, pressure), reference);

    // Under the default source breath and pressure change nothing.
    const auto still = renderWith (Source::modulationAndExpression, { { 0, on (64) } });
    // The same streams that drove the crescendo above must now equal a render with no controller
    // at all, which also shows that the sources are exclusive rather than added up.
    EXPECT_EQ (renderWith (Source::modulationAndExpression, breath), still);
    EXPECT_EQ (renderWith (Source::modulationAndExpression, pressure), still);

    // A note's velocity sets the dynamics for that note as CC11 just before it would;
    // CC11 still moves them afterwards.
    for (int velocity : { 20, 64, 127 })
    {
        const auto byVelocity = renderWith (Source::velocity, { { 0, on (64, velocity) }, { 20000, MidiMessage::controllerEvent (1, 11, 90) } });
        // The note's velocity is 127 here while CC11 sets the dynamics, so the match at velocity
        // 20 also shows that velocity adds nothing of its own under the default source. From frame
        // 20000 both renders move to 90.
        const auto byController = renderWith (Source::modulationAndExpression,
                                              { { 0, MidiMessage::controllerEvent (1, 11, velocity) }, { 0, on (64, 127) },
                                                { 20000, MidiMessage::controllerEvent (1, 11, 90) } });
        EXPECT_EQ (byVelocity, byController) << "velocity " << velocity;
    }
}

TEST (Settings, ResponseCurvesBendTheControllerButKeepItsEnds)
{
    using Curve = sonabrix::DynamicsCurve;
    struct Case { int value; int soft, linear, hard; };

    // The expected numbers fit a square root for soft and a square for hard, on a scale of 127:
    // for 32, 127 x sqrt (32 / 127) = 63.7 gives 64, and 127 x (32 / 127)^2 = 8.06 gives 8. The
    // first and last cases hold both ends in place.
    for (auto c : { Case { 0, 0, 0, 0 }, Case { 32, 64, 32, 8 }, Case { 64, 90, 64, 32 }, Case { 127, 127, 127, 127 } })
    {
        EXPECT_EQ (sonabrix::shapeDynamics (c.value, Curve::soft), c.soft) << c.value;
        EXPECT_EQ (sonabrix::shapeDynamics (c.value, Curve::linear), c.linear) << c.value;
        EXPECT_EQ (sonabrix::shapeDynamics (c.value, Curve::hard), c.hard) << c.value;
    }

    // Raising the controller must not lower the dynamics. Equal neighbours are allowed, because
    // rounding to whole numbers flattens the slow end of a curve.
    for (int v = 1; v < 128; ++v)
    {
        EXPECT_GE (sonabrix::shapeDynamics (v, Curve::soft), sonabrix::shapeDynamics (v - 1, Curve::soft));
        EXPECT_GE (sonabrix::shapeDynamics (v, Curve::hard), sonabrix::shapeDynamics (v - 1, Curve::hard));
    }

    fixtures::Engine engine (fixtures::constantLayers);
    set (engine.processor->parameters.dynamicsCurve, (float) Curve::hard);
    engine.render (256, { { 0, MidiMessage::controllerEvent (1, 1, 64) } });
    // The stored expression is the shaped value, 32 for a controller at 64, so the curve is
    // applied as the controller comes in. CC1 counts here because the default source takes
    // modulation as well as expression.
    EXPECT_EQ (engine.processor->expression.load(), 32);
}

TEST (Settings, PanicControllersEndEveryNoteWithAShortFade)
{
    // 120 is MIDI's all sound off and 123 its all notes off. The notes below are on channel 1, so
    // the run with channel 16 shows that a panic sent on another channel ends them too.
    for (int controller : { 120, 123 })
        for (int channel : { 1, 16 })
        {
            fixtures::Engine engine (fixtures::constantLayers);
            auto& p = *engine.processor;

            // A legato line: the second note crossfades in while the first is held.
            const Events events { { 0, on (60) }, { 4000, on (62) }, { 8000, MidiMessage::controllerEvent (channel, controller, 0) } };
            const auto out = engine.render (16000, events, 256);

            // The line must be sounding just before the panic, or the checks for silence and for a
            // smooth fade would pass on an empty output.
            ASSERT_GT (std::abs (out[7990]), 0.1f);
            float largestStep = 0.0f;

            // 2646 frames are 60 ms. The first difference is between frames 7999 and 8000, so a
            // jump at the very frame of the panic is counted.
            for (int i = 8000; i < 8000 + 2646; ++i)
                largestStep = std::max (largestStep, std::abs (out[(size_t) i] - out[(size_t) i - 1]));

            for (int i = 8000 + 2646; i < 16000; ++i) // silent within 60 ms
                ASSERT_EQ (out[(size_t) i], 0.0f) << "controller " << controller << " at frame " << i;

            // Cutting a level above 0.1 straight to zero would make a step at least fifty times
            // this limit, while a fade spread over many frames stays far below it.
            EXPECT_LT (largestStep, 0.002f) << "a click: controller " << controller;
            EXPECT_EQ (p.numNotesHeld, 0);
            EXPECT_TRUE (p.heldNotes.isEmpty());

            // The released keys' own note-offs afterwards change nothing, and the next
            // note plays as a fresh one.
            engine.render (512, { { 0, off (60) }, { 1, off (62) }, { 2, on (64) } });
            // The two late note-offs must not be subtracted from a count that the panic already
            // set to 0: that would give -2 + 1 = -1 here instead of 1.
            EXPECT_EQ (p.numNotesHeld, 1);
        }
}

//==============================================================================
namespace
{
    struct SettingsState : ::testing::Test
    {
        AllInstruments instruments;
        // The references bind to the processor that instruments has built, so they must stay
        // declared after it.
        ClarinetAudioProcessor& p = *instruments.processor;
        sonabrix::PlayerParameters& settings = p.parameters;

        // The attributes go into a Root element as written, so a test can supply damaged or
        // missing ones. The block then passes through setStateInformation, the call a host makes
        // when it restores a session.
        void restore (const juce::String& attributes)
        {
            const auto block = fixtures::stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Root " + attributes + "/>");
            p.setStateInformation (block.getData(), (int) block.getSize());
        }

        // A snapshot of the five settings, with the two choices as indexes. Equality is exact, for
        // the tuning too, so a restored value must land on the expected float itself.
        struct Values
        {
            float tuning; int transpose, bendRange, source, curve;
            bool operator== (const Values& o) const
            {
                return tuning == o.tuning && transpose == o.transpose && bendRange == o.bendRange && source == o.source && curve == o.curve;
            }
        };

        Values values() const
        {
            return { settings.tuning.get(), settings.transpose.get(), settings.bendRange.get(), settings.dynamicsSource.getIndex(),
                     settings.dynamicsCurve.getIndex() };
        }

        // The last two are indexes: source 0 is modulation and expression, and curve 1 is linear,
        // between soft at 0 and hard at 2.
        static constexpr Values defaults { 440.0f, 0, 2, 0, 1 };
    };
}

TEST_F (SettingsState, DefaultsSaveTheTwoAttributeBlockAndEachSettingAddsItsOwn)
{
    // A setting at its default is not written, so an untouched processor saves only the reverb and
    // the instrument. The whole text is compared, which fixes the spacing and the number format as
    // well.
    EXPECT_EQ (textOf (stateOf (p)), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Root Reverberation=\"-50.0\" Instrument=\"0\"/>");

    struct Case { std::function<void()> change; const char* attribute; };
    const Case cases[] {
        { [&] { set (settings.tuning, 442.0f); }, "Tuning=\"442.0\"" },
        { [&] { set (settings.transpose, -14.0f); }, "Transpose=\"-14\"" },
        { [&] { set (settings.bendRange, 12.0f); }, "BendRange=\"12\"" },
        { [&] { set (settings.dynamicsSource, 1.0f); }, "DynamicsSource=\"breath\"" },
        { [&] { set (settings.dynamicsCurve, 0.0f); }, "DynamicsCurve=\"soft\"" },
    };

    // Grows by one attribute per case, always at the end, so the cases must stand in the order in
    // which the processor writes the attributes.
    juce::String expected = "<Root Reverberation=\"-50.0\" Instrument=\"0\"";

    for (const auto& c : cases)
    {
        // Changes add up: by the third case the tuning, transposition and bend range are all away
        // from their defaults and all three attributes are expected.
        c.change();
        expected << " " << c.attribute;
        EXPECT_EQ (textOf (stateOf (p)), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + expected + "/>");
    }
}

TEST_F (SettingsState, EverySettingRoundTripsAndResavesByteForByte)
{
    // The first two rows reach both ends of the tuning and bend ranges, and the transposition
    // reaches 24 and -24. The defaults come last, after other values, so the settings must also
    // find their way back.
    const Values chosen[] { { 415.0f, -2, 1, 3, 0 }, { 466.0f, 24, 12, 2, 2 }, { 442.5f, -24, 7, 1, 1 }, defaults };

    for (const auto& v : chosen)
    {
        set (settings.tuning, v.tuning);
        set (settings.transpose, (float) v.transpose);
        set (settings.bendRange, (float) v.bendRange);
        set (settings.dynamicsSource, (float) v.source);
        set (settings.dynamicsCurve, (float) v.curve);
        const auto saved = stateOf (p);

        // A second, untouched processor: what it holds afterwards can only have come from the
        // block.
        AllInstruments other;
        other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
        // Saving again must give the same bytes, so repeated loading and saving cannot make a
        // value creep. This is stricter than the small tolerance on the tuning below.
        EXPECT_TRUE (fixtures::sameBlock (stateOf (*other.processor), saved)) << textOf (saved) << "\n" << textOf (stateOf (*other.processor));
        EXPECT_NEAR (other.processor->parameters.tuning.get(), v.tuning, 0.001f);
        EXPECT_EQ (other.processor->parameters.transpose.get(), v.transpose);
        EXPECT_EQ (other.processor->parameters.bendRange.get(), v.bendRange);
        EXPECT_EQ (other.processor->parameters.dynamicsSource.getIndex(), v.source);
        EXPECT_EQ (other.processor->parameters.dynamicsCurve.getIndex(), v.curve);
    }
}

TEST_F (SettingsState, EarlierBlocksRestoreTheDefaultsAndDamagedAttributesNeverSpreadHarm)
{
    struct Case { const char* attributes; Values expected; };
    // A readable number is clamped and then rounded if the setting is whole: 4.6 gives 5, and
    // 1e300 gives 12. Text that is not one finite number gives the default: 1e999 overflows a
    // double, and 3x has a letter after the digit. A single comma counts as a decimal point, but
    // several separators make the text unreadable.
    const Case cases[] {
        { "", defaults },                                                        // a block from an earlier build
        { "Tuning=\"1000\" Transpose=\"-99\" BendRange=\"0\"", { 466.0f, -24, 1, 0, 1 } },  // clamped
        { "Tuning=\"1\" Transpose=\"99\" BendRange=\"99\"", { 415.0f, 24, 12, 0, 1 } },
        { "Tuning=\"abc\" Transpose=\"3x\" BendRange=\"\"", defaults },            // unreadable: defaults
        { "Tuning=\"nan\" Transpose=\"inf\" BendRange=\"1e999\"", defaults },
        { "Transpose=\" 3 \" BendRange=\"4.6\"", { 440.0f, 3, 5, 0, 1 } },
        { "DynamicsSource=\"velocity\" DynamicsCurve=\"hard\"", { 440.0f, 0, 2, 3, 2 } },
        { "DynamicsSource=\"2\" DynamicsCurve=\"HARD\"", defaults },               // words only, as written
        { "Future=\"yes\" Tuning=\"442\"", { 442.0f, 0, 2, 0, 1 } },             // unknown attributes are ignored
        { "Tuning=\"1e300\" Transpose=\"-1e300\" BendRange=\"1e300\"", { 466.0f, -24, 12, 0, 1 } },
        { "Tuning=\" +441.5\" Transpose=\"+3\"", { 441.5f, 3, 2, 0, 1 } },
        { "Tuning=\"442,5\"", { 442.5f, 0, 2, 0, 1 } },   // as earlier builds wrote it in a decimal-comma host
        { "Tuning=\"1,442.5\" Transpose=\"-2,0,0\" BendRange=\"0x4\"", defaults },
    };

    for (const auto& c : cases)
    {
        // Non-default values first, so a default that is not restored would show.
        set (settings.tuning, 430.0f);
        set (settings.transpose, 7.0f);
        set (settings.dynamicsSource, 2.0f);

        // The reverb and instrument stand ahead of the attributes under test. The checks after the
        // restore show that a damaged setting neither stops them from loading nor changes them.
        restore (juce::String ("Reverberation=\"12.5\" Instrument=\"3\" ") + c.attributes);
        const auto got = values();
        EXPECT_TRUE (got == c.expected) << c.attributes << ": " << got.tuning << " " << got.transpose << " " << got.bendRange
                                        << " " << got.source << " " << got.curve;
        EXPECT_EQ (p.reverberation.load(), 12.5f) << c.attributes;
        EXPECT_EQ (p.currentInstrument.load(), 3) << c.attributes;
    }

    // What was clamped is saved clamped.
    restore ("Tuning=\"1000\" Transpose=\"-99\" BendRange=\"0\"");
    // The text ends right after BendRange, so the source and curve, still at their defaults, are
    // left out even though other settings had to be clamped.
    EXPECT_TRUE (textOf (stateOf (p)).endsWith ("Tuning=\"466.0\" Transpose=\"-24\" BendRange=\"1\"/>")) << textOf (stateOf (p));
}

TEST_F (SettingsState, NumbersMeanTheSameUnderAHostsDecimalCommaLocale)
{
    // Declared outside the inner scope because the block is saved under the comma locale and read
    // again after that locale has gone.
    juce::MemoryBlock saved;

    {
        const fixtures::CommaDecimalLocale comma;

        if (! comma.installed)
            GTEST_SKIP() << fixtures::CommaDecimalLocale::name << " is not installed";

        // The C library and the C++ streams keep separate locales. Both must really use a comma,
        // or number code relying on either one would pass without having been tested.
        ASSERT_EQ (*std::localeconv()->decimal_point, ',');
        ASSERT_EQ (std::use_facet<std::numpunct<char>> (std::locale()).decimal_point(), ',');

        restore ("Tuning=\"442.5\" Transpose=\"-2\"");
        EXPECT_EQ (settings.tuning.get(), 442.5f);
        EXPECT_EQ (settings.transpose.get(), -2);
        EXPECT_EQ (settings.tuning.getCurrentValueAsText(), "442.5 Hz");

        // Two decimals, so the saved text also shows that the tuning is not cut to the single
        // decimal seen in values such as 442.0.
        set (settings.tuning, 441.25f);
        saved = stateOf (p);
    }

    // The space before Tuning ties the match to the start of an attribute, and the dots show that
    // the writing ignored the locale.
    EXPECT_TRUE (textOf (saved).contains (" Tuning=\"441.25\" Transpose=\"-2\"")) << textOf (saved);

    AllInstruments other;
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (other.processor->parameters.tuning.get(), 441.25f, 0.001f);
    EXPECT_EQ (other.processor->parameters.transpose.get(), -2);
}

//==============================================================================
TEST (HostParameters, AreTheSettingsWithFixedIdsAndDefaults)
{
    AllInstruments instruments;
    const auto& list = instruments.processor->getParameters();

    struct Expected { const char* id; const char* name; float defaultValue; };
    // The order, IDs and defaults are all fixed. Hosts store automation and sessions against them,
    // so a renamed ID or a parameter inserted in the middle would detach what users have saved.
    const Expected expected[] { { "reverb", "Reverb", -50.0f }, { "instrument", "Instrument", 0.0f }, { "tuning", "Tuning", 440.0f },
                                { "transpose", "Transpose", 0.0f }, { "bendRange", "Bend range", 2.0f },
                                { "dynamicsSource", "Dynamics source", 0.0f }, { "dynamicsCurve", "Dynamics curve", 1.0f },
                                { "temperament", "Temperament", 0.0f }, { "temperamentKey", "Temperament key", 0.0f },
                                { "vibrato", "Vibrato", 0.0f }, { "vibratoRate", "Vibrato rate", 5.5f },
                                { "vibratoOnset", "Vibrato onset", 250.0f }, { "vibratoControl", "Vibrato control", 0.0f },
                                { "vibratoController", "Vibrato controller", 21.0f }, { "mpe", "MPE", 3.0f } };

    // Must stop the test on a mismatch, as the loop indexes expected by the position in the
    // processor's own list.
    ASSERT_EQ (list.size(), (int) std::size (expected));

    for (int i = 0; i < list.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[i].id);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        // JUCE keeps defaults and values as 0..1, so both are converted back to the parameter's
        // unit first. A new processor must also be standing at its defaults, which the next check
        // covers.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected[i].defaultValue) << expected[i].id;
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), expected[i].defaultValue) << expected[i].id;
    }

    // The position in this list is the instrument number used by states and programs: Flute is 3.
    // New names can only go at the end without changing what saved numbers mean.
    EXPECT_EQ (instruments.processor->parameters.instrument.choices,
               juce::StringArray ({ "Clarinet", "Tenor Sax", "Trumpet", "Flute", "Viola" }));
}

TEST (HostParameters, AHostsInstrumentProgramsAndProgramChangesSwitchAtOnce)
{
    AllInstruments instruments;
    auto& p = *instruments.processor;

    // Hosts set the parameter on any thread: the switch is at once, nothing waits.
    set (p.parameters.instrument, 2.0f);
    EXPECT_EQ (p.currentInstrument.load(), 2);
    EXPECT_EQ (p.getCurrentProgram(), 2);
    // The instrument number changes at once, but its recordings are prepared separately. Waiting
    // here makes the readiness check below independent of how fast that goes.
    ASSERT_TRUE (p.store->waitUntilPrepared (2));
    p.applyHostRequests();
    EXPECT_TRUE (p.instrumentReady());
    EXPECT_TRUE (p.instrumentChanged.load());

    // One program per instrument, named after it.
    ASSERT_EQ (p.getNumPrograms(), 5);
    EXPECT_EQ (p.getProgramName (3), "Flute");
    // With five instruments the programs are 0 to 4, so 5 is the first number past the end and
    // gives an empty name.
    EXPECT_EQ (p.getProgramName (5), juce::String());
    p.setCurrentProgram (3);
    EXPECT_EQ (p.currentInstrument.load(), 3);
    EXPECT_EQ (p.parameters.instrument.getIndex(), 3) << "a host reading back at once sees the program's instrument";
    EXPECT_EQ (p.getCurrentProgram(), 3);

    // A restored state too: the host copies the parameters as soon as the call returns.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    // Moves away from the saved instrument first, so that finding 3 afterwards proves the restore
    // and not a leftover value.
    set (p.parameters.instrument, 0.0f);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (p.parameters.instrument.getIndex(), 3) << "the restored instrument, before any timer ran";

    // The processor's own choice (a click) moves the parameter at once, as one gesture.
    struct Gestures final : juce::AudioProcessorListener
    {
        int begun = 0, ended = 0, changes = 0, programs = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programs += details.programChanged ? 1 : 0; }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    } gestures;
    // Added only now, so the counts below start with the switch to instrument 4 and leave out the
    // earlier ones.
    p.addListener (&gestures);
    p.loadInstrument (4);
    EXPECT_EQ (p.parameters.instrument.getIndex(), 4);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    // A program change in a block switches at once; the parameter follows on the
    // message thread, as one more gesture.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    p.setRateAndBufferSizeDetails (44100.0, 64);
    // Channel 5, and program 1 counting from zero, which is the tenor sax. The notes' usual
    // channel is 1, so the program change is taken from another channel too.
    midi.addEvent (juce::MidiMessage::programChange (5, 1), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.currentInstrument.load(), 1);
    p.applyHostRequests();
    EXPECT_EQ (p.parameters.instrument.getIndex(), 1);
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 2);

    // A host choosing a program on the audio thread: the switch is at once, and the
    // parameter (which would call the host's listeners there) follows from the timer.
    p.setCurrentProgram (2);
    EXPECT_EQ (p.currentInstrument.load(), 2);
    // setCurrentProgram (3) moved the parameter at once earlier. Since then this thread has run
    // processBlock, and the same call now leaves the parameter at 1 until applyHostRequests.
    EXPECT_EQ (p.parameters.instrument.getIndex(), 1);
    p.applyHostRequests();
    EXPECT_EQ (p.parameters.instrument.getIndex(), 2);

    // Hosts that show programs were told of each switch.
    EXPECT_EQ (gestures.programs, 3);
    // The listener is a local destroyed before the processor, so it must be taken off the list
    // first or the processor would keep a dangling pointer.
    p.removeListener (&gestures);
}

TEST (HostParameters, TheReverbFollowsItsParameterAndGlidesDuringPlayback)
{
    // Plays the same note in a new engine each time and applies the change between two renders.
    // Frame 0 of the result is therefore the first frame after the change, and the three results
    // differ only in how the reverb was set.
    auto renderAround = [] (std::function<void (ClarinetAudioProcessor&)> change)
    {
        fixtures::Engine engine (fixtures::constantLayers);
        engine.render (4096, { { 0, on (60) } });
        change (*engine.processor);
        return engine.render (4096);
    };

    const auto unchanged = renderAround ([] (ClarinetAudioProcessor&) {});
    const auto jumped = renderAround ([] (ClarinetAudioProcessor& p) { p.applyReverberation (50.0f); });
    const auto glided = renderAround ([] (ClarinetAudioProcessor& p) { set (p.parameters.reverb, 50.0f); });

    // A value set by the processor applies at once; a host's value starts where the
    // amount was, is still on its way a few milliseconds later, and arrives within the
    // glide (20 ms for the whole range).
    ASSERT_NE (jumped[0], unchanged[0]);
    // Equal to the untouched render at frame 0: the host's change has not yet altered the amount,
    // so the output has no step there.
    EXPECT_EQ (glided[0], unchanged[0]);
    EXPECT_NE (glided[200], jumped[200]);
    // Frame 2048 is about 46 ms after the change, well past the longest glide of 20 ms, or 882
    // frames. The absolute part of the tolerance covers samples close to zero, where a relative
    // one would be too strict.
    EXPECT_NEAR (glided[2048], jumped[2048], 1.0e-5f * std::abs (jumped[2048]) + 1.0e-6f);
}

TEST (HostParameters, TheTailIsTheRoomsUnlessFullyDry)
{
    fixtures::Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;

    p.applyReverberation (-50.0f);
    // The loose bounds catch an impulse length that is zero or absurd, which the equality with
    // impulseSeconds alone would let through.
    EXPECT_GT (p.getTailLengthSeconds(), 1.0);
    EXPECT_LT (p.getTailLengthSeconds(), 10.0);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), p.impulseSeconds);

    // At -100 no reverb is heard, so the tail must be exactly 0: a host uses it to decide how long
    // to keep rendering after the last note.
    p.applyReverberation (-100.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}
