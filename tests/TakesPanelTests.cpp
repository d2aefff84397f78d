// The app's takes in its window: the TAKES control, the panel's list, its saves and
// deletes, and Ctrl+S, on a processor whose takes live in scratch folders.

#include "tests/support/EngineHarness.h"
#include "ui/ClarinetAudioProcessorEditor.h"

#include "engine/takes/TakeService.h"

#include <gtest/gtest.h>

namespace
{
    using sonabrix::takes::Event;
    using sonabrix::takes::TakeService;

    Event noteOn (juce::int64 frame, int note)
    {
        const std::uint8_t bytes[] { 0x90, (std::uint8_t) note, 100 };
        return Event::midi (frame, bytes, 3);
    }

    Event noteOff (juce::int64 frame, int note)
    {
        const std::uint8_t bytes[] { 0x80, (std::uint8_t) note, 0 };
        return Event::midi (frame, bytes, 3);
    }

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, position, now, 1, false };
    }

    /** Pumps the message loop until done() or the deadline; false at the deadline. */
    bool pumpUntil (const std::function<bool()>& done, double seconds = 180.0)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        return true;
    }

    juce::Array<juce::File> filesIn (const juce::File& folder, const juce::String& pattern = "*")
    {
        return folder.findChildFiles (juce::File::findFiles, false, pattern);
    }

    /** The fixture's clarinet with takes kept in its scratch folder, recording from a
        fixed wall clock: a clarinet phrase of three notes (2 s), a change to the trumpet,
        then a trumpet note still held (a take going on). The fixture's archive holds the
        clarinet alone: only clarinet takes render as audio. */
    struct TakesTest : ::testing::Test
    {
        TakesTest()
        {
            processor.takes = std::make_shared<TakeService> (processor, TakeService::Folders { data, music });
            processor.takes->start();
        }

        ~TakesTest() override
        {
            processor.takes.reset();
        }

        TakeService& service() { return *processor.takes; }

        void playPhrases()
        {
            auto& recorder = service().getRecorder();
            recorder.begin (recorder.getBaseState(), recorder.getBaseParameters(), recorder.getBaseFrame(), rate, startedAt);
            const auto at = [&] (double seconds) { return recorder.getBaseFrame() + (juce::int64) (seconds * rate); };

            recorder.add (noteOn (at (1.0), 60));
            recorder.add (noteOff (at (1.4), 60));
            recorder.add (noteOn (at (1.5), 64));
            recorder.add (noteOff (at (1.9), 64));
            recorder.add (noteOn (at (2.0), 67));
            recorder.add (noteOff (at (3.0), 67));
            recorder.drain (at (7.5)); // the service's look after the silence: the take has ended
            recorder.add (Event::parameterChange (at (8.0), 1, 0.5f)); // the trumpet, row 2 of 5
            recorder.add (noteOn (at (10.0), 72));
            ++service().changes;
        }

        static constexpr double rate = 44100.0;
        const juce::Time startedAt { 2024, 2, 5, 14, 7, 9, 0, true }; // 5 March 2024, 14:07:09 local

        fixtures::Engine engine { fixtures::constantLayers };
        ClarinetAudioProcessor& processor = *engine.processor;
        const juce::File data = engine.temp.file ("data");
        const juce::File music = engine.temp.file ("music");
    };

    std::vector<juce::String> rowTexts (const TakesPanel& panel)
    {
        std::vector<juce::String> texts;

        for (const auto& row : panel.list.getRows())
            texts.push_back (row.text);

        return texts;
    }
}

//==============================================================================
TEST (TakesPanel, WritesTimesDatesAndLengthsAsAPersonReadsThem)
{
    const juce::Time now (2026, 11, 18, 0, 30, 0, 0, true); // 18 December 2026, half past midnight

    struct DateCase { juce::Time time; const char* date; };
    const DateCase dates[] {
        { { 2026, 11, 18, 0, 0, 0, 0, true }, "" },               // earlier the same day
        { { 2026, 11, 17, 23, 59, 59, 0, true }, "17 Dec" },      // a second before midnight
        { { 2026, 0, 2, 9, 5, 0, 0, true }, "2 Jan" },
        { { 2025, 11, 18, 0, 30, 0, 0, true }, "18 Dec 2025" },   // the same day of another year
    };

    for (const auto& c : dates)
        EXPECT_EQ (TakesPanel::dateUnlessToday (c.time, now), juce::String (c.date)) << c.time.toString (true, true);

    EXPECT_EQ (TakesPanel::timeOfDay ({ 2026, 11, 17, 9, 5, 3, 0, true }), "09:05:03");

    struct LengthCase { double seconds; const char* text; };
    const LengthCase lengths[] {
        { 0.0, "0:00" }, { 0.49, "0:00" }, { 9.5, "0:10" }, { 59.4, "0:59" }, { 59.6, "1:00" },
        { 61.0, "1:01" }, { 3725.2, "62:05" }, { -1.0, "0:00" },
    };

    for (const auto& c : lengths)
        EXPECT_EQ (TakesPanel::lengthText (c.seconds), juce::String (c.text)) << c.seconds;

    // Ctrl+S, and not what shares its letter or a modifier with it.
    struct KeyCase { juce::KeyPress key; bool saves; };
    const KeyCase keys[] {
        { juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0), true },
        { juce::KeyPress ('S', juce::ModifierKeys::commandModifier, 0), true },
        { juce::KeyPress ('s'), false },
        { juce::KeyPress ('s', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress ('s', juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('d', juce::ModifierKeys::commandModifier, 0), false },
    };

    for (const auto& c : keys)
        EXPECT_EQ (TakesPanel::isSaveLastKey (c.key), c.saves) << c.key.getTextDescription();
}

TEST_F (TakesTest, OnlyTheAppHasTheControlAndOnePanelOpensAtATime)
{
    // A plug-in's processor keeps no takes: no control, no panel, and Ctrl+S stays the host's.
    {
        auto kept = std::move (processor.takes);
        ClarinetAudioProcessorEditor editor (processor);
        EXPECT_EQ (editor.takesButton.getParentComponent(), nullptr);
        EXPECT_EQ (editor.takesPanel, nullptr);
        EXPECT_FALSE (editor.windowKeyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
        editor.showTakes (true); // nothing to open
        processor.takes = std::move (kept);
    }

    ClarinetAudioProcessorEditor editor (processor);
    ASSERT_NE (editor.takesPanel, nullptr);
    auto& takes = *editor.takesPanel;
    auto& button = editor.takesButton;

    // Just left of "SETTINGS", on its line, and first for Tab.
    EXPECT_EQ (button.getParentComponent(), &editor);
    EXPECT_TRUE (button.isVisible());
    EXPECT_EQ (button.getY(), editor.settingsButton.getY());
    EXPECT_EQ (button.getHeight(), editor.settingsButton.getHeight());
    EXPECT_LE (button.getRight(), editor.settingsButton.getX());
    EXPECT_GE (button.getRight(), editor.settingsButton.getX() - 8);

    const auto order = juce::KeyboardFocusTraverser().getAllComponents (&editor);
    ASSERT_GE (order.size(), 2u);
    EXPECT_EQ (order[0], &button);
    EXPECT_EQ (order[1], &editor.settingsButton);

    // Ctrl+S with nothing played cannot save: the panel opens and says why.
    EXPECT_TRUE (editor.windowKeyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (takes.isVisible());
    EXPECT_TRUE (service().lastSaveFailed());
    EXPECT_FALSE (takes.statusText().isEmpty());
    EXPECT_TRUE (takes.statusIsFailure()) << "the panel tells it";
    EXPECT_TRUE (takes.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (takes.isVisible());

    // Return on the control opens it (the click arrives as a message); one panel at a time.
    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([&] { return takes.isVisible(); }, 10.0));
    EXPECT_EQ (button.getState(), TakesButton::State::idle);

    editor.showSettings (true);
    EXPECT_TRUE (editor.settingsPanel.isVisible());
    EXPECT_FALSE (takes.isVisible());

    editor.showTakes (true);
    EXPECT_TRUE (takes.isVisible());
    EXPECT_FALSE (editor.settingsPanel.isVisible());

    // Escape closes, a click inside the panel does not, one outside it does.
    EXPECT_TRUE (takes.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (takes.isVisible());
    editor.showTakes (true);
    takes.mouseDown (mouseAt (takes, takes.panelArea().getCentre().toFloat()));
    EXPECT_TRUE (takes.isVisible());
    takes.mouseDown (mouseAt (takes, { 20.0f, 20.0f }));
    EXPECT_FALSE (takes.isVisible());
}

TEST_F (TakesTest, ListsTheTakesNewestFirstAndFollowsTheServicesChanges)
{
    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    editor.showTakes (true);

    EXPECT_EQ (rowTexts (panel), std::vector<juce::String> { "Nothing played yet: every phrase you play is kept here." });
    EXPECT_EQ (panel.list.selectedTake(), nullptr);
    EXPECT_FALSE (panel.saveBothButton.isEnabled());
    EXPECT_FALSE (panel.deleteButton.isEnabled());

    // Played while the panel is open: it follows at its next look.
    playPhrases();
    ASSERT_TRUE (pumpUntil ([&] { return panel.list.getRows().size() == 2; }, 10.0));

    const std::vector<juce::String> expected {
        "5 Mar 2024 14:07:19, 0:00, Trumpet, 1 note, now",
        "5 Mar 2024 14:07:10, 0:02, Clarinet, 3 notes",
    };
    EXPECT_EQ (rowTexts (panel), expected);

    // The pictures hold each note at its time from the take's start.
    const auto& clarinet = panel.list.getRows()[1].take.picture;
    const std::vector<std::pair<float, int>> notes { { 0.0f, 60 }, { 0.5f, 64 }, { 1.0f, 67 } };
    ASSERT_EQ (clarinet.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_NEAR (clarinet[i].first, notes[i].first, 1.0e-4f);
        EXPECT_EQ (clarinet[i].second, notes[i].second);
    }

    // The newest is selected; a click, Up, Down, Home and End move the selection and
    // stop at the ends.
    EXPECT_EQ (panel.list.selectedRow(), 0);
    EXPECT_TRUE (panel.saveBothButton.isEnabled());
    panel.list.mouseDown (mouseAt (panel.list, panel.list.rowBounds (1).getCentre().toFloat()));
    EXPECT_EQ (panel.list.selectedRow(), 1);

    struct KeyCase { int key; int row; };
    const KeyCase keys[] {
        { juce::KeyPress::downKey, 1 }, { juce::KeyPress::upKey, 0 }, { juce::KeyPress::upKey, 0 },
        { juce::KeyPress::endKey, 1 }, { juce::KeyPress::homeKey, 0 }, { juce::KeyPress::downKey, 1 },
    };

    for (const auto& c : keys)
    {
        EXPECT_TRUE (panel.list.keyPressed (juce::KeyPress (c.key)));
        EXPECT_EQ (panel.list.selectedRow(), c.row) << c.key;
    }

    // The selection stays with its take when a newer one arrives above it.
    auto& recorder = service().getRecorder();
    recorder.add (noteOff (recorder.getBaseFrame() + (juce::int64) (11.0 * rate), 72));
    recorder.add (noteOn (recorder.getBaseFrame() + (juce::int64) (20.0 * rate), 62));
    ++service().changes;
    ASSERT_TRUE (pumpUntil ([&] { return panel.list.getRows().size() == 3; }, 10.0));
    ASSERT_NE (panel.list.selectedTake(), nullptr);
    EXPECT_EQ (panel.list.selectedTake()->instrument, "Clarinet");
    EXPECT_EQ (panel.list.selectedRow(), 2);
    EXPECT_EQ (panel.list.getRows()[1].text, "5 Mar 2024 14:07:19, 0:01, Trumpet, 1 note") << "ended, no longer now";

    // DELETE forgets the selected take; the selection moves to the row that took its
    // place, or the one before when it was the last.
    panel.deleteButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return panel.list.getRows().size() == 2; }, 10.0));
    EXPECT_EQ (service().getTakes().size(), 2u);
    EXPECT_EQ (panel.list.selectedRow(), 1);
    EXPECT_EQ (panel.list.selectedTake()->instrument, "Trumpet");
}

TEST_F (TakesTest, SavesTheSelectedTakeInTheChosenFormatAndCtrlSSavesTheLatest)
{
    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    playPhrases();
    editor.showTakes (true);
    ASSERT_EQ (panel.list.getRows().size(), 2u);

    // The clarinet's take, as WAV 16-bit (three steps right, round from FLAC 24-bit).
    EXPECT_TRUE (panel.list.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (panel.formatRow.getChoice(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (panel.formatRow.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_STREQ (AudioFormatRow::choices()[(size_t) panel.formatRow.getChoice()].name, "WAV 16-bit");

    ASSERT_TRUE (panel.saveSelected (true, true));

    // While it renders: progress and CANCEL where the saves were.
    EXPECT_TRUE (panel.cancelButton.isVisible());
    EXPECT_FALSE (panel.saveBothButton.isVisible());
    EXPECT_FALSE (panel.saveSelected (true, false)) << "one save at a time";

    ASSERT_TRUE (pumpUntil ([&] { return service().saveProgress() < 0.0; }));
    ASSERT_TRUE (pumpUntil ([&] { return panel.saveBothButton.isVisible(); }, 10.0));
    EXPECT_FALSE (panel.cancelButton.isVisible());
    EXPECT_FALSE (panel.statusIsFailure()) << panel.statusText();
    EXPECT_TRUE (panel.statusText().startsWith ("Saved")) << panel.statusText();

    const auto midiFiles = filesIn (music, "*.mid");
    const auto wavFiles = filesIn (music, "*.wav");
    ASSERT_EQ (midiFiles.size(), 1);
    ASSERT_EQ (wavFiles.size(), 1);
    EXPECT_EQ (filesIn (music).size(), 2) << "nothing else left behind";
    EXPECT_TRUE (midiFiles[0].getFileName().contains ("Clarinet")) << midiFiles[0].getFileName();
    EXPECT_EQ (midiFiles[0].getFileNameWithoutExtension(), wavFiles[0].getFileNameWithoutExtension());

    juce::MidiFile midi;
    juce::FileInputStream midiIn (midiFiles[0]);
    ASSERT_TRUE (midi.readFrom (midiIn));
    std::vector<int> played;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            if (event->message.isNoteOn())
                played.push_back (event->message.getNoteNumber());
    EXPECT_EQ (played, (std::vector<int> { 60, 64, 67 }));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFiles[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_GE ((double) reader->lengthInSamples, 2.0 * reader->sampleRate) << "the take's two seconds at least";

    // The format stays chosen for a panel made anew (a window opened again).
    {
        TakesPanel another (service(), [] (int) { return juce::String(); });
        EXPECT_EQ (another.formatRow.getChoice(), 3);
        another.formatRow.setChoice (0);
    }

    // Ctrl+S from the window: the latest take (a clarinet phrase still going on) as MIDI
    // and FLAC, nothing opened and no note played; plain S still plays its note.
    auto& recorder = service().getRecorder();
    recorder.add (noteOff (recorder.getBaseFrame() + (juce::int64) (11.0 * rate), 72));
    recorder.add (Event::parameterChange (recorder.getBaseFrame() + (juce::int64) (25.0 * rate), 1, 0.0f));
    recorder.add (noteOn (recorder.getBaseFrame() + (juce::int64) (30.0 * rate), 65));
    editor.showTakes (false);
    const juce::KeyPress ctrlS ('s', juce::ModifierKeys::commandModifier, 0);
    EXPECT_TRUE (editor.navigation->keyPressed (ctrlS, &editor));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (editor.settingsPanel.isVisible());
    EXPECT_EQ (editor.takesButton.getState(), TakesButton::State::saving);
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (editor.keyboardState.isNoteOnForChannels (0xffff, note)) << note;

    ASSERT_TRUE (pumpUntil ([&] { return service().saveProgress() < 0.0; }));
    EXPECT_FALSE (service().lastSaveFailed()) << service().lastMessage();
    EXPECT_EQ (filesIn (music, "*14.07.39 Clarinet.mid").size(), 1);
    EXPECT_EQ (filesIn (music, "*14.07.39 Clarinet.flac").size(), 1);
    EXPECT_EQ (filesIn (music).size(), 4);
    // With the panel closed, the control says it is saved (and where, in its tooltip).
    ASSERT_TRUE (pumpUntil ([&] { return editor.takesButton.getState() != TakesButton::State::saving; }, 10.0));
    EXPECT_EQ (editor.takesButton.getState(), TakesButton::State::saved);
    EXPECT_EQ (editor.takesButton.getTooltip(), service().lastMessage());

    EXPECT_TRUE (editor.navigation->keyPressed (juce::KeyPress ('s'), &editor));
    EXPECT_TRUE (editor.keyboardState.isNoteOnForChannels (0xffff, 62));
    editor.keyboardComponent->releaseComputerKeys();
}

TEST_F (TakesTest, PlaysTheSelectedTakeUntilStoppedOrThePanelCloses)
{
    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    playPhrases();
    editor.showTakes (true);
    ASSERT_TRUE (panel.list.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    const auto clarinet = panel.list.selectedTake()->take.id;
    EXPECT_EQ (panel.playButton.getName(), "PLAY");

    const auto playsAndSaysStop = [&]
    {
        return service().playingTake() == clarinet && panel.playButton.getName() == "STOP"
               && panel.list.selectedTake() != nullptr && panel.list.selectedTake()->playing;
    };

    // PLAY prepares it (the panel's bar), then it plays and the word turns to STOP; the
    // preparing is no save, so the TAKES control says nothing of it.
    panel.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil (playsAndSaysStop));
    EXPECT_TRUE (panel.startedPlay());
    editor.timerCallback();
    EXPECT_EQ (editor.takesButton.getState(), TakesButton::State::idle);
    EXPECT_FALSE (panel.statusIsFailure()) << panel.statusText();

    panel.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return service().playingTake() == 0 && panel.playButton.getName() == "PLAY"; }, 10.0));

    // Closing the panel stops it: nothing else could.
    panel.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil (playsAndSaysStop));
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (service().playingTake(), 0);
    editor.timerCallback();
    EXPECT_EQ (editor.takesButton.getState(), TakesButton::State::idle);
    EXPECT_TRUE (filesIn (music).isEmpty()) << "playing writes nothing";
}

TEST_F (TakesTest, ACancelledSaveLeavesNoFileAndSaysSoInRed)
{
    // Five minutes of clarinet, a note a second: long enough to be still rendering when
    // CANCEL is pressed.
    auto& recorder = service().getRecorder();
    for (int second = 1; second <= 300; ++second)
    {
        const auto frame = recorder.getBaseFrame() + (juce::int64) (second * rate);
        recorder.add (noteOn (frame, 60 + second % 12));
        recorder.add (noteOff (frame + (juce::int64) (0.5 * rate), 60 + second % 12));
    }

    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    editor.showTakes (true);
    ASSERT_NE (panel.list.selectedTake(), nullptr);
    EXPECT_EQ (panel.list.selectedTake()->take.notes, 300);

    ASSERT_TRUE (panel.saveSelected (false, true));
    panel.cancelButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return service().saveProgress() < 0.0; }));
    ASSERT_TRUE (pumpUntil ([&] { return panel.saveAudioButton.isVisible(); }, 10.0));

    EXPECT_TRUE (panel.statusIsFailure()) << panel.statusText();
    EXPECT_TRUE (filesIn (music).isEmpty()) << filesIn (music)[0].getFileName();
}

TEST_F (TakesTest, TakesOfARunThatDidNotEndAreListedApartAndCanBeSaved)
{
    // A run that ended without closing: its journal as it was while it played.
    playPhrases();
    service().writeJournal();
    const auto journal = data.getChildFile ("journal.snj");
    juce::MemoryBlock left;
    ASSERT_TRUE (journal.loadFileAsData (left));
    processor.takes.reset();
    ASSERT_TRUE (journal.replaceWithData (left.getData(), left.getSize()));

    processor.takes = std::make_shared<TakeService> (processor, TakeService::Folders { data, music });
    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    editor.showTakes (true);

    const auto rows = rowTexts (panel);
    ASSERT_EQ (rows.size(), 5u);
    EXPECT_EQ (rows[0], "THIS SESSION");
    EXPECT_EQ (rows[1], "Nothing played yet: every phrase you play is kept here.");
    EXPECT_EQ (rows[2], "RECOVERED FROM THE LAST SESSION");
    EXPECT_TRUE (rows[3].endsWith (", Trumpet, 1 note")) << rows[3] << " (ended with its run, not now)";
    EXPECT_TRUE (rows[4].endsWith (", 0:02, Clarinet, 3 notes")) << rows[4];

    // The first take listed is selected, headings and messages are skipped.
    EXPECT_EQ (panel.list.selectedRow(), 3);
    EXPECT_TRUE (panel.list.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (panel.list.selectedRow(), 3);
    EXPECT_TRUE (panel.list.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    ASSERT_TRUE (panel.list.selectedTake() != nullptr && panel.list.selectedTake()->recovered);

    ASSERT_TRUE (panel.saveSelected (true, false));
    ASSERT_TRUE (pumpUntil ([&] { return service().saveProgress() < 0.0; }));
    EXPECT_FALSE (panel.statusIsFailure()) << panel.statusText();
    ASSERT_EQ (filesIn (music, "*Clarinet.mid").size(), 1);
    EXPECT_EQ (filesIn (music).size(), 1);
}

TEST_F (TakesTest, CtrlMMarksATakesStartAndEndFromAnywhere)
{
    ClarinetAudioProcessorEditor editor (processor);
    auto& panel = *editor.takesPanel;
    const juce::KeyPress ctrlM ('m', juce::ModifierKeys::commandModifier, 0);
    ASSERT_TRUE (TakesPanel::isMarkKey (ctrlM));
    EXPECT_FALSE (TakesPanel::isMarkKey (juce::KeyPress ('m', {}, 0))) << "a plain m plays its note";

    // With the panel closed: the take starts and the control's mark fills.
    EXPECT_TRUE (editor.windowKeyPressed (ctrlM));
    EXPECT_TRUE (service().isMarking());
    EXPECT_TRUE (editor.takesButton.showsMarking());
    EXPECT_FALSE (panel.isVisible());
    ASSERT_EQ (service().getTakes().size(), 1u);
    EXPECT_TRUE (service().getTakes()[0].marked);

    // In the panel the button says what the next mark does, and ends the take.
    editor.showTakes (true);
    EXPECT_EQ (panel.markButton.getName(), "MARK END");
    panel.markButton.onClick();
    EXPECT_FALSE (service().isMarking());
    EXPECT_EQ (panel.markButton.getName(), "MARK START");
    EXPECT_TRUE (service().getTakes()[0].finished);
    editor.timerCallback();
    EXPECT_FALSE (editor.takesButton.showsMarking());
}
