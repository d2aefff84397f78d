#pragma once

#include "ui/LatchedButton.h"

#include "engine/takes/TakeService.h"

#include <functional>
#include <optional>
#include <vector>

/** The small "TAKES" control in the artwork's header, beside "SETTINGS" and drawn as
    quietly: a record mark and the word. It tells how a save the panel does not show
    went (one started by Ctrl+S): the mark lit in the accent while it runs, "SAVED" for
    a moment after, and the mark in red after a failure until the panel is opened (its
    tooltip says why). Its keys are a name's (Return or Space, once per press). Message
    thread. */
class TakesButton : public LatchedButton
{
public:
    TakesButton();

    enum class State { idle, saving, saved, failed };

    /** Follows the service's save (the editor's timer calls it). quiet: the panel tells
        the outcome itself (it is open, or the job was its take being prepared to play),
        and the control stays as it is at rest. Repaints only on a change. */
    void follow (const sonabrix::takes::TakeService& service, bool quiet);

    State getState() const noexcept { return state; }

    /** Whether a take the player marked is going on (the mark shows it, filled). */
    bool showsMarking() const noexcept { return marking; }

    /** How long "SAVED" stays. */
    static constexpr juce::uint32 savedMilliseconds = 2500;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void setState (State newState);

    State state = State::idle;
    juce::uint32 savedAt = 0;
    bool marking = false;
};

/** The takes, one row each, newest first: this session's, then under a heading those
    recovered from a run that did not end. A row shows when the take began (with the
    date when not today; "now" while it is still going on), its length, the instrument
    it began on, its number of notes and a small picture of its notes. One row is
    selected: a click, or Up, Down, Home and End while the list has the keyboard focus.
    Message thread. */
class TakeList : public juce::Component
{
public:
    struct Row
    {
        enum class Kind { take, heading, empty };

        Kind kind = Kind::take;
        sonabrix::takes::Take take;   // for Kind::take
        bool recovered = false;
        bool now = false;             // this session's take still going on
        bool playing = false;         // the take playing through the app
        double seconds = 0.0;
        juce::String time, date, instrument;
        juce::String text;            // what the row says, as one line (its heading or message)
    };

    TakeList();

    /** Replaces the rows; the selection stays on the same take when it is still listed,
        otherwise on the row that took its place. */
    void setRows (std::vector<Row> newRows);
    const std::vector<Row>& getRows() const noexcept { return rows; }

    /** The selected take's row, or -1 when no take is listed. */
    int selectedRow() const noexcept { return selected; }
    const Row* selectedTake() const noexcept;

    /** Selects a take's row (other rows are skipped toward direction, +1 or -1). */
    void select (int row, int direction = 1);

    /** How far the take playing is, in seconds from its start (-1: none plays): a line
        across its picture. */
    void setPlayhead (double seconds);

    /** Where a row lies in the list. */
    juce::Rectangle<int> rowBounds (int row) const;
    int rowAt (juce::Point<int> position) const;

    /** The height all rows need. */
    int contentHeight() const;

    std::function<void()> onSelectionChange;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    /** The message's row: emptyHeight, or the whole view when it is all there is. */
    void setEmptyHeight (int height) { emptyRowHeight = height; }

    static constexpr int rowHeight = 46;
    static constexpr int headingHeight = 34;
    static constexpr int emptyHeight = 64;

    /** The columns' left edges and widths, shared with the panel's column names. */
    struct Columns
    {
        juce::Rectangle<int> time, length, instrument, notes, picture;
    };
    static Columns columnsIn (juce::Rectangle<int> row);

private:
    void paintTake (juce::Graphics& g, const Row& row, juce::Rectangle<int> area, bool isSelected) const;
    int firstTakeRow (int from, int direction) const;

    std::vector<Row> rows;
    int selected = -1;
    int hovered = -1;
    int emptyRowHeight = emptyHeight;
    double playhead = -1.0;
};

/** The audio format a take is saved in: FLAC or WAV, 24 or 16 bits, between two arrows
    as the settings' values are (a click on an arrow, Left and Right, the wheel; it goes
    round). The choice lasts until the app closes. Message thread. */
class AudioFormatRow : public juce::Component
{
public:
    AudioFormatRow();

    struct Choice
    {
        const char* name;
        sonabrix::takes::AudioSettings settings;
    };
    static const std::vector<Choice>& choices();

    int getChoice() const noexcept;
    void setChoice (int index);
    sonabrix::takes::AudioSettings settings() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    juce::Rectangle<int> valueArea() const;
    float wheelTravel = 0.0f;
};

/** A word in capitals inside a thin rounded outline, as the panel's actions are drawn;
    the accent marks the one most often wanted. Return or Space clicks it once per press. */
class ActionButton : public LatchedButton
{
public:
    ActionButton (const juce::String& word, bool accent = false);

    /** Changes the word (PLAY and STOP share a button). */
    void setWord (const juce::String& word);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    const bool accent;
};

/** The takes over the artwork, as the settings are shown: the list (scrolled when it
    is longer than the panel), the audio format, and for the selected take "PLAY" (then
    "STOP"), "SAVE MIDI", "SAVE AUDIO", "SAVE BOTH" and "DELETE"; "MARK START" (then
    "MARK END") makes a take of what comes between two marks, whatever its silences. While a save runs, or
    a take is prepared to play, a bar shows its progress with "CANCEL"; afterwards the
    outcome stays in the panel's last line (in red when it failed). A take plays through
    the app as it would be saved, a line moving across its picture; closing the panel
    stops it, since only the panel can.

    While open it looks at the service's count of changes every refreshMilliseconds
    (playheadMilliseconds while a take plays) and rebuilds the list only when the count
    moved (or a save runs). Escape, the close mark
    or a click outside the panel closes it (onClose). Message thread. */
class TakesPanel : public juce::Component,
                   private juce::Timer
{
public:
    /** instrumentName: a take's instrument by its catalogue row. */
    TakesPanel (sonabrix::takes::TakeService& service, std::function<juce::String (int)> instrumentName);
    ~TakesPanel() override;

    /** Shows the panel, brought up to date, with the keyboard focus on the list. */
    void open();
    void close();

    std::function<void()> onClose;

    /** Brings the list, the actions and the last line in line with the service. */
    void refresh();

    /** Saves the selected take (what the buttons do); false when none is selected or the
        service refused (its message says why). */
    bool saveSelected (bool midi, bool audio);

    /** Forgets the selected take; the next one down is selected. */
    void deleteSelected();

    /** Plays the selected take, or stops it when it is the one playing (PLAY / STOP). */
    void playOrStopSelected();

    /** Whether the last job the panel started was preparing a take to play (its end is
        told here, not as a save); a save started elsewhere (Ctrl+S) ends that. */
    bool startedPlay() const noexcept { return playJob; }
    void saveStartedElsewhere() noexcept { playJob = false; }

    /** The last line: what the latest save came to, or a hint. */
    juce::String statusText() const;
    bool statusIsFailure() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Where the panel lies within this component (the rest is the dimmed artwork). */
    juce::Rectangle<int> panelArea() const;

    /** The key that saves the latest take from anywhere in the window (Ctrl+S; Cmd+S on
        a Mac). */
    static bool isSaveLastKey (const juce::KeyPress& key);

    /** Ctrl+M (Cmd+M on a Mac): the player's mark, a take's start and then its end. */
    static bool isMarkKey (const juce::KeyPress& key);

    /** "21:04:37"; the date ("17 Dec", with the year when not this year's) or nothing
        when on the same day as now; a length as "m:ss". */
    static juce::String timeOfDay (juce::Time time);
    static juce::String dateUnlessToday (juce::Time time, juce::Time now);
    static juce::String lengthText (double seconds);

    sonabrix::takes::TakeService& service;
    TakeList list;
    juce::Viewport viewport;
    AudioFormatRow formatRow;
    ActionButton playButton { "PLAY" };
    ActionButton saveMidiButton { "SAVE MIDI" }, saveAudioButton { "SAVE AUDIO" }, saveBothButton { "SAVE BOTH", true };
    ActionButton deleteButton { "DELETE" }, cancelButton { "CANCEL" };
    ActionButton markButton { "MARK START" };
    juce::TextButton closeButton;

    static constexpr int panelWidth = 560;
    static constexpr int panelHeight = 462;
    static constexpr int panelTop = 52;
    static constexpr int headerHeight = 86;
    static constexpr int columnNamesHeight = 22;
    static constexpr int footerHeight = 138;
    static constexpr int refreshMilliseconds = 200;
    static constexpr int playheadMilliseconds = 50;   // while a take plays

private:
    void timerCallback() override;
    std::vector<TakeList::Row> buildRows() const;
    void showSelection();
    void updateActions();
    juce::Rectangle<int> listArea() const;
    juce::Rectangle<int> formatArea() const;
    juce::Rectangle<int> actionsArea() const;
    juce::Rectangle<int> statusArea() const;

    std::function<juce::String (int)> instrumentName;
    int seenChanges = -1;
    double shownProgress = -1.0;
    bool playJob = false;
    juce::Component::SafePointer<juce::Component> actionBeforeJob;
};
