// Writes the fuzz targets' seed corpora: a few small valid inputs for each.
//
//   sonabrix-fuzz-seeds CORPUS_FOLDER
//
// Archives are written twice, with the build's key and with none. Each tree makes its
// own key, so scripts/fuzz.sh writes the keyed ones into the tree's working corpus
// before every run; tests/fuzz/corpus keeps the unkeyed ones.

#include "tests/support/Fixtures.h"

#include <ArchiveKey.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    juce::File corpus;
    bool failed = false;

    void save (const juce::String& target, const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = corpus.getChildFile (target).getChildFile (name);
        file.getParentDirectory().createDirectory();

        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            std::cerr << "cannot write " << file.getFullPathName() << std::endl;
            failed = true;
        }
    }

    //==============================================================================
    juce::MemoryBlock archiveBytes (const sonabrix::ArchiveWriter& writer, const juce::String& key)
    {
        juce::MemoryBlock bytes;
        juce::String error;

        if (! writer.buildPlaintext (bytes, error))
        {
            std::cerr << error << std::endl;
            failed = true;
        }

        sonabrix::ArchiveWriter::encrypt (bytes, key);
        return bytes;
    }

    void archives()
    {
        const auto key = juce::String::fromUTF8 (sonabrix::generated::archiveKey);

        sonabrix::ArchiveWriter entries;
        entries.addEntry ("first", juce::MemoryBlock ("sixteen bytes...", 16));
        entries.addEntry ("empty", {});
        entries.addEntry ("first", juce::MemoryBlock ("later wins", 10));

        sonabrix::ArchiveWriter recording;
        recording.addEntry ("note.flac", fixtures::flacOf (fixtures::makeAudio (1, 4, [] (int, int i) { return 0.125f * (float) i; })));

        // Past the reader's 64 KiB chunk; zeros, so the file packs small.
        sonabrix::ArchiveWriter large;
        large.addEntry ("head", juce::MemoryBlock ("head", 4));
        large.addEntry ("long", juce::MemoryBlock (65536, true));
        large.addEntry ("across", juce::MemoryBlock ("across the chunk boundary", 25));

        for (auto [name, writer] : { std::pair { "entries", &entries }, std::pair { "recording", &recording }, std::pair { "large", &large } })
        {
            save ("archive", juce::String (name) + "-keyed", archiveBytes (*writer, key));
            save ("archive", juce::String (name) + "-plain", archiveBytes (*writer, {}));
        }

        save ("archive", "none-keyed", archiveBytes (sonabrix::ArchiveWriter(), key));
    }

    //==============================================================================
    void states()
    {
        fixtures::Reports reports;
        const auto noArchive = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("sonabrix-no-archive", "");

        auto written = [&] (float reverberation, int instrument)
        {
            ClarinetAudioProcessor processor (fixtures::environment (noArchive, {}, reports));
            processor.stopTimer();
            processor.applyReverberation (reverberation);
            processor.currentInstrument = instrument;
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            return block;
        };

        save ("state", "default", written (-50.0f, 0));
        save ("state", "flute-dry", written (-100.0f, 3));
        save ("state", "viola-long-amount", written (20.3f, 4));
        save ("state", "nested", fixtures::stateBlock ("<Root Reverberation=\"10\" Instrument=\"2\"><Extra a=\"1\"><More/></Extra></Root>"));
        save ("state", "comment-and-cdata", fixtures::stateBlock ("<!-- saved --><Root Reverberation=\"-0.5\" Instrument=\"1\"><![CDATA[x<y]]></Root>"));
        save ("state", "row-out-of-range", fixtures::stateBlock ("<Root Reverberation=\"1e3\" Instrument=\"7\"/>"));
    }

    //==============================================================================
    /** Bytes in the midi target's layout (see FuzzMidi.cpp). */
    struct MidiInput
    {
        explicit MidiInput (int flags) { bytes.push_back ((juce::uint8) flags); }

        MidiInput& block (int numFrames, std::initializer_list<std::pair<int, std::vector<int>>> events, int key = -1)
        {
            u16 (numFrames - 1);
            bytes.push_back ((juce::uint8) (events.size() | (key >= 0 ? 8 : 0)));

            if (key >= 0)
                bytes.push_back ((juce::uint8) key);

            for (auto& [position, message] : events)
            {
                u16 (position + 2);
                bytes.push_back ((juce::uint8) (message.size() - 1));

                for (auto b : message)
                    bytes.push_back ((juce::uint8) b);
            }

            return *this;
        }

        void u16 (int v)
        {
            bytes.push_back ((juce::uint8) (v & 0xff));
            bytes.push_back ((juce::uint8) (v >> 8));
        }

        juce::MemoryBlock get() const { return { bytes.data(), bytes.size() }; }

        std::vector<juce::uint8> bytes;
    };

    void midiRuns()
    {
        save ("midi", "note-half-wet", MidiInput (2)
              .block (512, { { 0, { 0x90, 60, 100 } }, { 300, { 0x80, 60, 0 } } })
              .block (1024, {})
              .block (256, {})
              .get());

        save ("midi", "legato-running-status-low-rate", MidiInput (8)
              .block (128, { { 0, { 0x91, 62, 90 } }, { 10, { 65, 90 } }, { 20, { 0xb1, 1, 40 } }, { 30, { 11, 127 } } })
              .block (1, { { 0, { 0xe1, 0, 80 } } })
              .block (4096, { { 100, { 0x81, 65, 0 } }, { 200, { 0x91, 62, 0 } } })
              .block (700, {})
              .get());

        save ("midi", "sysex-truncated-keyboard", MidiInput (1)
              .block (256, { { 0, { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 } }, { 5, { 0xf8 } }, { 9, { 0x9f, 70 } } }, 64)
              .block (333, { { 3, { 0x9f, 70, 1 } }, { 40, { 0x8f, 70 } } }, 0x80 | 64)
              .block (64, {})
              .get());
    }

    //==============================================================================
    juce::MemoryBlock midiFileBytes (const juce::MidiFile& file, int type)
    {
        juce::MemoryOutputStream out;
        file.writeTo (out, type);
        return out.getMemoryBlock();
    }

    void midiFiles()
    {
        juce::MidiMessageSequence melody;
        melody.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        melody.addEvent (juce::MidiMessage::noteOff (1, 60), 480);
        melody.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 480);
        melody.addEvent (juce::MidiMessage::controllerEvent (1, 11, 70), 600);
        melody.addEvent (juce::MidiMessage::noteOff (1, 64), 960);

        juce::MidiFile single;
        single.setTicksPerQuarterNote (480);
        single.addTrack (melody);
        save ("smf", "format0.mid", midiFileBytes (single, 0));

        juce::MidiMessageSequence tempo;
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (750000), 480);

        juce::MidiFile tracks;
        tracks.setTicksPerQuarterNote (480);
        tracks.addTrack (tempo);
        tracks.addTrack (melody);
        save ("smf", "format1-tempo.mid", midiFileBytes (tracks, 1));

        juce::MidiFile smpte;
        smpte.setSmpteTimeFormat (25, 40);
        smpte.addTrack (melody);
        save ("smf", "smpte.mid", midiFileBytes (smpte, 1));
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: sonabrix-fuzz-seeds CORPUS_FOLDER" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    archives();
    states();
    midiRuns();
    midiFiles();
    return failed ? 1 : 0;
}
