// Memory and start-up of the sample store as a host would see it: one processor, then
// five in one process (a DAW's five tracks), every instrument prepared and each one
// played, with its recordings decoded ahead of the voices.
// Usage: sonabrix-load-memory [PROCESSORS 1-16]

#include "engine/ClarinetAudioProcessor.h"
#include "tools/common/CommandLine.h"

#include <fstream>
#include <iostream>
#include <thread>

namespace
{
    // Returns the number from the first line of /proc/self/status that begins with the field name
    // and a colon; the colon keeps a name from matching a longer one. std::stol skips the blanks
    // after it and stops at the unit, so "RssAnon:   1234 kB" gives 1234. The result is -1 when no
    // line matches, which includes a file that cannot be opened.
    long statusKilobytes (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind (field + ":", 0) == 0)
                return std::stol (line.substr (field.size() + 1));

        return -1;
    }

    std::string megabytes (double bytes) { return juce::String (bytes / 1.0e6, 1).toStdString() + " MB"; }

    /** Plays every note of every instrument for a while, in real time's manner (the
        processor does not wait for the decoder). */
    void playEveryInstrument (ClarinetAudioProcessor& p)
    {
        // Same two channels and 512 frames that main passes to prepareToPlay; change them
        // together.
        juce::AudioBuffer<float> buffer (2, 512);

        for (int row = 0; row < sonabrix::numInstruments; ++row)
        {
            p.selectInstrument (row);
            const auto& info = p.instruments[(size_t) row];

            for (int note = info.lowestNote; note <= info.highestNote; ++note)
            {
                juce::MidiBuffer midi;
                // Both events fall inside this one 512-frame block: on at frame 0, off at frame
                // 400. With the eight empty blocks below, each note gets 9 * 512 = 4608 frames, or
                // 96 ms at 48 kHz.
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 400);
                p.processBlock (buffer, midi);
                // Without this the same note would be played again in each of the eight blocks
                // that follow.
                midi.clear();

                for (int b = 0; b < 8; ++b)
                    p.processBlock (buffer, midi);
            }
        }
    }
}

int main (int argc, char** argv)
{
    const sonabrix::tools::CommandLineHelp help { "sonabrix-load-memory", "sonabrix-load-memory [PROCESSORS 1-16]" };

    // A negative status means that neither help nor version was asked for and the run goes on; any
    // other value is the exit status.
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    int count = 5;

    if (argc > 2 || (argc > 1 && ! sonabrix::tools::parseWholeNumber (argv[1], 1, 16, count)))
        return sonabrix::tools::usageError (help, "wants a number of processors, 1 to 16");

    juce::ScopedJuceInitialiser_GUI juce;
    // Read once JUCE is up but before the first processor exists, so the later differences leave
    // out what the bare process needs.
    const auto baseline = statusKilobytes ("RssAnon");
    // Keeps every processor alive to the end, so the memory reported in each round is that of all
    // processors built so far, not of the newest alone.
    std::vector<std::unique_ptr<ClarinetAudioProcessor>> processors;
    bool ok = true;

    for (int i = 0; i < count; ++i)
    {
        // As a plug-in host has it: every instrument prepared, nothing waits.
        auto env = ClarinetAudioProcessor::Environment::offline (juce::File (SONABRIX_BUILT_ARCHIVE));
        env.prepareEveryInstrument = true;
        env.loadInBackground = true;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        processors.push_back (std::make_unique<ClarinetAudioProcessor> (env));
        auto& p = *processors.back();
        p.setRateAndBufferSizeDetails (48000.0, 512);
        p.prepareToPlay (48000.0, 512);
        // The remainder spreads the processors over the instruments and wraps round: with five
        // instruments the sixth processor starts at row 0 again.
        p.selectInstrument (i % sonabrix::numInstruments);

        while (p.instrumentPreparing())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const auto firstReady = juce::Time::getMillisecondCounterHiRes() - start;

        // The call stands before "&& ok" on purpose: the other way round, one failure would skip
        // the wait for the remaining rows.
        for (int row = 0; row < sonabrix::numInstruments; ++row)
            ok = p.store->waitUntilPrepared (row, 60000) && ok;

        // Counted from the same start as firstReady, so it includes that time and is not an
        // addition to it.
        const auto allReady = juce::Time::getMillisecondCounterHiRes() - start;
        playEveryInstrument (p);

        const auto anon = statusKilobytes ("RssAnon");
        std::cout << "processors " << (i + 1) << ": its instrument ready after " << juce::String (firstReady, 1) << " ms, all five after "
                  << juce::String (allReady, 1) << " ms; anonymous memory " << megabytes ((anon - baseline) * 1000.0)
                  << " above the empty process (heads " << megabytes ((double) p.store->headBytes()) << ", cache "
                  << megabytes ((double) p.store->cachedBytes()) << ", " << p.store->decodes() << " decodings, "
                  << p.store->evictions() << " dropped)" << std::endl;
    }

    std::cout << "underruns: ";

    for (auto& p : processors)
        std::cout << p->streamUnderruns.load() << " ";

    std::cout << std::endl;
    // Only the preparation decides the exit status; underruns are printed but do not make the run
    // fail.
    return ok ? 0 : 1;
}
