/*
 * Loads an instrument's samples the plain way: it decrypts the archive into one block, reads the
 * index from that block, then decodes the legato entries in a first pass and the note entries in a
 * second. Every note gets its own stream over the shared block, and its audio lands in the slot of
 * its note number.
 */
#include "tests/support/ReferenceLoad.h"

#include "engine/ClarinetAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace reference
{
    bool loadInstrument (const juce::File& archive, const juce::String& key, const InstrumentInfo& info,
                         SampleArray& legatoSamples, SampleArray& noteSamples)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto plaintext = sonabrix::readWholePlaintext (archive, key);
        sonabrix::ArchiveIndex index;
        {
            juce::MemoryInputStream in (plaintext, false);
            sonabrix::readArchiveIndex (in, index);
        }

        for (int round = 0; round < 2; ++round)
        {
            auto& targets = round == 0 ? legatoSamples : noteSamples;

            // The note number indexes arrays of 128, so the instrument's range must lie within
            // 0..127.
            for (int n = info.lowestNote; n <= info.highestNote; ++n)
            {
                const auto name = ClarinetAudioProcessor::entryName (info.samplePrefix, info.lowestNote, n, round == 0);
                // Reads plaintext in place without a copy, so the block must outlive the stream.
                auto* stream = new juce::MemoryInputStream (plaintext, false);
                stream->setPosition (index[name]);

                std::unique_ptr<juce::AudioFormatReader> reader;

                for (auto* format : formats)
                {
                    const auto position = stream->getPosition();
                    // With false, a format that declines leaves the stream alive for the next one;
                    // a reader that opens takes ownership of it.
                    reader.reset (format->createReaderFor (stream, false));

                    if (reader != nullptr)
                        break;

                    // The declined attempt may have consumed bytes.
                    stream->setPosition (position);
                }

                if (reader == nullptr)
                {
                    // No reader took the stream over, so it is still owned here. Notes decoded
                    // earlier stay in the arrays.
                    delete stream;
                    return false;
                }

                targets[n].clear();
                targets[n].setSize ((int) reader->numChannels, (int) reader->lengthInSamples, false, false, false);
                reader->read (&targets[n], 0, (int) reader->lengthInSamples, 0, true, true);
            }
        }

        return true;
    }
}
