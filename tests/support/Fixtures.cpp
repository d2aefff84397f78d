/*
 * Makes the material tests run on and reads back what a processor holds. Audio from makeAudio goes
 * through flacOf into the entries that addInstrumentEntries writes to an archive, environment
 * points a processor at that archive, and storedRecording returns a loaded recording as floats for
 * comparison. The remaining helpers compare bytes, build saved state and look after a scratch
 * folder.
 */
#include "tests/support/Fixtures.h"

namespace fixtures
{
    bool sameBytes (const void* a, const void* b, size_t length)
    {
        return length == 0 || std::memcmp (a, b, length) == 0;
    }

    bool sameBlock (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        // Sizes are compared first, so sameBytes never reads past the end of the shorter block.
        return a.getSize() == b.getSize() && sameBytes (a.getData(), b.getData(), a.getSize());
    }

    TempFolder::TempFolder()
        : folder (juce::File::createTempFile ("sonabrix-test"))
    {
        // createTempFile only picks an unused name; the folder itself has to be made here.
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        // Engine declares its folder before its processor, so this runs after the processor is
        // destroyed.
        folder.deleteRecursively();
    }

    juce::MemoryBlock flacOf (const juce::AudioBuffer<float>& audio, int bitsPerSample)
    {
        juce::MemoryBlock block;
        juce::FlacAudioFormat flac;

        {
            // The writer takes ownership of the stream only if it is created; otherwise the stream
            // must be deleted here.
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

        // Complete only now: leaving the inner scope destroyed the writer, which finishes the FLAC
        // data and deletes its stream.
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
                               const std::function<juce::MemoryBlock (bool legato, int number)>& makeEntry,
                               const juce::StringArray& leaveOut)
    {
        for (int note = info.lowestNote; note <= info.highestNote; note += 2)
        {
            // Numbers start at 10 and go up with the note: the lowest note gets 10, the next one,
            // two semitones higher, 12. Both entries of a note share its number.
            const auto number = (note - info.lowestNote) + 10;

            for (bool legato : { true, false })
            {
                const auto name = ClarinetAudioProcessor::entryName (info.samplePrefix, info.lowestNote, note, legato);

                // makeEntry is not called for a name that is left out.
                if (! leaveOut.contains (name))
                    writer.addEntry (name, makeEntry (legato, number));
            }
        }
    }

    juce::MemoryBlock stateBlock (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // writeInt puts the low byte first, so the block begins 56 43 32 21, which reads "VC2!".
        out.writeInt (0x21324356);
        // The length is in UTF-8 bytes, not characters, and leaves out the closing zero: "<a/>"
        // gives 4, in a block of 13 bytes.
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        // Trims the block to what was written. The stream may have reserved more, and its
        // destructor would run too late for the returned value.
        out.flush();
        return block;
    }

    juce::AudioBuffer<float> storedRecording (ClarinetAudioProcessor& processor, int note, bool legato)
    {
        if (processor.store == nullptr)
            return {};

        const auto* recording = processor.store->recordingFor (processor.currentInstrument.load(), note, legato);

        if (recording == nullptr)
            return {};

        // Paired with stopUsing below. Both early returns come before it, so no path leaves the
        // recording in use.
        processor.store->startUsing (*recording);
        processor.store->waitForFrames (*recording, recording->getNumFrames(), 60000);
        const auto frames = recording->frames();
        // Sized by the frames available after the wait, so the loop reads no further than what has
        // been loaded.
        juce::AudioBuffer<float> out (recording->getNumLayers(), frames.available);

        for (int c = 0; c < recording->getNumLayers(); ++c)
            for (int i = 0; i < frames.available; ++i)
                out.setSample (c, i, recording->isCompact() ? (float) static_cast<const juce::int16*> (frames.layers[c])[i] * (1.0f / 32768.0f)
                                                            : static_cast<const float*> (frames.layers[c])[i]);

        processor.store->stopUsing (*recording);
        return out;
    }

    ClarinetAudioProcessor::Environment environment (const juce::File& archive, const juce::String& key, Reports& reports)
    {
        ClarinetAudioProcessor::Environment env;
        env.archive = archive;
        env.archiveKey = key;
        // Both callbacks hold a reference to reports, so it must outlive every processor made from
        // this environment.
        env.showWarning = [&reports] (const juce::String& title, const juce::String& message)
        {
            reports.warnings.add (title + ": " + message);
        };
        env.endProgram = [&reports] { ++reports.endRequests; };
        env.showLoadingWindow = false;
        env.prepareEveryInstrument = false; // each test prepares what it chooses
        return env;
    }

    void prepare (ClarinetAudioProcessor& processor, double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }
}
