// Opening the archive: reading the index through the decrypting stream, against
// decrypting the whole file first, on a 150 MB archive.

#include "engine/archive/ArchiveInputStream.h"
#include "engine/archive/ArchiveWriter.h"
#include "engine/archive/ArchiveIndex.h"
#include "tests/support/Fixtures.h"

#include <benchmark/benchmark.h>

namespace
{
    const juce::File& bigArchive()
    {
        static fixtures::TempFolder folder;
        static const juce::File file = [] {
            const auto f = folder.file ("Quovintel");
            sonabrix::ArchiveWriter writer;
            juce::Random random (1);

            for (int i = 0; i < 300; ++i)
            {
                juce::MemoryBlock entry (500'000);
                random.fillBitsRandomly (entry.getData(), entry.getSize());
                writer.addEntry ("entry-" + juce::String (i) + "aligned-adjusted.flac", entry);
            }

            juce::String error;
            writer.writeTo (f, fixtures::testKey, error);
            return f;
        }();
        return file;
    }

    void BM_OpenByStreamingIndex (benchmark::State& state)
    {
        const auto& archive = bigArchive();

        for (auto _ : state)
        {
            sonabrix::ArchiveIndex index;
            sonabrix::ArchiveInputStream in (archive, fixtures::testKey);
            sonabrix::readArchiveIndex (in, index);
            benchmark::DoNotOptimize (index.size());
        }

        state.counters["MB"] = (double) archive.getSize() / 1.0e6;
    }

    void BM_OpenByWholeFileDecryption (benchmark::State& state)
    {
        const auto& archive = bigArchive();

        for (auto _ : state)
        {
            sonabrix::ArchiveIndex index;
            const auto plaintext = sonabrix::readWholePlaintext (archive, fixtures::testKey);
            juce::MemoryInputStream in (plaintext, false);
            sonabrix::readArchiveIndex (in, index);
            benchmark::DoNotOptimize (index.size());
        }

        state.counters["MB"] = (double) archive.getSize() / 1.0e6;
    }
}

BENCHMARK (BM_OpenByWholeFileDecryption)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenByStreamingIndex)->Unit (benchmark::kMillisecond);
