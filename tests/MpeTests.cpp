// MPE: zones from the controller or the setting, each note's own bend and pressure, and
// the line handing back to a held note with its own.

#include "tests/support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Events = std::vector<std::pair<int, juce::MidiMessage>>;
    constexpr double rate = 44100.0;

    int at (double seconds) { return (int) (seconds * rate); }

    /** A high sine per recording: its zero crossings count its pitch finely. */
    juce::AudioBuffer<float> sine (bool, int number)
    {
        return fixtures::makeAudio (4, 200000, [=] (int, int i) { return (float) (0.2 * std::sin (0.05 * (number + 3) * i)); });
    }

    /** The MPE Configuration Message: a zone of `members` member channels, its master on
        channel 1 (lower) or 16 (upper). */
    void addConfiguration (Events& events, int time, int masterChannel, int members)
    {
        events.push_back ({ time, juce::MidiMessage::controllerEvent (masterChannel, 101, 0) });
        events.push_back ({ time, juce::MidiMessage::controllerEvent (masterChannel, 100, 6) });
        events.push_back ({ time, juce::MidiMessage::controllerEvent (masterChannel, 6, members) });
    }

    /** A 14-bit wheel value for a bend in semitones over a range. */
    int wheel (double semitones, double range) { return juce::jlimit (0, 16383, (int) std::lround (8192.0 + semitones / range * 8192.0)); }

    double crossingsIn (const std::vector<float>& out, double from, double to)
    {
        double count = 0;

        for (int i = at (from) + 1; i < at (to); ++i)
            count += (out[(size_t) i - 1] < 0.0f) != (out[(size_t) i] < 0.0f) ? 1.0 : 0.0;

        return count;
    }

    std::vector<float> render (const Events& events, int mpeMode = -1)
    {
        fixtures::Engine engine (sine, rate, 256);
        auto& p = *engine.processor;

        if (mpeMode >= 0)
            p.parameters.mpe.setValueNotifyingHost (p.parameters.mpe.convertTo0to1 ((float) mpeMode));

        auto sorted = events;
        std::stable_sort (sorted.begin(), sorted.end(), [] (auto& a, auto& b) { return a.first < b.first; });
        return engine.render (at (2.2), sorted, 256);
    }
}

TEST (Mpe, EachNoteSoundsWithItsOwnChannelsBendInALowerOrUpperZoneAndTheLineHandsBack)
{
    // The plain notes, for the pitch each recording has unbent.
    const auto plain60 = render ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } });
    const auto plain64 = render ({ { 0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) } });
    const auto cents = [] (double got, double reference) { return 1200.0 * std::log2 (got / reference); };

    struct Case { const char* what; int master, first, second, mode; bool announce; };
    const Case cases[] {
        { "lower zone from the controller", 1, 2, 3, -1, true },
        { "upper zone from the controller", 16, 15, 14, -1, true },
        { "lower zone from the setting", 1, 2, 3, 1, false },
        { "upper zone from the setting", 16, 15, 14, 2, false },
    };

    for (const auto& c : cases)
    {
        Events events;

        if (c.announce)
            addConfiguration (events, 0, c.master, 15);

        // Each note's own channel bent before its note (as MPE controllers do), ±48 semitones.
        events.push_back ({ 10, juce::MidiMessage::pitchWheel (c.first, wheel (1.0, 48.0)) });
        events.push_back ({ 20, juce::MidiMessage::noteOn (c.first, 60, (juce::uint8) 90) });
        events.push_back ({ at (0.5), juce::MidiMessage::pitchWheel (c.second, wheel (-2.0, 48.0)) });
        events.push_back ({ at (0.5) + 10, juce::MidiMessage::noteOn (c.second, 64, (juce::uint8) 90) });  // legato
        events.push_back ({ at (1.0), juce::MidiMessage::noteOff (c.second, 64) });                        // back to 60
        events.push_back ({ at (1.5), juce::MidiMessage::pitchWheel (c.master, 16383) });                  // master: +2 ("Bend range")

        const auto out = render (events, c.mode);

        EXPECT_NEAR (cents (crossingsIn (out, 0.15, 0.45), crossingsIn (plain60, 0.15, 0.45)), 100.0, 1.5) << c.what << ": first note";
        EXPECT_NEAR (cents (crossingsIn (out, 0.65, 0.95), crossingsIn (plain64, 0.65, 0.95)), -200.0, 1.5) << c.what << ": second note";
        EXPECT_NEAR (cents (crossingsIn (out, 1.15, 1.45), crossingsIn (plain60, 1.15, 1.45)), 100.0, 1.5) << c.what << ": handed back";
        EXPECT_NEAR (cents (crossingsIn (out, 1.65, 2.15), crossingsIn (plain60, 1.65, 2.15)), 300.0, 1.5) << c.what << ": master bend";
    }

    // Without a zone (no announcement, "Follow the controller"), or with MPE off, every
    // channel's wheel is the one wheel, as always: the second note's bend moves the line.
    for (const auto mode : { -1, 0 })
    {
        Events events { { 10, juce::MidiMessage::pitchWheel (2, wheel (1.0, 2.0)) },
                        { 20, juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90) },
                        { at (0.3), juce::MidiMessage::pitchWheel (3, wheel (-1.0, 2.0)) } };

        if (mode == 0)
            addConfiguration (events, 0, 1, 15); // announced, and ignored

        const auto out = render (events, mode);
        EXPECT_NEAR (cents (crossingsIn (out, 0.1, 0.28), crossingsIn (plain60, 0.1, 0.28)), 100.0, 1.5) << mode;
        EXPECT_NEAR (cents (crossingsIn (out, 0.4, 0.9), crossingsIn (plain60, 0.4, 0.9)), -100.0, 1.5) << mode;
    }
}

TEST (Mpe, TheSoundingNotesOwnPressureIsTheDynamicsAndAnotherFingersIsNot)
{
    fixtures::Engine engine (sine, rate, 64);
    auto& p = *engine.processor;
    p.parameters.dynamicsSource.setValueNotifyingHost (p.parameters.dynamicsSource.convertTo0to1 ((float) sonabrix::DynamicsSource::channelPressure));

    Events events;
    addConfiguration (events, 0, 1, 15);
    events.push_back ({ 10, juce::MidiMessage::channelPressureChange (2, 90) });
    events.push_back ({ 20, juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90) });
    events.push_back ({ 400, juce::MidiMessage::channelPressureChange (5, 0) });     // a finger lifting elsewhere
    engine.render (1000, events, 64);
    EXPECT_EQ (p.expression.load(), 90);

    // A second note on its own channel takes its own pressure; released, the line hands
    // back to the first with the first's.
    engine.render (1000, { { 0, juce::MidiMessage::channelPressureChange (3, 40) },
                           { 10, juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90) },
                           { 500, juce::MidiMessage::channelPressureChange (2, 110) } }, 64);
    EXPECT_EQ (p.expression.load(), 40);
    engine.render (1000, { { 0, juce::MidiMessage::noteOff (3, 64) } }, 64);
    EXPECT_EQ (p.expression.load(), 110);
    EXPECT_TRUE (p.supportsMPE());
}
