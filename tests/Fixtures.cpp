#include "tests/Fixtures.h"

namespace fixtures
{
    TempFolder::TempFolder()
        : folder (juce::File::createTempFile ("sonabrix-test"))
    {
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        folder.deleteRecursively();
    }

    juce::MemoryBlock flacOf (const juce::AudioBuffer<float>& audio, int bitsPerSample)
    {
        juce::MemoryBlock block;
        juce::FlacAudioFormat flac;

        {
            auto* stream = new juce::MemoryOutputStream (block, false);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                flac.createWriterFor (stream, 44100.0, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

            if (writer == nullptr)
            {
                delete stream;
                return {};
            }

            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }

        return block;
    }

    juce::AudioBuffer<float> makeAudio (int numChannels, int numFrames, const std::function<float (int, int)>& fn)
    {
        juce::AudioBuffer<float> audio (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                audio.setSample (c, i, fn (c, i));

        return audio;
    }

    void addInstrumentEntries (sonabrix::ArchiveWriter& writer, const InstrumentInfo& info,
                               const std::function<juce::MemoryBlock (bool legato, int number)>& makeEntry)
    {
        for (int note = info.lowestNote; note <= info.highestNote; note += 2)
        {
            const auto number = (note - info.lowestNote) + 10;

            for (bool legato : { true, false })
                writer.addEntry (ClarinetAudioProcessor::entryName (info.samplePrefix, info.lowestNote, note, legato),
                                 makeEntry (legato, number));
        }
    }

    ClarinetAudioProcessor::Environment environment (const juce::File& archive, const juce::String& key, Reports& reports)
    {
        ClarinetAudioProcessor::Environment env;
        env.archive = archive;
        env.archiveKey = key;
        env.showWarning = [&reports] (const juce::String& title, const juce::String& message)
        {
            reports.warnings.add (title + ": " + message);
        };
        env.endProgram = [&reports] { ++reports.endRequests; };
        env.showLoadingWindow = false;
        return env;
    }

    void prepare (ClarinetAudioProcessor& processor, double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }
}
