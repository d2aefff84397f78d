// Peak memory of one instrument load, above the program's baseline, against the size
// of the decoded audio. Usage: sonabrix-load-memory ROW [straightforward]

#include "engine/InstrumentLoading.h"
#include "tests/support/ReferenceLoad.h"
#include "tools/common/CommandLine.h"

#include <fstream>
#include <iostream>

namespace
{
    long statusKilobytes (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind (field + ":", 0) == 0)
                return std::stol (line.substr (field.size() + 1));

        return -1;
    }

    void resetPeak()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
    }
}

int main (int argc, char** argv)
{
    const sonabrix::tools::CommandLineHelp help {
        "sonabrix-load-memory", "sonabrix-load-memory [ROW 0-4] [straightforward]"
    };

    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    int row = 0;

    if (argc > 3 || (argc > 1 && ! sonabrix::tools::parseWholeNumber (argv[1], 0, sonabrix::numInstruments - 1, row))
        || (argc > 2 && std::string (argv[2]) != "straightforward"))
        return sonabrix::tools::usageError (help, "wants an instrument row and, for the reference, \"straightforward\"");

    const bool straightforward = argc > 2;

    juce::ScopedJuceInitialiser_GUI juce;
    ClarinetAudioProcessor p (ClarinetAudioProcessor::Environment::offline (juce::File (SONABRIX_BUILT_ARCHIVE)));
    const auto& info = p.instruments[(size_t) row];
    static reference::SampleArray legato, notes;

    resetPeak();
    const auto baseline = statusKilobytes ("VmHWM");
    const auto start = juce::Time::getMillisecondCounterHiRes();

    const bool ok = straightforward
        ? reference::loadInstrument (juce::File (p.resourceArchivePath), p.archiveKey, info, legato, notes)
        : sonabrix::loadInstrumentRecordings (p, info, [] (double) {});

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    const auto peak = statusKilobytes ("VmHWM");
    double decoded = 0;

    for (int n = info.lowestNote; n <= info.highestNote; ++n)
        for (auto* b : { straightforward ? &legato[n] : &p.legatoSamples[n], straightforward ? &notes[n] : &p.noteSamples[n] })
            decoded += (double) b->getNumChannels() * b->getNumSamples() * sizeof (float);

    std::cout << info.name << (straightforward ? " (straightforward)" : "") << ": " << (ok ? "loaded" : "FAILED")
              << ", " << juce::String (elapsed, 1) << " ms, decoded " << juce::String (decoded / 1.0e6, 1) << " MB"
              << ", peak above baseline " << juce::String ((peak - baseline) / 1000.0, 1) << " MB"
              << " = " << juce::String ((peak - baseline) * 1000.0 / decoded, 3) << " x decoded" << std::endl;
    return ok ? 0 : 1;
}
