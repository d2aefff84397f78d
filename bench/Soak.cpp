// A long performance through the player's own processor, as a gig would play it:
// phrases of a solo line (overlapping legato notes, breath on CC11, bends), an
// instrument change between phrases, every phrase ending with all notes released.
// Reports memory at the start and the end, the time per block (median, 99th
// percentile, worst, and the median of the first and last tenth), and any voice
// still sounding after a phrase's release: none should be.
//
//   sonabrix-soak [--minutes N] [--rate HZ] [--block FRAMES] [--archive FILE]

#include "engine/ClarinetAudioProcessor.h"
#include "tools/common/CommandLine.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <array>
#include <iostream>
#include <sstream>

namespace
{
    // Takes the second number of /proc/self/statm, the resident pages, and scales it by the page
    // size: with 4096-byte pages each counts as 4 KB. If the file cannot be read the result is 0.
    long residentKilobytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * (sysconf (_SC_PAGESIZE) / 1024);
    }

    /** One phrase of seconds: a legato line with breathing and bends; all released. */
    juce::MidiBuffer phraseEvents (const InstrumentInfo& info, double seconds, double rate, juce::Random& random)
    {
        juce::MidiBuffer events;
        const auto frames = (int) (seconds * rate);
        // Each phrase starts from the middle of the instrument's range, so the walk below has room
        // both ways.
        auto note = (info.lowestNote + info.highestNote) / 2;
        int held = -1;

        // Notes begin 0.12 to 0.62 s apart, which is 5292 to 27342 frames at 44.1 kHz. None begins
        // in the last half second, which is left for the voices to die away before main looks at
        // them.
        for (int frame = 0; frame < frames - (int) rate / 2; frame += (int) (rate * (0.12 + 0.5 * random.nextDouble())))
        {
            // Moves by up to four semitones either way and stays inside the instrument's range,
            // whichever instrument is loaded.
            note = juce::jlimit (info.lowestNote, info.highestNote, note + random.nextInt (9) - 4);
            events.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), frame);

            if (held >= 0) // released just after the next begins: legato
                events.addEvent (juce::MidiMessage::noteOff (1, held), frame + (int) (rate * 0.02));

            held = note;
            // Breath values run from 40 to 127, so the line is never silenced by CC11 itself. The
            // offsets of 5 and 9 frames put the controllers just after the note they belong to.
            events.addEvent (juce::MidiMessage::controllerEvent (1, 11, 40 + random.nextInt (88)), frame + 5);

            if (random.nextInt (4) == 0)
                events.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + random.nextInt (2049) - 1024), frame + 9);
        }

        // The last note has no successor to trigger its release in the loop, so it is released
        // here.
        if (held >= 0)
            events.addEvent (juce::MidiMessage::noteOff (1, held), frames - (int) rate / 2);

        // Centres the wheel again; otherwise the last random bend would carry over into the next
        // phrase.
        events.addEvent (juce::MidiMessage::pitchWheel (1, 8192), frames - (int) rate / 2);
        return events;
    }
}

int main (int argc, char** argv)
{
    const sonabrix::tools::CommandLineHelp help {
        "sonabrix-soak", "sonabrix-soak [--minutes N] [--rate HZ] [--block FRAMES] [--archive FILE]"
    };

    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    juce::ScopedJuceInitialiser_GUI juce;
    double minutes = 60.0, rate = 44100.0;
    int blockSize = 512;
    juce::File archive (SONABRIX_BUILT_ARCHIVE);

    using namespace sonabrix::tools;

    const auto status = readOptionValues (argc, argv, help, { "--minutes", "--rate", "--block", "--archive" },
                                          [&] (const std::string& option, const char* value)
    {
        if (option == "--archive")
        {
            // A relative path is resolved against the working directory, an absolute one is kept.
            archive = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
            return true;
        }

        if (option == "--minutes")
            return parseNumber (value, 0.01, 24 * 60.0, minutes);

        return option == "--rate" ? parseNumber (value, 8000.0, 384000.0, rate)
                                  : parseWholeNumber (value, 1, 65536, blockSize);
    });

    if (status >= 0)
        return status;

    ClarinetAudioProcessor processor (ClarinetAudioProcessor::Environment::offline (archive));
    processor.stopTimer();
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.loadInstrument (0);
    processor.prepareToPlay (rate, blockSize);
    processor.waitUntilReverbReady (20000);

    // The result of loading is checked here, before any timing, so a wrong archive ends the run
    // with a message instead of a soak of silence.
    if (! processor.instrumentReady())
    {
        std::cerr << "sonabrix-soak: cannot load the instruments from " << archive.getFullPathName() << std::endl;
        return sonabrix::tools::exitFailure;
    }

    // An hour at 44.1 kHz in blocks of 512 is 310078 blocks. The loop compares against this only
    // between phrases, so the last phrase is played out and the run ends somewhat above it.
    const auto totalBlocks = (size_t) (minutes * 60.0 * rate / blockSize);
    std::vector<float> blockMicroseconds;
    // The spare 4096 entries take the last phrase's overrun: at the default settings the longest,
    // 40 s, needs 3446 blocks. Reserving at the start keeps the vector from growing during the run
    // and disturbing the memory figures.
    blockMicroseconds.reserve (totalBlocks + 4096);

    // A fixed seed repeats the same phrases and instrument changes from run to run, so results can
    // be compared.
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const auto memoryAtStart = residentKilobytes();
    long memoryAfterFirstPhrase = 0;
    int phrases = 0, stuckPhrases = 0, switches = 0;
    std::array<long, sonabrix::numInstruments> firstMemory {}, lastMemory {};
    std::ostringstream memoryTrace;
    double peak = 0.0;

    while (blockMicroseconds.size() < totalBlocks)
    {
        // Looked up again for every phrase, because the end of the previous round changed the
        // instrument and with it the note range.
        const auto& info = processor.instruments[(size_t) processor.currentInstrument.load()];
        const auto seconds = 20.0 + 20.0 * random.nextDouble();
        const auto events = phraseEvents (info, seconds, rate, random);
        const auto frames = (int) (seconds * rate);

        // The last block may reach past the phrase's end; that does no harm, since the final
        // events lie half a second earlier.
        for (int start = 0; start < frames; start += blockSize)
        {
            midi.clear();
            // Copies only this block's events and makes their times relative to it: with start at
            // 1024, an event at frame 1300 arrives at frame 276.
            midi.addEvents (events, start, blockSize, -start);

            // Only processBlock lies between the two clock readings; gathering the events and
            // storing the result are not counted.
            const auto began = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const auto took = std::chrono::steady_clock::now() - began;
            blockMicroseconds.push_back ((float) std::chrono::duration<double, std::micro> (took).count());
            peak = std::max (peak, (double) buffer.getMagnitude (0, blockSize));
        }

        ++phrases;

        // Half a second after the last release: no voice may still be sounding.
        if (std::any_of (std::begin (processor.voices), std::end (processor.voices), [] (const Voice& v) { return v.state != idle; }))
            ++stuckPhrases;

        if (phrases == 1)
            memoryAfterFirstPhrase = residentKilobytes();

        // Memory follows the loaded instrument's size; what counts is that it comes
        // back to the same figure each time the same instrument is loaded.
        const auto row = (size_t) processor.currentInstrument.load();
        // Has to be read before loadInstrument below, while the memory still belongs to the
        // instrument of this row.
        lastMemory[row] = residentKilobytes();
        memoryTrace << (phrases > 1 ? " " : "") << lastMemory[row] / 1024;
        // Zero marks an instrument that has not been played yet, so the first reading is kept and
        // later ones go only to lastMemory.
        if (firstMemory[row] == 0)
            firstMemory[row] = lastMemory[row];

        // The player between phrases: another instrument, loaded as a click would.
        processor.loadInstrument ((processor.currentInstrument.load() + 1 + random.nextInt (4)) % sonabrix::numInstruments);
        // The step just taken is 1 to 4 rows, so with five instruments it never lands on the same
        // one, and each count is a real change.
        ++switches;
    }

    const auto memoryAtEnd = residentKilobytes();
    // Sorts a copy, because the tenths below need the blocks in the order they were played.
    auto sorted = blockMicroseconds;
    std::sort (sorted.begin(), sorted.end());
    // Picks the entry at a fraction of the sorted list, rounding the index down: of 101 values,
    // 0.5 gives index 50. Nothing is interpolated, so each figure is a time that was measured.
    const auto at = [&] (double q) { return sorted[(size_t) (q * (double) (sorted.size() - 1))]; };

    // Comparing the medians of the first and last tenth shows whether blocks grow slower over the
    // run, which the overall median would hide.
    const auto tenth = blockMicroseconds.size() / 10;
    auto firstTenth = std::vector<float> (blockMicroseconds.begin(), blockMicroseconds.begin() + (long) tenth);
    auto lastTenth = std::vector<float> (blockMicroseconds.end() - (long) tenth, blockMicroseconds.end());
    std::sort (firstTenth.begin(), firstTenth.end());
    std::sort (lastTenth.begin(), lastTenth.end());

    // The time one block lasts when played, in microseconds: 512 frames at 44.1 kHz give about
    // 11610.
    const auto budget = 1.0e6 * blockSize / rate;
    std::cout << "soak: " << minutes << " min of audio at " << rate << " Hz in blocks of " << blockSize
              << " (" << blockMicroseconds.size() << " blocks), " << phrases << " phrases, " << switches << " instrument changes\n"
              << "memory (resident): start " << memoryAtStart / 1024 << " MB, after the first phrase "
              << memoryAfterFirstPhrase / 1024 << " MB, end " << memoryAtEnd / 1024 << " MB\n"
              << "time per block (us): median " << at (0.5) << ", 99th percentile " << at (0.99) << ", worst " << sorted.back()
              << " (worst/median " << sorted.back() / at (0.5) << "; the block's real-time budget is " << budget << ")\n"
              << "median of the first tenth " << firstTenth[firstTenth.size() / 2] << ", of the last tenth "
              << lastTenth[lastTenth.size() / 2] << "\n"
              << "output peak " << peak << "; phrases with a voice still sounding after the release: " << stuckPhrases << std::endl;

    // Instruments that never came up still hold zero and are left out.
    for (int row = 0; row < sonabrix::numInstruments; ++row)
        if (firstMemory[(size_t) row] > 0)
            std::cout << "memory with " << processor.instruments[(size_t) row].name << " loaded: first "
                      << firstMemory[(size_t) row] / 1024 << " MB, last " << lastMemory[(size_t) row] / 1024 << " MB\n";

    std::cout << "memory after each phrase (MB): " << memoryTrace.str() << "\n";

    // The limit of 1000 microseconds is fixed and does not follow the block size, unlike the
    // budget printed above.
    int overOneMs = 0;
    for (auto t : blockMicroseconds)
        overOneMs += t > 1000.0f ? 1 : 0;

    std::cout << "blocks over 1 ms: " << overOneMs << std::endl;

    // Only voices left sounding make the run fail; times and memory are reported for the reader to
    // judge.
    if (stuckPhrases == 0)
        return 0;

    std::cerr << "sonabrix-soak: " << stuckPhrases << " phrases left a voice sounding" << std::endl;
    return sonabrix::tools::exitFailure;
}
