// The processor inside someone else's host: nothing may hold up the host's message
// thread, end its process, or reach from one instance into another.

#include "tests/support/EngineHarness.h"

#include "engine/PluginBundle.h"
#include "tests/support/AllocationCounter.h"
#include "ui/ClarinetAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <thread>

using WrapperType = juce::AudioProcessor::WrapperType;

namespace
{
    /** As JUCE's wrappers create the processor: the format set while it is built. */
    struct AsFormat
    {
        explicit AsFormat (WrapperType type) { set (type); }
        ~AsFormat() { set (juce::AudioProcessor::wrapperType_Undefined); }

        static void set (WrapperType type)
        {
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
            juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        }
    };

    /** A plug-in's processor reading the given archive with the test key. */
    std::unique_ptr<ClarinetAudioProcessor> makePlugin (const juce::File& archive,
                                                        WrapperType type = juce::AudioProcessor::wrapperType_VST3)
    {
        AsFormat format (type);
        auto env = ClarinetAudioProcessor::Environment::forPlugin (type);
        env.archive = archive;
        env.archiveKey = fixtures::testKey;
        return std::make_unique<ClarinetAudioProcessor> (env);
    }

    /** Writes an archive holding the first numRows instruments of the catalogue, each
        entry the harness's constant recording, turned down where the instrument's gain
        would take it past full scale (the loader refuses such an entry). */
    juce::File writeArchive (const juce::File& file, size_t numRows)
    {
        sonabrix::ArchiveWriter writer;
        const auto catalogue = sonabrix::makeInstrumentCatalogue();

        for (size_t row = 0; row < numRows; ++row)
        {
            const auto scale = juce::jmin (1.0f, 1.0f / (0.7f * catalogue[row].gain));

            fixtures::addInstrumentEntries (writer, catalogue[row], [scale] (bool legato, int number)
            {
                auto recording = fixtures::constantLayers (legato, number);
                recording.applyGain (scale);
                return fixtures::flacOf (recording);
            });
        }

        juce::String error;
        writer.writeTo (file, fixtures::testKey, error);
        return file;
    }

    /** Every instrument, written once for all the tests here. */
    juce::File fiveInstruments()
    {
        static const fixtures::TempFolder temp;
        static const auto archive = writeArchive (temp.file ("Quovintel"), (size_t) sonabrix::numInstruments);
        return archive;
    }

    bool waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    bool isLoadedAndIdle (const ClarinetAudioProcessor& p)
    {
        return p.instrumentReady() && ! p.instrumentPreparing();
    }

    juce::MidiBuffer noteOn (int note, int position = 0)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position);
        return midi;
    }

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude (0, buffer.getNumSamples());
    }

    /** The drift held still, so that two runs of the same notes give the same samples. */
    void holdStill (ClarinetAudioProcessor& p)
    {
        p.applyReverberation (-100.0f);
        p.drift = 0.0f;
        p.driftElapsed = -1.0e9f;
        p.expression = 100;
        p.dynamics = 100.0f;
    }
}

TEST (PluginBundle, TheArchiveLiesInsideTheBundleOfEachFormat)
{
    struct Case { WrapperType type; const char* binary; const char* resources; };

    const Case cases[] {
        { juce::AudioProcessor::wrapperType_LV2,  "/usr/lib/lv2/Sonabrix.lv2/Sonabrix.so", "/usr/lib/lv2/Sonabrix.lv2/Resources" },
        { juce::AudioProcessor::wrapperType_VST3, "/home/u/.vst3/Sonabrix.vst3/Contents/x86_64-linux/Sonabrix.so",
                                                  "/home/u/.vst3/Sonabrix.vst3/Contents/Resources" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sonabrix::pluginResourcesFolder (juce::File (c.binary), c.type).getFullPathName(), juce::String (c.resources));

    // In this test program the module is the program itself.
    const auto module = sonabrix::loadedModuleFile();
    EXPECT_TRUE (module.existsAsFile());
    EXPECT_EQ (module.getFileName(), juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName());
}

TEST (Plugin, TheFactoryGivesPluginHostsAQuietProcessorThatAsksForMidi)
{
    // Beside this test program there is no bundle and no archive: a plug-in's processor
    // must still be made, without a box and without ending the process.
    for (auto type : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        std::unique_ptr<juce::AudioProcessor> made;
        {
            AsFormat format (type);
            made.reset (createPluginFilter());
        }

        auto* p = dynamic_cast<ClarinetAudioProcessor*> (made.get());
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->wrapperType, type);
        EXPECT_TRUE (p->acceptsMidi());
        EXPECT_TRUE (p->loadsInBackground);
        EXPECT_TRUE (p->archiveMissing.load());
        EXPECT_TRUE (p->missingArchiveWarning.startsWith ("Cannot find resources file. Please reinstall the application"));
        EXPECT_TRUE (p->missingArchiveWarning.contains ("Resources/Quovintel"));
        EXPECT_FALSE (p->isTimerRunning()) << "a host routes MIDI: no controller monitor";
        EXPECT_EQ (p->getNumPrograms(), 5) << "hosts list the instruments as presets";
        EXPECT_EQ (p->getProgramName (0), juce::String ("Clarinet"));
    }

    // The app's and the tools' processors keep their answer.
    fixtures::TempFolder temp;
    fixtures::Reports reports;
    ClarinetAudioProcessor tool (fixtures::environment (temp.file ("none"), fixtures::testKey, reports));
    EXPECT_FALSE (tool.acceptsMidi());
    EXPECT_EQ (tool.getProgramName (4), juce::String ("Viola"));
}

TEST (Plugin, AHostForcingAnotherSizeLeavesTheArtworkUnderItsKnobs)
{
    // Some hosts squeeze a fixed-size editor into the room they have; what still shows
    // must stay in place, the artwork under its knobs and selectors.
    fixtures::TempFolder temp;
    auto p = makePlugin (temp.file ("none"));
    p->archiveMissing = false;
    ClarinetAudioProcessorEditor editor (*p);
    const juce::Rectangle<int> upper (0, 0, 720, 400);
    const auto asDesigned = editor.createComponentSnapshot (upper);

    editor.setSize (720, 511);
    const auto squeezed = editor.createComponentSnapshot (upper);

    for (int y = 0; y < upper.getHeight(); y += 3)
        for (int x = 0; x < upper.getWidth(); x += 3)
            ASSERT_EQ (squeezed.getPixelAt (x, y), asDesigned.getPixelAt (x, y)) << x << ", " << y;
}

TEST (Plugin, AMissingArchiveRendersSilenceAndTheEditorSaysWhy)
{
    fixtures::TempFolder temp;
    auto p = makePlugin (temp.file ("Resources/Quovintel"));
    fixtures::prepare (*p, 48000.0, 256);
    const auto state = fixtures::stateBlock ("<Root Reverberation=\"20\" Instrument=\"3\"/>");
    p->setStateInformation (state.getData(), (int) state.getSize());

    juce::AudioBuffer<float> buffer (2, 256);
    auto midi = noteOn (69);

    for (int b = 0; b < 50; ++b)
    {
        p->processBlock (buffer, midi);
        ASSERT_EQ (peakOf (buffer), 0.0f);
    }

    EXPECT_FALSE (p->instrumentPreparing()) << "nothing to wait for: the editor shows no progress";

    ClarinetAudioProcessorEditor editor (*p);
    editor.timerCallback();
    EXPECT_TRUE (editor.statusPanel.isVisible());
    EXPECT_EQ (editor.statusPanel.mode, StatusPanel::Mode::warning);
    EXPECT_TRUE (editor.statusPanel.text.contains ("Cannot find resources file"));
    EXPECT_TRUE (editor.statusPanel.text.contains (temp.file ("Resources/Quovintel").getFullPathName()));
}

TEST (Plugin, LoadsInTheBackgroundWhileBlocksRenderSilenceAndTheEditorShowsProgress)
{
    // The built sound set: a load long enough to be seen under way.
    const juce::File archive (SONABRIX_BUILT_ARCHIVE);

    if (archive.getSize() < 1000000)
        GTEST_SKIP() << "the build packed no sound set";

    AsFormat format (juce::AudioProcessor::wrapperType_LV2);
    auto env = ClarinetAudioProcessor::Environment::forPlugin (juce::AudioProcessor::wrapperType_LV2);
    env.archive = archive;
    ClarinetAudioProcessor p (env);

    ClarinetAudioProcessorEditor editor (p);
    fixtures::prepare (p, 44100.0, 128); // returns at once: the load goes on behind it
    editor.timerCallback();

    // The instrument is prepared from the processor's creation on, and may already be
    // ready here (the editor's images take a while); while it is not, the panel says so.
    const auto loadingSeen = p.instrumentPreparing() && ! p.instrumentReady();

    if (loadingSeen)
    {
        EXPECT_EQ (editor.statusPanel.mode, StatusPanel::Mode::progress);
        EXPECT_EQ (editor.statusPanel.text, juce::String ("Loading the instrument"));
    }

    juce::AudioBuffer<float> buffer (2, 128);
    int silentWhileLoading = 0;

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (! isLoadedAndIdle (p))
    {
        ASSERT_LT (juce::Time::getMillisecondCounter(), deadline) << "the load never ended";
        ASSERT_FALSE (p.instrumentFailed());

        const auto loadedBefore = p.instrumentReady();
        auto midi = noteOn (62);
        p.processBlock (buffer, midi);

        if (! loadedBefore && ! p.instrumentReady())
        {
            ASSERT_EQ (peakOf (buffer), 0.0f);
            ++silentWhileLoading;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (loadingSeen)
    {
        EXPECT_GT (silentWhileLoading, 0);
    }

    // Loaded: a note sounds, and the panel goes.
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        auto midi = b == 0 ? noteOn (62) : juce::MidiBuffer();
        p.processBlock (buffer, midi);
        peak = std::max (peak, peakOf (buffer));
    }

    EXPECT_GT (peak, 0.001f);
    editor.timerCallback();
    EXPECT_FALSE (editor.statusPanel.isVisible());
    EXPECT_FALSE (p.instrumentFailed());
}

TEST (Plugin, AnOfflineRenderWaitsForTheLoadSoABounceNeverStartsSilent)
{
    auto p = makePlugin (fiveInstruments());
    p->setNonRealtime (true);
    fixtures::prepare (*p, 44100.0, 512);

    // A host restores its session and starts the bounce at once.
    const auto state = fixtures::stateBlock ("<Root Reverberation=\"-100\" Instrument=\"3\"/>");
    p->setStateInformation (state.getData(), (int) state.getSize());

    const auto& flute = p->instruments[3];
    juce::AudioBuffer<float> buffer (2, 512);
    auto midi = noteOn (flute.lowestNote + 2);
    p->processBlock (buffer, midi);

    EXPECT_TRUE (p->instrumentReady());
    EXPECT_EQ (p->lowestNote.load(), flute.lowestNote);
    EXPECT_GT (peakOf (buffer), 0.01f) << "the first block of the bounce has the note";
}

TEST (Plugin, RequestsMadeDuringALoadEndWithTheLatest)
{
    auto p = makePlugin (fiveInstruments());
    fixtures::prepare (*p);

    for (int row : { 1, 4, 2 })
        p->loadInstrument (row);

    ASSERT_TRUE (waitUntil ([&] { return isLoadedAndIdle (*p) && p->lowestNote.load() == p->instruments[2].lowestNote; }));
    EXPECT_EQ (p->currentInstrument.load(), 2);
    EXPECT_EQ (p->highestNote.load(), p->instruments[2].highestNote);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("Instrument"), 2);
}

TEST (Plugin, InstancesPlayIndependentlyAndOneCanGoWhileAnotherPlays)
{
    const auto archive = fiveInstruments();
    constexpr int blockSize = 256, numBlocks = 400;

    auto loaded = [&] (int row)
    {
        auto p = makePlugin (archive);
        fixtures::prepare (*p, 44100.0, blockSize);
        p->loadInstrument (row);
        EXPECT_TRUE (waitUntil ([&] { return isLoadedAndIdle (*p); }));
        holdStill (*p);
        return p;
    };

    // A held clarinet note, rendered with no other instance about.
    auto playClarinet = [&] (ClarinetAudioProcessor& p, const std::function<void (int)>& betweenBlocks)
    {
        juce::AudioBuffer<float> out (2, blockSize * numBlocks), block (2, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            auto midi = b == 0 ? noteOn (60) : juce::MidiBuffer();
            p.processBlock (block, midi);
            out.copyFrom (0, b * blockSize, block, 0, 0, blockSize);
            betweenBlocks (b);
        }

        return out;
    };

    auto alone = loaded (0);
    const auto reference = playClarinet (*alone, [] (int) {});
    alone.reset();

    // The same note while a viola plays its own notes and then goes, its destruction
    // on this (the message) thread while the clarinet renders on another.
    auto clarinet = loaded (0);
    auto viola = loaded (4);
    std::atomic<int> clarinetBlocks { 0 };
    juce::AudioBuffer<float> together;

    std::thread audio ([&]
    {
        together = playClarinet (*clarinet, [&] (int b)
        {
            clarinetBlocks = b + 1;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        });
    });

    juce::AudioBuffer<float> violaBlock (2, blockSize);
    float violaPeak = 0.0f;

    for (int b = 0; b < 100; ++b)
    {
        auto midi = b % 20 == 0 ? noteOn (60 + b / 20) : juce::MidiBuffer();
        viola->processBlock (violaBlock, midi);
        violaPeak = std::max (violaPeak, peakOf (violaBlock));
    }

    EXPECT_GT (violaPeak, 0.01f);
    waitUntil ([&] { return clarinetBlocks.load() > numBlocks / 3; });
    viola.reset();
    audio.join();

    for (int i = 0; i < together.getNumSamples(); ++i)
        ASSERT_EQ (together.getSample (0, i), reference.getSample (0, i)) << "frame " << i;
}

TEST (Plugin, AFailedLoadIsToldUntilALaterLoadSucceeds)
{
    // An archive that holds the clarinet alone: any other instrument fails to load.
    fixtures::TempFolder temp;
    auto p = makePlugin (writeArchive (temp.file ("Quovintel"), 1));
    fixtures::prepare (*p);
    ClarinetAudioProcessorEditor editor (*p);

    p->loadInstrument (3);
    ASSERT_TRUE (waitUntil ([&] { return ! p->instrumentPreparing(); }));
    EXPECT_TRUE (p->instrumentFailed());
    EXPECT_FALSE (p->instrumentReady());
    editor.timerCallback();
    EXPECT_EQ (editor.statusPanel.mode, StatusPanel::Mode::warning);

    p->loadInstrument (0);
    ASSERT_TRUE (waitUntil ([&] { return isLoadedAndIdle (*p); }));
    EXPECT_FALSE (p->instrumentFailed());
    editor.timerCallback();
    EXPECT_FALSE (editor.statusPanel.isVisible());
}

TEST (Plugin, AnInstanceRemovedWhileItLoadsGoesCleanly)
{
    const auto archive = fiveInstruments();

    for (int i = 0; i < 5; ++i)
    {
        auto p = makePlugin (archive);
        fixtures::prepare (*p);
        p->loadInstrument (i);
        p.reset(); // waits for the load under way: no thread is left writing into it
    }
}

TEST (Realtime, APluginsProcessingAllocatesNothingOnlineOrOffline)
{
   #if ! SONABRIX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
   #endif

    auto p = makePlugin (fiveInstruments());
    fixtures::prepare (*p, 96000.0, 333);
    ASSERT_TRUE (waitUntil ([&] { return isLoadedAndIdle (*p); }));
    p->applyReverberation (30.0f);

    juce::AudioBuffer<float> buffer (2, 333);
    std::vector<juce::MidiBuffer> blocks (300);

    for (int b = 0; b < (int) blocks.size(); ++b)
    {
        const auto note = 50 + (b * 7) % 40;
        blocks[(size_t) b].addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), b % 333);
        blocks[(size_t) b].addEvent (juce::MidiMessage::controllerEvent (1, 11, b % 128), (b * 3) % 333);
        if (b % 3 == 0)
            blocks[(size_t) b].addEvent (juce::MidiMessage::noteOff (1, note), 332);
    }

    fixtures::allocationCount = 0;

    for (int b = 0; b < (int) blocks.size(); ++b)
    {
        p->setNonRealtime (b >= 150); // a bounce after playing live
        fixtures::countingAllocations = true;
        p->processBlock (buffer, blocks[(size_t) b]);
        fixtures::countingAllocations = false;
    }

    EXPECT_EQ (fixtures::allocationCount, 0);
    EXPECT_GT (peakOf (buffer), 0.0f);
}
