// Preparing an instrument's recordings in the sample store, and choosing instruments.

#include "engine/EntryDecoder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ReferenceLoad.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace
{
    constexpr int entryFrames = 300;

    /** Channel c of entry N holds N/10000 + c/1000 plus a slow ramp, on the 24-bit grid:
        no louder than a trumpet's entry may be (its gain is 5.6). */
    float entryValue (int number, int channel, int frame)
    {
        return fixtures::q24 (number / 10000.0 + channel / 1000.0 + frame * 1.0e-6);
    }

    juce::MemoryBlock numberedEntry (bool legato, int number)
    {
        const auto offset = legato ? 500 : 0; // tell the two kinds apart
        return fixtures::flacOf (fixtures::makeAudio (4, entryFrames, [=] (int c, int i) { return entryValue (number + offset, c, i); }));
    }

    /** The entry number a buffer was decoded from (with 500 added for legato entries). */
    int numberIn (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getNumSamples() > 0 ? juce::roundToInt (buffer.getSample (0, 0) * 10000.0) : -1;
    }

    struct LoadingTest : ::testing::Test
    {
        static void SetUpTestSuite()
        {
            folder = std::make_unique<fixtures::TempFolder>();
            writeArchive (archive(), {});
        }

        static void TearDownTestSuite() { folder.reset(); }

        static juce::File archive() { return folder->file ("Quovintel"); }

        /** Every entry of every row, but for the names to leave out. */
        static void writeArchive (const juce::File& file, const juce::StringArray& leaveOut)
        {
            sonabrix::ArchiveWriter writer;

            for (auto& info : sonabrix::makeInstrumentCatalogue())
                fixtures::addInstrumentEntries (writer, info, numberedEntry, leaveOut);

            juce::String error;
            ASSERT_TRUE (writer.writeTo (file, fixtures::testKey, error)) << error;
        }

        std::unique_ptr<ClarinetAudioProcessor> makeProcessor (const juce::File& file = archive(), const juce::String& key = fixtures::testKey)
        {
            return std::make_unique<ClarinetAudioProcessor> (fixtures::environment (file, key, reports));
        }

        static std::unique_ptr<fixtures::TempFolder> folder;
        fixtures::Reports reports;
    };

    std::unique_ptr<fixtures::TempFolder> LoadingTest::folder;
}

TEST (EntryNames, FollowTheCatalogueForEveryRow)
{
    struct Case { int row; const char* first; const char* last; int entriesPerKind; };

    const Case cases[] {
        { 0, "wonRIDA-vels_10aligned-adjusted.flac",    "wonRIDA-vels_54aligned-adjusted.flac",    23 },
        { 1, "wonBEMUK-vels_10aligned-adjusted.flac",   "wonBEMUK-vels_50aligned-adjusted.flac",   21 },
        { 2, "wonGL-vels_10aligned-adjusted.flac",      "wonGL-vels_50aligned-adjusted.flac",      21 },
        { 3, "wonPASIROK-vels_10aligned-adjusted.flac", "wonPASIROK-vels_48aligned-adjusted.flac", 20 },
        { 4, "wonZETHUM-vels_10aligned-adjusted.flac",  "wonZETHUM-vels_46aligned-adjusted.flac",  19 },
    };

    const auto catalogue = sonabrix::makeInstrumentCatalogue();

    for (auto& c : cases)
    {
        const auto& info = catalogue[(size_t) c.row];
        juce::StringArray names;

        for (int n = info.lowestNote; n <= info.highestNote; ++n)
            names.addIfNotAlreadyThere (ClarinetAudioProcessor::entryName (info.samplePrefix, info.lowestNote, n, false));

        EXPECT_EQ (names[0], c.first);
        EXPECT_EQ (names[names.size() - 1], c.last);
        EXPECT_EQ (names.size(), c.entriesPerKind);
    }

    EXPECT_EQ (ClarinetAudioProcessor::entryName ("wonRIDA", 50, 53, false), "wonRIDA-vels_12aligned-adjusted.flac");
    EXPECT_EQ (ClarinetAudioProcessor::entryName ("wonRIDA", 50, 53, true), "wonRIDA-realleg-vels_12aligned-adjusted.flac");
}

TEST (LoadProgress, CoversEachPassHalfAndEndsAtExactlyOne)
{
    for (auto& info : sonabrix::makeInstrumentCatalogue())
    {
        EXPECT_EQ (ClarinetAudioProcessor::loadProgress (info.lowestNote, info.highestNote, 0, info.lowestNote), 0.0);
        EXPECT_EQ (ClarinetAudioProcessor::loadProgress (info.lowestNote, info.highestNote, 0, info.highestNote), 0.5);
        EXPECT_EQ (ClarinetAudioProcessor::loadProgress (info.lowestNote, info.highestNote, 1, info.highestNote), 1.0);
    }

    // One note: no division by zero, and still ending at 1.
    EXPECT_EQ (ClarinetAudioProcessor::loadProgress (60, 60, 0, 60), 0.5);
    EXPECT_EQ (ClarinetAudioProcessor::loadProgress (60, 60, 1, 60), 1.0);
}

TEST_F (LoadingTest, FillsBothPassesWithSharedEntriesForNotePairs)
{
    auto processor = makeProcessor();
    processor->loadInstrument (0);
    auto recording = [&] (int note, bool legato) { return fixtures::storedRecording (*processor, note, legato); };

    ASSERT_TRUE (processor->instrumentReady());
    EXPECT_FALSE (processor->instrumentPreparing());
    EXPECT_EQ (processor->instrumentGain.load(), 0.7f);
    EXPECT_EQ (processor->legatoTimes.load(), processor->clarinetLegatoTimes);

    EXPECT_EQ (numberIn (recording (50, false)), 10);
    EXPECT_EQ (numberIn (recording (51, false)), 10);
    EXPECT_EQ (numberIn (recording (52, false)), 12);
    EXPECT_EQ (numberIn (recording (94, false)), 54);
    EXPECT_EQ (numberIn (recording (51, true)), 510);
    EXPECT_EQ (numberIn (recording (49, false)), -1);   // outside the range: none
    EXPECT_EQ (numberIn (recording (95, false)), -1);
    EXPECT_EQ (processor->store->recordingFor (0, 50, false), processor->store->recordingFor (0, 51, false));

    const auto note = recording (51, false);
    ASSERT_EQ (note.getNumChannels(), 4);
    ASSERT_EQ (note.getNumSamples(), entryFrames);
    EXPECT_EQ (note.getSample (3, 299), entryValue (10, 3, 299));
}

TEST_F (LoadingTest, BuffersEqualTheStraightforwardLoad)
{
    auto processor = makeProcessor();
    juce::AudioBuffer<float> legato[128], notes[128];

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        processor->loadInstrument (row);
        const auto& info = processor->instruments[(size_t) row];
        ASSERT_TRUE (reference::loadInstrument (archive(), fixtures::testKey, info, legato, notes));

        for (int n = info.lowestNote; n <= info.highestNote; ++n)
            for (auto [ours, theirs] : { std::pair { fixtures::storedRecording (*processor, n, true), &legato[n] },
                                         std::pair { fixtures::storedRecording (*processor, n, false), &notes[n] } })
            {
                ASSERT_EQ (ours.getNumChannels(), theirs->getNumChannels());
                ASSERT_EQ (ours.getNumSamples(), theirs->getNumSamples());

                for (int c = 0; c < ours.getNumChannels(); ++c)
                    ASSERT_EQ (0, std::memcmp (ours.getReadPointer (c), theirs->getReadPointer (c),
                                               sizeof (float) * (size_t) ours.getNumSamples())) << row << " " << n;
            }
    }
}

TEST_F (LoadingTest, EveryInstrumentStaysAtHandAndASwitchLoadsNothing)
{
    auto processor = makeProcessor();
    processor->loadInstrument (0);
    processor->loadInstrument (3);

    ASSERT_TRUE (processor->instrumentReady());
    EXPECT_EQ (processor->currentInstrument.load(), 3);
    EXPECT_EQ (processor->lowestNote.load(), 47);
    EXPECT_EQ (processor->highestNote.load(), 86);
    EXPECT_EQ (processor->legatoTimes.load(), processor->fluteLegatoTimes);
    EXPECT_EQ (numberIn (fixtures::storedRecording (*processor, 86, false)), 48);  // flute, entry 48
    EXPECT_EQ (numberIn (fixtures::storedRecording (*processor, 87, false)), -1);  // beyond the flute
    EXPECT_EQ (processor->store->state (0), sonabrix::SampleStore::State::ready);   // the clarinet stays

    // Back to the clarinet: nothing is prepared again.
    const auto decodes = processor->store->decodes();
    processor->selectInstrument (0);
    EXPECT_TRUE (processor->instrumentReady());
    EXPECT_EQ (numberIn (fixtures::storedRecording (*processor, 94, false)), 54);
    EXPECT_LE (processor->store->decodes(), decodes + 1);
}

// A decoder handed the index bytes would scan forward to the first entry's stream and
// load the wrong recording; a missing name must fail the instrument instead.
TEST_F (LoadingTest, AMissingEntryFailsItsInstrumentWithItsNameAndIsNotRetried)
{
    fixtures::TempFolder temp;
    const auto damaged = temp.file ("Quovintel");
    writeArchive (damaged, { "wonRIDA-vels_30aligned-adjusted.flac" });

    auto processor = makeProcessor (damaged);

    ::testing::internal::CaptureStderr();
    fixtures::prepare (*processor); // the first prepareToPlay prepares the instrument
    processor->prepareToPlay (44100.0, 512);
    const auto errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (errors, "Could not load track from file wonRIDA-vels_30aligned-adjusted.flac\n");
    EXPECT_FALSE (processor->instrumentReady());
    EXPECT_FALSE (processor->instrumentPreparing());
    EXPECT_TRUE (processor->instrumentFailed());
    EXPECT_EQ (numberIn (fixtures::storedRecording (*processor, 69, false)), -1);

    // Another instrument of the same archive plays.
    processor->loadInstrument (3);
    EXPECT_TRUE (processor->instrumentReady());
    EXPECT_EQ (numberIn (fixtures::storedRecording (*processor, 47, false)), 10);
}

TEST_F (LoadingTest, AWrongKeyFindsNoAudioAndTheArchiveGoingAwayEndsQuietly)
{
    {
        auto processor = makeProcessor (archive(), "another key entirely, of the same seventy characters length, really!");
        ::testing::internal::CaptureStderr();
        processor->loadInstrument (1);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Could not load track from file wonBEMUK-realleg-vels_10aligned-adjusted.flac\n");
        EXPECT_FALSE (processor->instrumentReady());
    }
    {
        fixtures::TempFolder temp;
        const auto copy = temp.file ("Quovintel");
        ASSERT_TRUE (archive().copyFileTo (copy));
        auto processor = makeProcessor (copy);
        ASSERT_TRUE (copy.deleteFile());

        // Gone before its entries are read: the instrument fails, nothing crashes.
        ::testing::internal::CaptureStderr();
        processor->loadInstrument (2);
        EXPECT_TRUE (juce::String (::testing::internal::GetCapturedStderr()).startsWith ("Could not load track from file wonGL-realleg-vels_10"));
        EXPECT_FALSE (processor->instrumentReady());
        EXPECT_FALSE (processor->instrumentPreparing());
    }
}

TEST_F (LoadingTest, ReportsProgressInOrderUpToOne)
{
    auto processor = makeProcessor();
    // Read from before the preparation starts (the workers may finish an entry before
    // the first look from inside the wait).
    std::vector<float> progress { processor->store->progress (4) };
    processor->selectInstrument (4);
    processor->store->waitUntilPrepared (4, -1, [&]
    {
        progress.push_back (processor->preparationProgress());
        return false;
    });
    progress.push_back (processor->preparationProgress());

    EXPECT_EQ (progress.front(), 0.0f);
    EXPECT_EQ (progress.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
}

TEST_F (LoadingTest, DecodingAgainGivesIdenticalRecordings)
{
    auto processor = makeProcessor();
    processor->loadInstrument (2);
    const auto first = fixtures::storedRecording (*processor, 60, false);

    auto another = makeProcessor (archive(), fixtures::testKey);
    EXPECT_EQ (another->store, processor->store) << "one store per archive in a process";
    processor.reset();
    another.reset();

    auto processor2 = makeProcessor();
    processor2->loadInstrument (2);
    const auto second = fixtures::storedRecording (*processor2, 60, false);
    ASSERT_EQ (first.getNumSamples(), second.getNumSamples());
    EXPECT_EQ (0, std::memcmp (first.getReadPointer (2), second.getReadPointer (2), sizeof (float) * entryFrames));
}

//==============================================================================
// Damaged entries: refused, each with one line naming it and why, and never played.

namespace
{
    constexpr int trumpetRow = 2;
    constexpr int damagedNote = 70;
    constexpr int soundSetFrames = 9000; // two full FLAC frames of 4096 and a short one

    const InstrumentInfo& trumpet()
    {
        static const auto info = sonabrix::makeInstrumentCatalogue()[(size_t) trumpetRow];
        return info;
    }

    juce::String damagedName()
    {
        return ClarinetAudioProcessor::entryName (trumpet().samplePrefix, trumpet().lowestNote, damagedNote, false);
    }

    /** Four 16-bit layers as the sound set's: a tone with a little noise, so that the FLAC
        frames are mostly audio data, peaking near level (0.1 times the trumpet's gain of
        5.6 is 0.56 of full scale). */
    juce::AudioBuffer<float> soundSetLike (int number, int numChannels = 4, double level = 0.1)
    {
        juce::Random random (number);
        return fixtures::makeAudio (numChannels, soundSetFrames, [&] (int c, int i)
        {
            return (float) (level * (0.9 * (c + 1) / numChannels * std::sin (0.03 * (number + 1) * i)
                                     + 0.1 * (random.nextDouble() - 0.5)));
        });
    }

    juce::MemoryBlock flac16 (const juce::AudioBuffer<float>& audio, double sampleRate = 44100.0)
    {
        juce::MemoryBlock block;
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate,
                                                                               (unsigned int) audio.getNumChannels(), 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset();
        return block;
    }

    const juce::MemoryBlock& goodEntry (bool legato, int number)
    {
        static std::map<int, juce::MemoryBlock> made;
        const auto key = number + (legato ? 500 : 0);

        if (made.count (key) == 0)
            made[key] = flac16 (soundSetLike (key));

        return made[key];
    }

    /** The stream's header (STREAMINFO) starts after "fLaC" and its block header. */
    constexpr size_t streamInfo = 8;

    juce::MemoryBlock withByte (juce::MemoryBlock block, size_t position, juce::uint8 value)
    {
        static_cast<juce::uint8*> (block.getData())[position] = value;
        return block;
    }

    juce::uint8 byteOf (const juce::MemoryBlock& block, size_t position)
    {
        return static_cast<const juce::uint8*> (block.getData())[position];
    }

    /** The header's length in frames (36 bits from the low half of its 14th byte). */
    juce::MemoryBlock withLength (juce::MemoryBlock block, juce::uint64 frames)
    {
        auto* bytes = static_cast<juce::uint8*> (block.getData()) + streamInfo + 13;
        bytes[0] = (juce::uint8) ((bytes[0] & 0xf0) | ((frames >> 32) & 0x0f));

        for (int i = 0; i < 4; ++i)
            bytes[1 + i] = (juce::uint8) (frames >> (8 * (3 - i)));

        return block;
    }

    /** Index records: name, then offset from the data base and size (8 bytes each, little-endian). */
    struct IndexRecord { size_t offsetField; juce::int64 offset, size; };

    juce::int64 readInt64 (const juce::MemoryBlock& block, size_t position)
    {
        juce::int64 value = 0;
        std::memcpy (&value, static_cast<const char*> (block.getData()) + position, 8);
        return (juce::int64) juce::ByteOrder::swapIfBigEndian ((juce::uint64) value);
    }

    IndexRecord findRecord (const juce::MemoryBlock& plaintext, const juce::String& name)
    {
        const auto count = readInt64 (plaintext, 0);
        size_t position = 16;

        for (juce::int64 i = 0; i < count; ++i)
        {
            const juce::String recordName (juce::CharPointer_UTF8 (static_cast<const char*> (plaintext.getData()) + position));
            position += (size_t) recordName.getNumBytesAsUTF8() + 1;

            if (recordName == name)
                return { position, readInt64 (plaintext, position), readInt64 (plaintext, position + 8) };

            position += 16;
        }

        ADD_FAILURE() << "no index record for " << name;
        return {};
    }

    /** The trumpet's entries, the damaged note's replaced by damaged (written last when
        last is set), and the plaintext changed by patch before it is encrypted. */
    void writeTrumpet (const juce::File& file, const juce::MemoryBlock* damaged, bool last = false,
                       const std::function<void (juce::MemoryBlock&)>& patch = {})
    {
        sonabrix::ArchiveWriter writer;
        const auto name = damagedName();

        fixtures::addInstrumentEntries (writer, trumpet(), [&] (bool legato, int number)
        {
            const auto isDamaged = ClarinetAudioProcessor::entryName (trumpet().samplePrefix, trumpet().lowestNote,
                                                                      trumpet().lowestNote + number - 10, legato) == name;
            return isDamaged && damaged != nullptr ? *damaged : goodEntry (legato, number);
        }, last ? juce::StringArray { name } : juce::StringArray {});

        if (last)
            writer.addEntry (name, *damaged);

        juce::MemoryBlock plaintext;
        juce::String error;
        ASSERT_TRUE (writer.buildPlaintext (plaintext, error)) << error;

        if (patch)
            patch (plaintext);

        sonabrix::ArchiveWriter::encrypt (plaintext, fixtures::testKey);
        ASSERT_TRUE (file.replaceWithData (plaintext.getData(), plaintext.getSize()));
    }

    /** Plays every note of the trumpet's range, slurred one into the next at full
        expression; the largest magnitude of the output. */
    float peakPlayingEveryNote (ClarinetAudioProcessor& processor)
    {
        juce::AudioBuffer<float> block (2, 512);
        float peak = 0.0f;

        for (int note = trumpet().lowestNote; note <= trumpet().highestNote + 1; ++note)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 127), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);

            if (note <= trumpet().highestNote)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 120), 1);

            midi.addEvent (juce::MidiMessage::noteOff (1, note - 1), 2);

            for (int b = 0; b < 8; ++b, midi.clear())
            {
                block.clear();
                processor.processBlock (block, midi);
                peak = std::max (peak, block.getMagnitude (0, block.getNumSamples()));
            }
        }

        return peak;
    }
}

TEST_F (LoadingTest, ADamagedEntryIsRefusedWithOneLineAndItsInstrumentStaysSilent)
{
    const auto& good = goodEntry (false, damagedNote - trumpet().lowestNote + 10);
    const auto half = good.getSize() / 2;
    const auto loud = flac16 (soundSetLike (1, 4, 0.25));

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> write;
        const char* reason; // a regular expression for what follows the entry's name
    };

    const Case cases[] {
        { "a byte changed inside a frame",
          [&] (auto& f) { const auto d = withByte (good, half, (juce::uint8) (byteOf (good, half) ^ 0x5a)); writeTrumpet (f, &d); },
          "(a frame CRC mismatch|lost sync|a bad frame header|an unparseable stream) after [0-9]+ of 9000 frames" },
        { "an index pointing into the middle of another entry",
          [&] (auto& f) { writeTrumpet (f, nullptr, false, [] (juce::MemoryBlock& plaintext)
          {
              const auto other = findRecord (plaintext, ClarinetAudioProcessor::entryName (trumpet().samplePrefix, trumpet().lowestNote, 60, true));
              const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) (other.offset + other.size / 2));
              std::memcpy (static_cast<char*> (plaintext.getData()) + findRecord (plaintext, damagedName()).offsetField, &offset, 8);
          }); },
          "lost sync before the stream's header|no FLAC stream header at its position" },
        { "an entry cut short at the end of the archive",
          [&] (auto& f) { const juce::MemoryBlock d (good.getData(), half); writeTrumpet (f, &d, true); },
          "(the data ending|lost sync) after [0-9]+ of 9000 frames" },
        { "a header claiming more audio than the entry holds",
          [&] (auto& f) { const auto d = withLength (good, 9000 + 4096); writeTrumpet (f, &d); },
          "(lost sync|a bad frame header) after 9000 of 13096 frames" },
        { "a header claiming less audio than the entry holds",
          [&] (auto& f) { const auto d = withLength (good, 9000 - 4096); writeTrumpet (f, &d); },
          "more audio than its header says after 4096 of 4904 frames" },
        { "an MD5 signature changed",
          [&] (auto& f) { const auto d = withByte (good, streamInfo + 18, (juce::uint8) (byteOf (good, streamInfo + 18) ^ 1)); writeTrumpet (f, &d); },
          "an MD5 signature that does not match its audio" },
        { "a sample size changed in the header (12 bits for 16: the samples 16 times louder)",
          [&] (auto& f) { const auto d = withByte (good, streamInfo + 13, (juce::uint8) ((11 << 4) | (byteOf (good, streamInfo + 13) & 0x0f))); writeTrumpet (f, &d); },
          "a frame unlike its header \\(4 channels, 16 bits, 44100 Hz\\) after 0 of 9000 frames" },
        { "a rate the sound set never has",
          [&] (auto& f) { const auto d = flac16 (soundSetLike (1), 48000.0); writeTrumpet (f, &d); },
          "a rate of 48000 Hz, not 44100" },
        { "more channels than the layers",
          [&] (auto& f) { const auto d = flac16 (soundSetLike (1, 6)); writeTrumpet (f, &d); },
          "6 channels, more than the 4 layers" },
        { "samples louder than full scale at the trumpet's gain",
          [&] (auto& f) { writeTrumpet (f, &loud); },
          "a sample of 1\\.[0-9]+ at the instrument's gain, above 1\\.00 after 0 of 9000 frames" },
    };

    const auto prefix = "Could not load track from file " + damagedName() + ": ";

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fixtures::TempFolder temp;
        const auto file = temp.file ("Quovintel");
        c.write (file);

        auto processor = makeProcessor (file);
        processor->setNonRealtime (true);

        ::testing::internal::CaptureStderr();
        processor->loadInstrument (trumpetRow);
        fixtures::prepare (*processor); // a failed load is not retried
        const juce::String errors (::testing::internal::GetCapturedStderr());

        ASSERT_TRUE (errors.startsWith (prefix) && errors.endsWith ("\n")) << errors;
        const auto reason = errors.substring (prefix.length()).trimCharactersAtEnd ("\n");
        EXPECT_TRUE (std::regex_match (reason.toStdString(), std::regex (c.reason))) << reason;
        EXPECT_FALSE (reason.containsChar ('\n')) << "one line";

        EXPECT_FALSE (processor->instrumentReady());
        EXPECT_EQ (fixtures::storedRecording (*processor, damagedNote, false).getNumSamples(), 0) << "nothing of the entry kept";
        EXPECT_EQ (peakPlayingEveryNote (*processor), 0.0f);
    }

    // The same entries undamaged load and play, below full scale.
    fixtures::TempFolder temp;
    writeTrumpet (temp.file ("Quovintel"), nullptr);
    auto processor = makeProcessor (temp.file ("Quovintel"));
    processor->setNonRealtime (true);
    processor->loadInstrument (trumpetRow);
    fixtures::prepare (*processor);

    ASSERT_TRUE (processor->instrumentReady());
    const auto peak = peakPlayingEveryNote (*processor);
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (peak, 1.0f);
}

// Every entry the build packed: decoded to the same floats as JUCE's reader makes
// (renders stay as they were), and well inside the level bound, so that damage alone
// is refused.
TEST (SoundSet, EveryBuiltEntryLoadsAsJucesReaderReadsItWellInsideTheLevelBound)
{
    const juce::File archive (SONABRIX_BUILT_ARCHIVE);
    ClarinetAudioProcessor processor (ClarinetAudioProcessor::Environment::offline (archive));
    static reference::SampleArray legato, notes;

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        const auto& info = processor.instruments[(size_t) row];
        SCOPED_TRACE (info.name);
        processor.loadInstrument (row);
        ASSERT_TRUE (processor.instrumentReady());
        ASSERT_TRUE (reference::loadInstrument (archive, processor.archiveKey, info, legato, notes));
        float loudest = 0.0f;

        for (int n = info.lowestNote; n <= info.highestNote; ++n)
            for (auto [ours, theirs] : { std::pair { fixtures::storedRecording (processor, n, true), &legato[n] },
                                         std::pair { fixtures::storedRecording (processor, n, false), &notes[n] } })
            {
                ASSERT_EQ (ours.getNumChannels(), theirs->getNumChannels());
                ASSERT_EQ (ours.getNumSamples(), theirs->getNumSamples());

                for (int c = 0; c < ours.getNumChannels(); ++c)
                    ASSERT_EQ (0, std::memcmp (ours.getReadPointer (c), theirs->getReadPointer (c),
                                               sizeof (float) * (size_t) ours.getNumSamples())) << n;

                loudest = std::max (loudest, ours.getMagnitude (0, ours.getNumSamples()) * info.gain);
            }

        // The tool keeps each note's loud layer at 0.45 or below.
        ::testing::Test::RecordProperty ((info.name + " loudest sample at its gain").toStdString(), juce::String (loudest, 4).toStdString());
        EXPECT_LT (loudest, 0.5f * sonabrix::EntryDecoder::loudestOutput);
    }
}
