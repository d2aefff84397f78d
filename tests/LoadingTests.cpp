// Loading an instrument's recordings into the sample store.

#include "engine/InstrumentLoading.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ReferenceLoad.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int entryFrames = 300;

    /** Channel c of entry N holds N/1000 + c/100 plus a slow ramp, on the 24-bit grid. */
    float entryValue (int number, int channel, int frame)
    {
        return fixtures::q24 (number / 1000.0 + channel / 100.0 + frame * 1.0e-5);
    }

    juce::MemoryBlock numberedEntry (bool legato, int number)
    {
        const auto offset = legato ? 500 : 0; // tell the two kinds apart
        return fixtures::flacOf (fixtures::makeAudio (4, entryFrames, [=] (int c, int i) { return entryValue (number + offset, c, i); }));
    }

    /** The entry number a buffer was decoded from (with 500 added for legato entries). */
    int numberIn (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getNumSamples() > 0 ? juce::roundToInt (buffer.getSample (0, 0) * 1000.0) : -1;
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

    ASSERT_TRUE (processor->instrumentLoaded.load());
    EXPECT_FALSE (processor->instrumentLoading.load());
    EXPECT_EQ (processor->instrumentGain.load(), 0.7f);
    EXPECT_EQ (processor->legatoTimes.load(), processor->clarinetLegatoTimes);

    EXPECT_EQ (numberIn (processor->noteSamples[50]), 10);
    EXPECT_EQ (numberIn (processor->noteSamples[51]), 10);
    EXPECT_EQ (numberIn (processor->noteSamples[52]), 12);
    EXPECT_EQ (numberIn (processor->noteSamples[94]), 54);
    EXPECT_EQ (numberIn (processor->legatoSamples[51]), 510);
    EXPECT_EQ (numberIn (processor->noteSamples[49]), -1);   // outside the range: untouched
    EXPECT_EQ (numberIn (processor->noteSamples[95]), -1);

    const auto& note = processor->noteSamples[51];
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
            for (auto [ours, theirs] : { std::pair { &processor->legatoSamples[n], &legato[n] },
                                         std::pair { &processor->noteSamples[n], &notes[n] } })
            {
                ASSERT_EQ (ours->getNumChannels(), theirs->getNumChannels());
                ASSERT_EQ (ours->getNumSamples(), theirs->getNumSamples());

                for (int c = 0; c < ours->getNumChannels(); ++c)
                    ASSERT_EQ (0, std::memcmp (ours->getReadPointer (c), theirs->getReadPointer (c),
                                               sizeof (float) * (size_t) ours->getNumSamples())) << row << " " << n;
            }
    }
}

TEST_F (LoadingTest, AnotherInstrumentLeavesNotesOutsideItsRangeAlone)
{
    auto processor = makeProcessor();
    processor->loadInstrument (0);
    processor->loadInstrument (3);

    ASSERT_TRUE (processor->instrumentLoaded.load());
    EXPECT_EQ (processor->currentInstrument.load(), 3);
    EXPECT_EQ (processor->lowestNote.load(), 47);
    EXPECT_EQ (processor->highestNote.load(), 86);
    EXPECT_EQ (processor->legatoTimes.load(), processor->fluteLegatoTimes);
    EXPECT_EQ (numberIn (processor->noteSamples[86]), 48);  // flute, entry 48
    EXPECT_EQ (numberIn (processor->noteSamples[87]), 46);  // still the clarinet's
    EXPECT_EQ (numberIn (processor->noteSamples[94]), 54);  // clarinet
    EXPECT_EQ (numberIn (processor->noteSamples[47]), 10);
}

// A decoder handed the index bytes would scan forward to the first entry's stream and
// load the wrong recording; a missing name must fail the load instead.
TEST_F (LoadingTest, AMissingEntryStopsTheLoadWithItsNameAndIsNotRetried)
{
    fixtures::TempFolder temp;
    const auto damaged = temp.file ("Quovintel");
    writeArchive (damaged, { "wonRIDA-vels_30aligned-adjusted.flac" });

    auto processor = makeProcessor (damaged);

    ::testing::internal::CaptureStderr();
    fixtures::prepare (*processor); // the first prepareToPlay starts the load
    processor->prepareToPlay (44100.0, 512);
    const auto errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (errors, "Could not load track from file wonRIDA-vels_30aligned-adjusted.flac\n");
    EXPECT_FALSE (processor->instrumentLoaded.load());
    EXPECT_TRUE (processor->instrumentLoading.load());
    EXPECT_TRUE (processor->instrumentChanged.load());
    EXPECT_EQ (numberIn (processor->noteSamples[69]), 28);   // filled before the gap
    EXPECT_EQ (numberIn (processor->noteSamples[70]), -1);   // never reached
}

TEST_F (LoadingTest, AWrongKeyFindsNoAudioAndTheArchiveGoingAwayEndsQuietly)
{
    {
        auto processor = makeProcessor (archive(), "another key entirely, of the same seventy characters length, really!");
        ::testing::internal::CaptureStderr();
        processor->loadInstrument (1);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), "Could not load track from file wonBEMUK-realleg-vels_10aligned-adjusted.flac\n");
        EXPECT_FALSE (processor->instrumentLoaded.load());
    }
    {
        fixtures::TempFolder temp;
        const auto copy = temp.file ("Quovintel");
        ASSERT_TRUE (archive().copyFileTo (copy));
        auto processor = makeProcessor (copy);
        ASSERT_TRUE (copy.deleteFile());

        // Gone before the task starts: the presence check in loadInstrument already warns.
        processor->loadInstrument (2);
        EXPECT_EQ (reports.warnings.size(), 1);
        EXPECT_FALSE (processor->instrumentLoaded.load());
        EXPECT_FALSE (processor->instrumentLoading.load());
    }
}

TEST_F (LoadingTest, AnEmptyRangeLoadsNothingAndEndsLoaded)
{
    auto processor = makeProcessor();
    const InstrumentInfo inverted { "Nothing", 70, 69, "none", "none", 1.0f };
    std::vector<double> progress;

    EXPECT_TRUE (sonabrix::loadInstrumentRecordings (*processor, inverted, [&] (double p) { progress.push_back (p); }));
    EXPECT_TRUE (processor->instrumentLoaded.load());
    EXPECT_TRUE (progress.empty());

    for (auto& buffer : processor->noteSamples)
        EXPECT_EQ (buffer.getNumSamples(), 0);
}

TEST_F (LoadingTest, ReportsProgressInOrderUpToOne)
{
    auto processor = makeProcessor();
    std::vector<double> progress;
    ASSERT_TRUE (sonabrix::loadInstrumentRecordings (*processor, processor->instruments[4], [&] (double p) { progress.push_back (p); }));

    ASSERT_EQ (progress.size(), 2u * (84 - 48 + 1));
    EXPECT_EQ (progress.front(), 0.0);
    EXPECT_EQ (progress.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
}

TEST_F (LoadingTest, LoadingTwiceGivesIdenticalBuffers)
{
    auto processor = makeProcessor();
    processor->loadInstrument (2);
    juce::AudioBuffer<float> first (processor->noteSamples[60]);
    processor->loadInstrument (2);

    ASSERT_EQ (first.getNumSamples(), processor->noteSamples[60].getNumSamples());
    EXPECT_EQ (0, std::memcmp (first.getReadPointer (2), processor->noteSamples[60].getReadPointer (2), sizeof (float) * entryFrames));
}
