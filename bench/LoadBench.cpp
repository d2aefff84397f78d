// Preparing each instrument of the built sound set in a new store (every entry decoded
// and checked, its head kept, the whole kept while the cache has room) against the
// straightforward load (whole archive decrypted, every note decoded).

#include "engine/ClarinetAudioProcessor.h"
#include "tests/support/ReferenceLoad.h"

#include <benchmark/benchmark.h>

namespace
{
    ClarinetAudioProcessor& processor()
    {
        static ClarinetAudioProcessor p (ClarinetAudioProcessor::Environment::offline (juce::File (SONABRIX_BUILT_ARCHIVE)));
        return p;
    }

    void BM_PlayerLoad (benchmark::State& state)
    {
        const auto row = (int) state.range (0);

        for (auto _ : state)
        {
            // A store of its own each time: the last processor of an archive takes its
            // store with it.
            ClarinetAudioProcessor p (ClarinetAudioProcessor::Environment::offline (juce::File (SONABRIX_BUILT_ARCHIVE)));
            p.loadInstrument (row);

            if (! p.instrumentReady())
                state.SkipWithError ("the built archive does not load");
        }

        state.SetLabel (processor().instruments[(size_t) state.range (0)].name.toStdString());
    }

    void BM_StraightforwardLoad (benchmark::State& state)
    {
        auto& p = processor();
        const auto& info = p.instruments[(size_t) state.range (0)];
        static reference::SampleArray legato, notes;

        for (auto _ : state)
            if (! reference::loadInstrument (juce::File (p.resourceArchivePath), p.archiveKey, info, legato, notes))
                state.SkipWithError ("the built archive does not load");

        state.SetLabel (info.name.toStdString());
    }
}

BENCHMARK (BM_StraightforwardLoad)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PlayerLoad)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
