// Writes the MIDI files the side-by-side comparison plays:
//   sonabrix-make-performance --out FILE [--seconds N] [--held N] [--program GM]
// Without --held: a solo line (overlapping legato notes, breathing CC11 curves, bends).
// With --held N: N notes held for the whole length. --seconds 0 gives an empty file.

#include <juce_audio_basics/juce_audio_basics.h>

#include "tools/common/CommandLine.h"

#include <iostream>

int main (int argc, char** argv)
{
    const sonabrix::tools::CommandLineHelp help {
        "sonabrix-make-performance", "sonabrix-make-performance --out FILE [--seconds N] [--held N] [--program GM]"
    };

    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    juce::File out;
    double seconds = 600.0;
    int held = 0, program = 72;

    using namespace sonabrix::tools;

    // The callback returns whether the value was accepted and stores it in the captured variable.
    // A status of 0 or more ends the program below.
    const auto status = readOptionValues (argc, argv, help, { "--out", "--seconds", "--held", "--program" },
                                          [&] (const std::string& option, const char* value)
    {
        if (option == "--out")
        {
            // A relative path is resolved against the working directory; an absolute one is taken
            // as it is.
            out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
            return true;
        }

        if (option == "--seconds")
            return parseNumber (value, 0.0, 24 * 3600.0, seconds);

        // Only --held and --program can reach this point. The program is counted from 1 here and
        // from 0 in the MIDI message, so the default 72 is sent as 71.
        return option == "--held" ? parseWholeNumber (value, 0, 128, held)
                                  : parseWholeNumber (value, 1, 128, program);
    });

    if (status >= 0)
        return status;

    if (out == juce::File())
        return sonabrix::tools::usageError (help, "--out FILE is required");

    constexpr int ticksPerSecond = 960; // 480 ticks per beat at the default 120 bpm
    juce::MidiMessageSequence track;
    // Takes the message by value, so the time stamp is set on a copy. Seconds are rounded to whole
    // ticks: 0.03 s is 28.8 ticks and becomes 29.
    auto at = [&] (juce::MidiMessage m, double t) { m.setTimeStamp (std::round (t * ticksPerSecond)); track.addEvent (m); };

    if (seconds > 0)
        at (juce::MidiMessage::programChange (1, program - 1), 0.0);

    if (held > 0)
    {
        for (int n = 0; n < held; ++n)
            at (juce::MidiMessage::noteOn (1, 50 + n, (juce::uint8) 90), 0.0);

        // The releases give the file its length: with --held 3 --seconds 10, notes 50 to 52 start
        // at tick 0 and end at tick 9600.
        for (int n = 0; n < held; ++n)
            at (juce::MidiMessage::noteOff (1, 50 + n), seconds);
    }
    else if (seconds > 0)
    {
        // The fixed seed makes the same options give the same line each time, so that comparisons
        // play identical notes.
        juce::Random random (2024);
        double t = 0.1;
        int note = 62;

        // No note starts in the last second. At 1.1 seconds or less this loop does not run, and
        // only the program change, CC11 and bends are written.
        while (t < seconds - 1.0)
        {
            // A phrase of overlapping notes, then a breath.
            const auto phraseEnd = juce::jmin (seconds - 1.0, t + 2.0 + random.nextDouble() * 4.0);
            int previous = -1;

            while (t < phraseEnd)
            {
                // Between 0.12 and 0.72 s, longer than the 0.03 s overlap, so the previous note is
                // released before the next but one begins.
                const auto length = 0.12 + random.nextDouble() * 0.6;
                note = juce::jlimit (52, 84, note + random.nextInt (9) - 4);
                at (juce::MidiMessage::noteOn (1, note, (juce::uint8) (60 + random.nextInt (60))), t);

                if (previous >= 0)
                    at (juce::MidiMessage::noteOff (1, previous), t + 0.03); // legato overlap

                previous = note;
                t += length;
            }

            // t has already moved on by the last note's length, so that note sounds in full even
            // when it runs past phraseEnd.
            if (previous >= 0)
                at (juce::MidiMessage::noteOff (1, previous), t);

            t += 0.3 + random.nextDouble() * 0.7;
        }

        // Breathing dynamics and an occasional bend, every 20 ms.
        for (double c = 0.0; c < seconds; c += 0.02)
        {
            // The two sines swing the value between 30 and 130 around 80, so the upper limit of
            // 127 does cut the highest peaks.
            at (juce::MidiMessage::controllerEvent (1, 11, juce::jlimit (0, 127, (int) (80 + 40 * std::sin (c * 0.9) + 10 * std::sin (c * 5.3)))), c);

            // Bends fill the first half second of every seven. The sine completes one cycle in
            // that time, so the wheel goes up, down and back to about the centre, 8192, by at most
            // 4000 either way.
            if (std::fmod (c, 7.0) < 0.5)
                at (juce::MidiMessage::pitchWheel (1, 8192 + (int) (4000 * std::sin (std::fmod (c, 7.0) * 6.2832 * 2))), c);
        }
    }

    track.updateMatchedPairs();
    track.sort();

    juce::MidiFile midi;
    // Must agree with ticksPerSecond: no tempo event is written, so players assume 120 bpm, and 2
    // beats of 480 ticks make the 960 per second used above.
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);

    // FileOutputStream opens an existing file at its end, so an old file left in place would have
    // the new one appended to it.
    out.deleteFile();
    juce::FileOutputStream stream (out);

    if (! stream.openedOk() || ! midi.writeTo (stream))
    {
        std::cerr << "sonabrix-make-performance: cannot write " << out.getFullPathName() << std::endl;
        return sonabrix::tools::exitFailure;
    }

    return 0;
}
