// Temperaments, Scala scales and mappings, and what each key plays under them.

#include "engine/expression/Vibrato.h"
#include "engine/tuning/KeyboardTuning.h"
#include "tests/support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using sonabrix::KeyboardTuning;
using sonabrix::Temperament;

namespace
{
    /** Where key k sounds against equal temperament, in cents, as the tables say. */
    double centsOf (const KeyboardTuning& tuning, int key)
    {
        // The ratio holds the fine offset from the recording that is played, and the second term
        // adds whole semitones when that recording belongs to another key. The result means
        // something only where soundingNote gives a real note, not -1 for a key left out.
        return 1200.0 * std::log2 (tuning.ratio (key)) + 100.0 * (tuning.soundingNote (key) - key);
    }

    // Builds a Scala file as text: a "!" comment, the description, the note count, another
    // comment, then one line per note. For 19 steps that is 18 lines in cents and the closing 2/1,
    // which makes the 19 notes the count promises.
    juce::String equalScale (int steps)
    {
        juce::String text = "! " + juce::String (steps) + "-tone equal temperament\n" + juce::String (steps) + "-EDO\n " + juce::String (steps) + "\n!\n";

        // Starts at 1 because the format leaves its first note, 1/1, unwritten. The fixed five
        // decimals guarantee a decimal point, which is what marks a line as cents rather than a
        // ratio; step 1 of 24 becomes 50.00000.
        for (int k = 1; k < steps; ++k)
            text << " " << juce::String (1200.0 * k / steps, 5) << "\n";

        return text + " 2/1\n";
    }
}

// Checks each temperament twice: first its bare pattern above C, then the finished key tables in
// all twelve keys and at two tunings. Half a cent of tolerance covers the rounding of the
// published figures.
TEST (Tuning, HistoricalTemperamentsMatchTheirPublishedTablesInEveryKeyWithA4AtTheTuning)
{
    // Cents above C of C, C#, D ... B, as the literature gives them (key of C).
    struct Table { Temperament temperament; double cents[12]; };
    const Table tables[] {
        { Temperament::equal, { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100 } },
        { Temperament::quarterCommaMeantone, { 0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89 } },
        { Temperament::werckmeisterIII, { 0, 90.22, 192.18, 294.13, 390.22, 498.04, 588.27, 696.09, 792.18, 888.27, 996.09, 1092.18 } },
        { Temperament::kirnbergerIII, { 0, 90.22, 193.16, 294.13, 386.31, 498.04, 590.22, 696.58, 792.18, 889.74, 996.09, 1088.27 } },
        { Temperament::vallotti, { 0, 94.13, 196.09, 298.04, 392.18, 501.96, 592.18, 698.04, 796.09, 894.13, 1000.0, 1090.22 } },
        { Temperament::just, { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 590.22, 701.96, 813.69, 884.36, 1017.60, 1088.27 } },
    };

    for (const auto& table : tables)
    {
        const auto pattern = sonabrix::temperamentPattern (table.temperament);
        // The enum value serves as the index, so the order of temperamentNames must follow the
        // order of Temperament.
        const auto name = sonabrix::temperamentNames()[(int) table.temperament];

        for (int p = 0; p < 12; ++p)
            EXPECT_NEAR (pattern[(size_t) p], table.cents[p], 0.5) << name << ", pitch class " << p;

        for (int key = 0; key < 12; ++key)
        {
            // The expected cents below don't depend on hertz: the tables hold only the deviation
            // from the tuning, so 440 and 415 must give the same values.
            for (const auto hertz : { 440.0, 415.0 })
            {
                KeyboardTuning tuning;
                tuning.update (table.temperament, key, hertz / 440.0);

                // Every key sounds at its table pitch over the key's tonic, A4 at the tuning.
                for (int k = 0; k < 128; ++k)
                {
                    // The second +12 and remainder are needed because C++ keeps the sign: key 0 in
                    // key 7 gives -7, which becomes degree 5.
                    const auto degree = ((k - key) % 12 + 12) % 12;
                    const auto aDegree = (9 - key + 12) % 12;
                    // Takes the degree's deviation from equal temperament and subtracts A's, which
                    // pins A4 to the tuning. Quarter-comma meantone in C puts middle C at 0 -
                    // (889.74 - 900) = 10.26 cents sharp.
                    const auto expected = (table.cents[degree] - 100.0 * degree) - (table.cents[aDegree] - 100.0 * aDegree);
                    EXPECT_NEAR (centsOf (tuning, k), expected, 0.5) << name << " in key " << key << " at " << hertz << " Hz, key " << k;
                    // No table here moves a key by as much as 50 cents once A is pinned, the
                    // widest being about 37.6 in meantone, so each key keeps its own recording.
                    EXPECT_EQ (tuning.soundingNote (k), k) << name;
                }

                // Compared exactly, since A's deviation is subtracted from itself and no rounding
                // may be left behind.
                EXPECT_EQ (tuning.ratio (69), 1.0) << name << " in key " << key;
            }
        }
    }
}

TEST (Tuning, EqualTemperamentLeavesEveryKeyExactlyAsItWas)
{
    KeyboardTuning tuning;
    // An unequal temperament goes in first, so that anything the second update failed to overwrite
    // would show up below.
    tuning.update (Temperament::werckmeisterIII, 2, 1.0);
    tuning.update (Temperament::equal, 2, 1.0);

    for (int k = 0; k < 128; ++k)
    {
        EXPECT_EQ (tuning.soundingNote (k), k);
        EXPECT_EQ (tuning.ratio (k), 1.0);
    }
}

// One object takes three scales in turn, each loaded with setScala and then applied with update
// before its tables are read, so leftovers from the scale before would also be caught.
TEST (Tuning, ScalaScalesPlayAtTheirPitchesWithOrWithoutAMapping)
{
    KeyboardTuning tuning;

    // 19 equal steps: key 60 is degree 0, A4 (69) stays at the tuning, 19 keys make an octave.
    ASSERT_EQ (tuning.setScala (equalScale (19), {}, "19-edo.scl"), "");
    tuning.update (Temperament::scala, 0, 1.0);

    // Each key is 1200/19 = 63.158 cents from the next, while centsOf measures against 100 per
    // key, so key 70 is expected at -36.842.
    for (int k = 30; k < 100; ++k)
        EXPECT_NEAR (centsOf (tuning, k), 1200.0 * (k - 69) / 19.0 - 100.0 * (k - 69), 1.0e-4) << k; // the file has five decimals

    // Nineteen keys up sound 1200 cents higher where equal temperament would have risen 1900, so
    // the deviation falls by 700.
    EXPECT_NEAR (centsOf (tuning, 60 + 19) - centsOf (tuning, 60), 1200.0 - 1900.0, 1.0e-6); // an octave
    EXPECT_EQ (tuning.soundingNote (79), tuning.soundingNote (60) + 12); // an octave up: the octave's recording
    EXPECT_EQ (tuning.ratio (69), 1.0);

    // Quarter tones: every other key half-way between the notes, played from the nearer one.
    ASSERT_EQ (tuning.setScala (equalScale (24), {}, "24-edo.scl"), "");
    tuning.update (Temperament::scala, 0, 1.0);
    // Adding back the 100 cents that equal temperament gives key 70 over key 69 turns the
    // deviation into the distance from A4, a quarter tone.
    EXPECT_NEAR (centsOf (tuning, 70) + 100.0 * (70 - 69), 50.0, 1.0e-6);
    // Half-way between two notes either neighbour is equally near, so the check limits the size of
    // the shift and leaves its direction open. The tiny margin absorbs rounding.
    EXPECT_LE (std::abs (1200.0 * std::log2 (tuning.ratio (70))), 50.0 + 1.0e-9);

    // A mapping with its own reference: a 12-note scale, C4 (60) at 256 Hz, key 61 left out.
    const auto mapping = "! C at 256 Hz\n12\n0\n127\n60\n60\n256.0\n12\n0\nx\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
    // The mapping's fields are its size, first and last key, middle key, reference key, reference
    // frequency and the degree of the octave, then one degree per key. The x in second place
    // leaves out the key after middle C.
    ASSERT_EQ (tuning.setScala (equalScale (12), mapping, "c256.scl"), "");
    tuning.update (Temperament::scala, 0, 1.0);
    EXPECT_EQ (tuning.soundingNote (61), -1);
    // 261.6255653 Hz is middle C in equal temperament with A4 at 440, so the key must read about
    // 37.6 cents flat.
    EXPECT_NEAR (centsOf (tuning, 60), 1200.0 * std::log2 (256.0 / 261.6255653), 1.0e-3);

    // Its reference holds whatever the tuning: the voices' tuning ratio is taken back out.
    tuning.update (Temperament::scala, 0, 415.0 / 440.0);
    // The lower tuning takes off about 101.3 cents, so the table has to read about +63.6 for the
    // key to end up at the same -37.6.
    EXPECT_NEAR (centsOf (tuning, 60) + 1200.0 * std::log2 (415.0 / 440.0), 1200.0 * std::log2 (256.0 / 261.6255653), 1.0e-3);
}

// Runs one broken input after another against a tuning that already holds a good scale. setScala
// reports through its returned text, where an empty string means the scale was accepted.
TEST (Tuning, DamagedOrHostileScalaFilesAreRefusedWithTheirLineAndChangeNothing)
{
    // The last field is a fragment the message must contain, not the whole message, so the wording
    // around it can change.
    struct Case { const char* what; juce::String scale, mapping; const char* says; };
    // Inputs are otherwise well formed where that matters: the oversized one is 40,000 characters
    // of comments before a valid scale, so its size is the sole reason to refuse it. Line numbers
    // count from 1 within the text at fault, scale or mapping.
    const Case cases[] {
        { "empty", "", {}, "empty" },
        { "no count", "a scale\n", {}, "number of notes" },
        { "a count of 0", "a scale\n0\n", {}, "line 2" },
        { "a count too large", "a scale\n5000\n", {}, "line 2" },
        { "fewer notes than said", "a scale\n3\n100.0\n2/1\n", {}, "ends after 2" },
        { "a word for a note", "a scale\n2\nabc\n2/1\n", {}, "line 3" },
        { "a negative ratio", "a scale\n1\n-3/2\n", {}, "line 3" },
        { "a zero denominator", "a scale\n1\n3/0\n", {}, "line 3" },
        { "infinite cents", "a scale\n1\n1e999.\n", {}, "line 3" },
        { "not a number", "a scale\n1\nnan.0\n", {}, "line 3" },
        { "a period at 0 cents", "a scale\n1\n0.0\n", {}, "period" },
        { "too large", juce::String::repeatedString ("! comment\n", 4000) + "a\n1\n2/1\n", {}, "larger" },
        { "bytes that are not UTF-8", juce::String (juce::CharPointer_UTF8 ("ju\xfd\xfd\xfd\n 1\n 2/1\n")), {}, "not text" },
        { "a mapping without fields", equalScale (12), "5\n", "first note" },
        { "a mapping's note beyond MIDI", equalScale (12), "0\n0\n200\n60\n69\n440.0\n0\n", "line 3" },
        { "a frequency of 0", equalScale (12), "0\n0\n127\n60\n69\n0\n0\n", "reference frequency" },
        { "a degree beyond the scale", equalScale (12), "1\n0\n127\n60\n60\n440.0\n0\n40\n", "degree 40" },
        { "its reference left out", equalScale (12), "1\n0\n127\n60\n69\n440.0\n0\nx\n", "reference note" },
        { "fewer keys than said", equalScale (12), "3\n0\n127\n60\n60\n440.0\n0\n0\n", "ends after 1" },
    };

    KeyboardTuning tuning;
    ASSERT_EQ (tuning.setScala (equalScale (19), {}, "kept.scl"), "");

    for (const auto& c : cases)
    {
        const auto error = tuning.setScala (c.scale, c.mapping, "bad.scl");
        EXPECT_TRUE (error.contains (c.says)) << c.what << ": " << error;
        // Keeps messages short whatever the file contains, so a long or damaged line can't be
        // echoed back in full.
        EXPECT_LT (error.length(), 200) << c.what;
        EXPECT_EQ (tuning.scalaFile().name, "kept.scl") << c.what; // nothing changed
    }
}

TEST (Tuning, TheProcessorPlaysATemperamentAndKeepsAScalaScaleInItsState)
{
    // A key a quarter tone up (24 steps to the octave) sounds its recording 50 cents
    // below the next note's, counted in zero crossings over a second.
    const auto sine = [] (bool, int number)
    {
        // Each number gets its own frequency, 0.05 * (number + 3) radians per sample, so the count
        // of crossings also reveals a wrong choice of recording.
        return fixtures::makeAudio (4, 60000, [=] (int, int i) { return (float) (0.2 * std::sin (0.05 * (number + 3) * i)); });
    };

    const auto crossings = [&] (bool quarterTones)
    {
        fixtures::Engine engine (sine, 44100.0, 512);
        auto& p = *engine.processor;
        p.applyReverberation (-100.0f);
        p.random.setSeed (3); // the same drift in both

        if (quarterTones)
        {
            EXPECT_EQ (p.keyboardTuning.setScala (equalScale (24), {}, "24-edo.scl"), "");
            // setValueNotifyingHost expects a value from 0 to 1, so the plain value has to be
            // converted first.
            p.parameters.temperament.setValueNotifyingHost (p.parameters.temperament.convertTo0to1 ((float) Temperament::scala));
        }

        const auto out = engine.render (44100 + 4000, { { 0, juce::MidiMessage::noteOn (1, quarterTones ? 70 : 69, (juce::uint8) 90) } });
        int count = 0;

        // Leaves out the first 4000 samples, where the note begins, and counts over the remaining
        // second. A sample of exactly zero counts as positive, so touching zero from above adds
        // nothing.
        for (size_t i = 4001; i < out.size(); ++i)
            count += (out[i - 1] < 0.0f) != (out[i] < 0.0f);

        return count;
    };

    const auto equal = crossings (false);
    const auto quarter = crossings (true);
    // Stops the test on a silent render, which would otherwise reach the division and logarithm
    // below with a zero.
    ASSERT_GT (equal, 1000);
    EXPECT_NEAR (1200.0 * std::log2 ((double) quarter / equal), 50.0, 0.5); // 69's recording 50 cents up

    // The scale's text travels with the state; at the defaults nothing is added.
    fixtures::Engine engine (sine);
    auto& p = *engine.processor;
    juce::MemoryBlock plain;
    // Saved before anything is changed, as the reference for a state at its defaults.
    p.getStateInformation (plain);
    ASSERT_EQ (p.keyboardTuning.setScala (equalScale (19), {}, "19-edo.scl"), "");
    p.parameters.temperament.setValueNotifyingHost (p.parameters.temperament.convertTo0to1 ((float) Temperament::scala));
    juce::MemoryBlock withScale;
    p.getStateInformation (withScale);

    fixtures::Engine other (sine);
    other.processor->setStateInformation (withScale.getData(), (int) withScale.getSize());
    EXPECT_EQ (other.processor->keyboardTuning.scalaFile().name, "19-edo.scl");
    EXPECT_EQ (other.processor->parameters.tuningSystem(), Temperament::scala);

    // Loads the default state into a processor that already has a scale: the missing scale must
    // clear the old one, not leave it in place.
    other.processor->setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (other.processor->keyboardTuning.scalaFile().name, "");
    EXPECT_EQ (other.processor->parameters.tuningSystem(), Temperament::equal);
    juce::MemoryBlock again;
    other.processor->getStateInformation (again);
    EXPECT_EQ (again, plain);
}

//==============================================================================
TEST (Vibrato, MovesPitchAndIntensityTogetherGrowsInAfterTheOnsetAndKeepsItsBalance)
{
    using sonabrix::Vibrato;
    const auto rate = 48000.0;

    // A flute's is mostly intensity, a viola's mostly pitch; winds dip under the note,
    // strings swing both ways.
    EXPECT_GT (Vibrato::balanceFor (3).intensity, Vibrato::balanceFor (4).intensity);
    EXPECT_LT (Vibrato::balanceFor (3).pitchCents, Vibrato::balanceFor (4).pitchCents);

    // Steps each instrument's vibrato through two seconds in blocks of 32 samples, 3000 passes,
    // and judges the start and the settled part separately.
    for (int instrument = 0; instrument < 5; ++instrument)
    {
        const auto balance = Vibrato::balanceFor (instrument);
        Vibrato vibrato;
        vibrato.noteStarted (false);
        Vibrato::Settings settings { 1.0f, 5.0f, 0.4f, 1.0f };

        float early = 0.0f, lowest = 0.0f, highest = 0.0f, loudest = 0.0f;
        int risingPitchWithIntensity = 0, passes = 0;
        Vibrato::Offsets previous;

        for (int pass = 0; pass < 2 * 48000 / 32; ++pass)
        {
            const auto now = vibrato.next (32, rate, settings, balance);
            const auto seconds = pass * 32 / rate;

            if (seconds < 0.05)
                early = std::max (early, std::abs (now.cents));

            if (seconds > 0.5)
            {
                // These extremes start at zero, so highest stays at 0 unless a pitch above the
                // note occurs, which is what the check on dipping instruments relies on.
                lowest = std::min (lowest, now.cents);
                highest = std::max (highest, now.cents);
                loudest = std::max (loudest, now.dynamics);
                // Counts the passes where pitch and intensity move in the same direction. The
                // limit of 95 percent leaves room for disagreement around the turning points.
                risingPitchWithIntensity += ((now.cents > previous.cents) == (now.dynamics > previous.dynamics)) ? 1 : 0;
                ++passes;
            }

            // Updated on every pass, also before the half second, so the first counted comparison
            // has a true predecessor.
            previous = now;
        }

        EXPECT_LT (early, 0.1f * balance.pitchCents) << instrument;   // still growing in
        EXPECT_NEAR (loudest, balance.intensity, 0.05f * balance.intensity) << instrument;
        EXPECT_GT (risingPitchWithIntensity, passes * 95 / 100) << instrument; // together

        if (balance.below)
        {
            EXPECT_NEAR (lowest, -balance.pitchCents, 0.05f * balance.pitchCents) << instrument;
            EXPECT_LE (highest, 0.0f) << instrument;
        }
        else
        {
            EXPECT_NEAR (lowest, -balance.pitchCents, 0.05f * balance.pitchCents) << instrument;
            EXPECT_NEAR (highest, balance.pitchCents, 0.05f * balance.pitchCents) << instrument;
        }
    }
}

TEST (Vibrato, TheProcessorsVibratoFollowsItsDepthRateAndControllerAndIsNothingAtZero)
{
    // Layers of rising level, so the intensity shows in the level; a high sine, so the
    // pitch shows in the count of zero crossings.
    const auto layered = [] (bool, int number)
    {
        return fixtures::makeAudio (4, 120000, [=] (int c, int i) { return (float) (0.05 * (c + 1) * std::sin (0.05 * (number + 3) * i)); });
    };

    const auto rate = 44100.0;
    const auto vibratoRate = 5.0f;
    const auto length = (int) rate * 2;

    // Every render uses a fresh engine, so the settings of one can't reach the next. The
    // controller event stands before the note at the same sample.
    const auto render = [&] (float depth, int control, int controllerValue)
    {
        fixtures::Engine engine (layered, rate, 256);
        auto& p = *engine.processor;
        const auto set = [] (juce::RangedAudioParameter& parameter, float value) { parameter.setValueNotifyingHost (parameter.convertTo0to1 (value)); };
        set (p.parameters.vibrato, depth);
        set (p.parameters.vibratoRate, vibratoRate);
        // With no onset time the vibrato is at full depth early enough for nearly the whole render
        // to be measured.
        set (p.parameters.vibratoOnset, 0.0f);
        set (p.parameters.vibratoControl, (float) control);
        engine.holdDynamicsAt (64);
        return engine.render (length, { { 0, juce::MidiMessage::controllerEvent (1, 21, controllerValue) },
                                        { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90) } });
    };

    // Crossings and level in the halves where the vibrato's wave is up and down.
    struct Halves { double upCrossings = 0, downCrossings = 0, upLevel = 0, downLevel = 0; };
    const auto halves = [&] (const std::vector<float>& out)
    {
        Halves h;

        // Skips one whole cycle, 0.2 s at 5 Hz, and leaves 1.8 s, nine whole cycles. Up and down
        // halves therefore cover equal time and their sums can be compared directly.
        for (int i = (int) (0.2 * rate); i < length; ++i)
        {
            // Takes the phase from sample 0, so it depends on the wave starting together with the
            // note: of every 8820 samples the first 4410 count as up.
            const auto up = std::fmod (i * vibratoRate / rate, 1.0) < 0.5;
            const auto crossing = (out[(size_t) i - 1] < 0.0f) != (out[(size_t) i] < 0.0f) ? 1.0 : 0.0;
            (up ? h.upCrossings : h.downCrossings) += crossing;
            (up ? h.upLevel : h.downLevel) += std::abs (out[(size_t) i]);
        }

        return h;
    };

    const auto still = halves (render (0.0f, 0, 0));
    const auto full = halves (render (100.0f, 0, 0));
    const auto byController = halves (render (100.0f, 1, 127));
    const auto controllerDown = halves (render (100.0f, 1, 0));

    const auto cents = [] (const Halves& h) { return 1200.0 * std::log2 (h.upCrossings / h.downCrossings); };
    const auto balance = sonabrix::Vibrato::balanceFor (0);
    // A sine averages 2/pi of its peak over half a cycle. Swinging both ways, the halves lie 4/pi
    // of the depth apart; dipping from 0 to the full depth has half that amplitude, so 2/pi.
    const auto expected = balance.pitchCents * (balance.below ? 2.0 / juce::MathConstants<double>::pi : 4.0 / juce::MathConstants<double>::pi);

    EXPECT_NEAR (cents (still), 0.0, 0.5);
    EXPECT_NEAR (cents (full), expected, 1.0);
    EXPECT_NEAR (cents (byController), expected, 1.0);
    EXPECT_NEAR (cents (controllerDown), 0.0, 0.5); // the controller at 0 holds it still
    EXPECT_GT (full.upLevel, full.downLevel * 1.02); // the intensity swells with the pitch
    EXPECT_NEAR (still.upLevel / still.downLevel, 1.0, 0.005);

    // At a depth of 0 the output is what it was without a vibrato at all, to the bit.
    fixtures::Engine plain (layered, rate, 256);
    plain.holdDynamicsAt (64);
    // Neither touches the vibrato parameters nor sends the controller, so the exact comparison
    // also shows that rate, onset and controller have no effect at zero depth.
    const auto untouched = plain.render (length, { { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90) } });
    EXPECT_EQ (untouched, render (0.0f, 0, 0));
}

TEST (NewSettings, TemperamentVibratoAndMpeRoundTripThroughTheStateAndAreSavedOnlyAwayFromTheirDefaults)
{
    // Silent recordings of 64 samples are enough, because this test reads parameters and state and
    // renders no audio.
    const auto tiny = [] (bool, int) { return fixtures::makeAudio (4, 64, [] (int, int) { return 0.0f; }); };
    fixtures::Engine engine (tiny);
    auto& p = *engine.processor;
    const auto set = [] (juce::RangedAudioParameter& parameter, float value) { parameter.setValueNotifyingHost (parameter.convertTo0to1 (value)); };
    // The readable part of the state begins after eight bytes, so a block must be at least that
    // long.
    const auto text = [] (const juce::MemoryBlock& block) { return juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 8); };

    juce::MemoryBlock plain;
    p.getStateInformation (plain);

    // The equals sign keeps a name from matching a longer one: "Vibrato=" isn't found in
    // "VibratoRate=".
    for (const auto* attribute : { "Temperament", "TemperamentKey", "Vibrato", "VibratoRate", "VibratoOnset", "VibratoControl", "VibratoController", "MPE" })
        EXPECT_FALSE (text (plain).contains (juce::String (attribute) + "=")) << attribute;

    set (p.parameters.temperament, (float) Temperament::vallotti);
    set (p.parameters.temperamentKey, 7.0f);
    set (p.parameters.vibrato, 35.0f);
    set (p.parameters.vibratoRate, 6.2f);
    set (p.parameters.vibratoOnset, 400.0f);
    set (p.parameters.vibratoControl, 2.0f);
    set (p.parameters.vibratoController, 2.0f);
    set (p.parameters.mpe, 1.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    // Matches one unbroken run, so the order and spacing of the attributes count too. Choices are
    // saved by name, index 7 as G for instance, so reordering a list wouldn't alter what older
    // states mean.
    EXPECT_TRUE (text (saved).contains ("Temperament=\"vallotti\" TemperamentKey=\"G\" Vibrato=\"35.0\" VibratoRate=\"6.2\" "
                                        "VibratoOnset=\"400.0\" VibratoControl=\"pressure\" VibratoController=\"2\" MPE=\"lower\""))
        << text (saved);

    fixtures::Engine other (tiny);
    auto& q = *other.processor;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (q.parameters.tuningSystem(), Temperament::vallotti);
    EXPECT_EQ (q.parameters.temperamentKey.getIndex(), 7);
    EXPECT_FLOAT_EQ (q.parameters.vibrato.get(), 35.0f);
    // Compared with a tolerance because 6.2 has no exact binary form and passes through text and
    // the 0 to 1 range on its way.
    EXPECT_NEAR (q.parameters.vibratoRate.get(), 6.2f, 1.0e-4f);
    EXPECT_FLOAT_EQ (q.parameters.vibratoOnset.get(), 400.0f);
    EXPECT_EQ (q.parameters.vibratoScaling(), sonabrix::VibratoControl::channelPressure);
    EXPECT_EQ (q.parameters.vibratoController.get(), 2);
    EXPECT_EQ (q.parameters.mpeMode(), sonabrix::MpeMode::lowerZone);

    juce::MemoryBlock resaved;
    q.getStateInformation (resaved);
    // Saving what was loaded must give the same bytes, so values can't drift over repeated saving
    // and loading.
    EXPECT_EQ (resaved, saved);

    // An earlier build's block brings every new setting back to its default.
    q.setStateInformation (plain.getData(), (int) plain.getSize());
    juce::MemoryBlock again;
    q.getStateInformation (again);
    EXPECT_EQ (again, plain);
}
