/*
 * Shows the takes a TakeService holds and lets the player hear, save, mark or delete them, with a
 * button that reflects how a save is going. While open, the panel polls the service on a timer: a
 * moved change counter rebuilds the rows, and a running job swaps the action buttons for a
 * progress bar. The list owns the selection, and the actions read it back as a take's id plus
 * whether it was recovered. After an action the panel asks the service again instead of predicting
 * the result. Layout, painting and hit tests share the same area functions, so a change of size
 * belongs there.
 */
#include "ui/TakesPanel.h"

#include "ui/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // A failed save's line: the accent's warm side, pushed toward red.
    const juce::Colour failureColour { 0xffe8735f };

    const char* const defaultTooltip = "What you played: save it as MIDI or audio";

    // The audio format chosen, for as long as the app runs: a window closed and opened
    // again (or a panel made anew) offers the same.
    int sessionFormat = 0;

    constexpr int valueWidth = 190;   // the format's well
    constexpr int arrowWidth = 26;

    // The sign d mirrors the horizontal offsets, so one path serves both arrows: pointing right,
    // the tip lies 2.5 px right of the centre and the two ends 2.5 px left of it.
    void drawChevron (juce::Graphics& g, juce::Rectangle<int> area, bool pointsRight, juce::Colour colour)
    {
        const auto c = area.getCentre().toFloat();
        const auto d = pointsRight ? 1.0f : -1.0f;
        juce::Path chevron;
        chevron.startNewSubPath (c.x - 2.5f * d, c.y - 5.0f);
        chevron.lineTo (c.x + 2.5f * d, c.y);
        chevron.lineTo (c.x - 2.5f * d, c.y + 5.0f);
        g.setColour (colour);
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    /** A faint well for a value or a picture, as the settings draw theirs. */
    void drawWell (juce::Graphics& g, juce::Rectangle<float> area, bool lit)
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (area, 5.0f);
        g.setColour (juce::Colours::white.withAlpha (lit ? 0.16f : 0.07f));
        g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);
    }

    juce::String notesText (int notes)
    {
        return juce::String (notes) + (notes == 1 ? " note" : " notes");
    }

    juce::String shortcutName()
    {
       #if JUCE_MAC
        return "Cmd+S";
       #else
        return "Ctrl+S";
       #endif
    }

    /** A folder as a person would write it: the home folder as "~". */
    juce::String folderText (const juce::File& folder)
    {
        // A folder is not a child of itself, so the home folder alone is written in full, as is a
        // folder outside it.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return folder.isAChildOf (home) ? "~/" + folder.getRelativePathFrom (home) : folder.getFullPathName();
    }
}

//==============================================================================
TakesButton::TakesButton() : LatchedButton ("Takes")
{
    setTitle ("Takes");
    setTooltip (defaultTooltip);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void TakesButton::setState (State newState)
{
    if (state != newState)
    {
        state = newState;
        repaint();
    }
}

// Works out the next state from the service and the present state. The end of a save is recognised
// as the step from saving to no progress, so this has to be called while the save runs: one that
// begins and ends between two calls leaves the button as it was.
void TakesButton::follow (const sonabrix::takes::TakeService& service, bool quiet)
{
    const auto now = juce::Time::getMillisecondCounter();
    auto next = state;

    // Marking is kept apart from the state, since it changes the mark's dot and colour while the
    // state may stay idle; the early return further down would otherwise skip its repaint.
    if (marking != service.isMarking())
    {
        marking = service.isMarking();
        repaint();
    }

    // The order decides: a running job wins over quiet, and quiet over the outcome. Saved lapses
    // after savedMilliseconds, while failed has no time limit and stays until the next job or a
    // quiet call.
    if (service.saveProgress() >= 0.0)
        next = State::saving;
    else if (quiet)
        next = State::idle; // the panel says how it went
    else if (state == State::saving)
        next = service.lastSaveFailed() ? State::failed : State::saved;
    else if (state == State::saved && now - savedAt > savedMilliseconds)
        next = State::idle;

    // Without this return, each call in the saved state would set savedAt to now again, and with
    // calls closer together than savedMilliseconds the word would not go away.
    if (next == state)
        return;

    if (next == State::saved || next == State::failed)
    {
        savedAt = now;
        setTooltip (service.lastMessage());
    }
    else if (next == State::idle)
    {
        setTooltip (defaultTooltip);
    }

    setState (next);
}

void TakesButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto lit = highlighted || down || hasKeyboardFocus (false);
    const auto colour = lit ? style::ink : style::label;
    auto area = getLocalBounds().toFloat();

    // The focus ring every control of the window shows.
    LatchedButton::paintButton (g, highlighted, down);

    area.removeFromLeft (6.0f);
    area.removeFromRight (4.0f);

    // A record mark: a ring around a dot, as big as the settings' gear; in the accent
    // while a take is being saved and just after, in red after a failure.
    const auto markColour = state == State::failed || (marking && state == State::idle) ? failureColour
                                                                                          : (state == State::idle ? colour : style::amber);
    // The mark is a square cut from the right, and the word gets what is left. A button 28 px high
    // gives a mark of 22 px in a strip of 24; its dot is then about 9 px wide, or 14 while
    // marking.
    const auto markSize = area.getHeight() - 6.0f;
    const auto mark = area.removeFromRight (markSize + 2.0f).withSizeKeepingCentre (markSize, markSize);
    g.setColour (markColour);
    g.drawEllipse (mark.reduced (1.2f), 1.8f);
    // While a marked take goes on, the dot fills the ring, as a recorder's does.
    const auto dot = marking ? 0.62f : 0.42f;
    g.fillEllipse (mark.withSizeKeepingCentre (markSize * dot, markSize * dot));

    area.removeFromRight (7.0f);
    g.setColour (state == State::saved ? style::amber : colour);
    g.setFont (style::capitals (11.0f));
    // Saving and failed keep the word "TAKES" and show by the mark's colour alone.
    g.drawText (state == State::saved ? "SAVED" : "TAKES", area, juce::Justification::centredRight, false);
}

//==============================================================================
TakeList::TakeList()
{
    setWantsKeyboardFocus (true);
    setTitle ("Takes");
}

// The rows and the panel's column names both take their places from here, so they line up. The
// columns from the left use 17 + 354 px, the right margin 12, and the picture up to 130 of the
// rest: a row 700 px wide leaves 317, so the picture gets its 130 at the right edge; one 450 px
// wide leaves 67, and the picture shrinks to that.
TakeList::Columns TakeList::columnsIn (juce::Rectangle<int> row)
{
    auto area = row.withTrimmedLeft (3 + 14).withTrimmedRight (12);
    Columns c;
    c.time = area.removeFromLeft (136);
    c.length = area.removeFromLeft (50);
    c.instrument = area.removeFromLeft (96);
    c.notes = area.removeFromLeft (72);
    c.picture = area.removeFromRight (juce::jmin (130, area.getWidth()));
    return c;
}

// Replaces the rows and carries the selection over by id and recovered flag, since positions shift
// whenever a take is added. It doesn't call onSelectionChange: TakesPanel::refresh() brings the
// view and buttons up to date itself afterwards.
void TakeList::setRows (std::vector<Row> newRows)
{
    // The take selected before, found again by what it is.
    std::optional<std::pair<int, bool>> was;

    if (const auto* row = selectedTake())
        was = std::pair<int, bool> { row->take.id, row->recovered };

    const auto oldIndex = selected;
    // From here pointers into the old rows are dead, which is why the selected take's id and flag
    // were copied out first.
    rows = std::move (newRows);
    selected = -1;
    hovered = -1;

    for (size_t i = 0; was.has_value() && i < rows.size(); ++i)
        if (rows[i].kind == Row::Kind::take && rows[i].take.id == was->first && rows[i].recovered == was->second)
            selected = (int) i;

    if (selected < 0)
    {
        // Gone (deleted, or too old to keep): the row that took its place, else the one
        // before; with nothing selected before, the newest.
        const auto from = juce::jmax (0, oldIndex);
        // With a heading at 0 and takes at 1 to 3, deleting row 3 leaves three rows: the search
        // down from 3 finds nothing, and the one up from 2 selects row 2. An empty list fails both
        // searches and stays at -1.
        selected = firstTakeRow (from, 1);

        if (selected < 0)
            selected = firstTakeRow (juce::jmin (from, (int) rows.size() - 1), -1);
    }

    // The description is what a screen reader says of the list, so it has to follow the selection
    // here as well as in select().
    setDescription (selectedTake() != nullptr ? selectedTake()->text : juce::String());
    repaint();
}

// Null when nothing is selected or the index isn't a take's. The pointer leads into rows and holds
// only until the next setRows(), so callers must be done with it before a refresh.
const TakeList::Row* TakeList::selectedTake() const noexcept
{
    return juce::isPositiveAndBelow (selected, (int) rows.size()) && rows[(size_t) selected].kind == Row::Kind::take
               ? &rows[(size_t) selected] : nullptr;
}

// The search includes the row it starts from, and gives -1 once it leaves the list, also when it
// starts outside. The direction must be 1 or -1: with 0 it would stay on a heading for good.
int TakeList::firstTakeRow (int from, int direction) const
{
    for (auto i = from; juce::isPositiveAndBelow (i, (int) rows.size()); i += direction)
        if (rows[(size_t) i].kind == Row::Kind::take)
            return i;

    return -1;
}

// Takes seconds into the take; a negative value hides the line, as paintTake() draws it from 0 up.
// Just the playing row is repainted, because this runs at the timer's faster rate.
void TakeList::setPlayhead (double seconds)
{
    if (seconds == playhead)
        return;

    playhead = seconds;

    for (int i = 0; i < (int) rows.size(); ++i)
        if (rows[(size_t) i].playing)
            repaint (rowBounds (i));
}

// Clamps the row into the list, then looks for a take in the given direction and, failing that, in
// the other. Up from the first take at row 1 asks for row 0, a heading: nothing lies above, the
// search turns back to row 1, and as that is already selected nothing happens.
void TakeList::select (int row, int direction)
{
    auto next = firstTakeRow (juce::jlimit (0, juce::jmax (0, (int) rows.size() - 1), row), direction);

    if (next < 0)
        next = firstTakeRow (juce::jlimit (0, juce::jmax (0, (int) rows.size() - 1), row), -direction);

    if (next < 0 || next == selected)
        return;

    selected = next;
    setDescription (rows[(size_t) selected].text);
    repaint();

    // Called last, because the panel's handler reads the new selection back from the list.
    if (onSelectionChange != nullptr)
        onSelectionChange();
}

// Rows differ in height by kind, so the top is the sum of the heights above. A row that doesn't
// exist, -1 included, gives an empty rectangle, and showSelection() relies on that when nothing is
// selected.
juce::Rectangle<int> TakeList::rowBounds (int row) const
{
    int y = 0;

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto kind = rows[(size_t) i].kind;
        const auto h = kind == Row::Kind::take ? rowHeight : (kind == Row::Kind::heading ? headingHeight : emptyRowHeight);

        if (i == row)
            return { 0, y, getWidth(), h };

        y += h;
    }

    return {};
}

int TakeList::contentHeight() const
{
    return rows.empty() ? 0 : rowBounds ((int) rows.size() - 1).getBottom();
}

// Headings and the empty notice count as rows here, so a caller that wants a take checks the kind.
// Below the last row the answer is -1.
int TakeList::rowAt (juce::Point<int> position) const
{
    for (int i = 0; i < (int) rows.size(); ++i)
        if (rowBounds (i).contains (position))
            return i;

    return -1;
}

void TakeList::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const auto area = rowBounds (i);

        // Keeps a moving playhead cheap: setPlayhead() marks one row, and the others are skipped
        // here.
        if (! area.intersects (clip))
            continue;

        const auto& row = rows[(size_t) i];

        if (row.kind == Row::Kind::heading)
        {
            // A group's name in the artwork's capitals, a hairline running on after it.
            const auto text = area.withTrimmedLeft (17).withTrimmedBottom (6).removeFromBottom (16);
            const auto font = style::capitals (10.5f);
            g.setFont (font);
            g.setColour (style::label);
            g.drawText (row.text, text, juce::Justification::centredLeft, false);
            const auto lineStart = (float) text.getX() + font.getStringWidthFloat (row.text) + 12.0f;
            g.setColour (juce::Colours::white.withAlpha (0.08f));
            g.fillRect (juce::Rectangle<float> (lineStart, (float) text.getCentreY(), (float) area.getRight() - 12.0f - lineStart, 1.0f));
        }
        else if (row.kind == Row::Kind::empty)
        {
            g.setFont (style::font (13.0f));
            g.setColour (style::dim);
            g.drawFittedText (row.text, area.reduced (24, 0), juce::Justification::centred, 2, 0.9f);
        }
        else
        {
            paintTake (g, row, area, i == selected);

            // Tested inside the take's branch, so a heading under the mouse doesn't light up even
            // though hovered may hold its index.
            if (i == hovered && i != selected)
            {
                g.setColour (juce::Colours::white.withAlpha (0.03f));
                g.fillRoundedRectangle (area.toFloat(), 6.0f);
            }
        }
    }
}

// Fills the places columnsIn() gives from left to right, and draws the picture last because a take
// without notes in its picture ends the method early.
void TakeList::paintTake (juce::Graphics& g, const Row& row, juce::Rectangle<int> area, bool isSelected) const
{
    if (isSelected)
    {
        // The settings' focus mark: a lit ground and a bar in the accent while the list
        // has the keys, a quiet bar otherwise.
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.fillRoundedRectangle (area.toFloat(), 6.0f);
        g.setColour (hasKeyboardFocus (false) ? style::amber : style::label.withAlpha (0.6f));
        g.fillRoundedRectangle (area.withWidth (3).reduced (0, 10).toFloat(), 1.5f);
    }

    const auto c = columnsIn (area);

    // When it began: the date first (dim) when not today, then the time of day; a take
    // still going on says so in the accent instead of a date.
    auto time = c.time;

    if (row.date.isNotEmpty() && ! row.now)
    {
        g.setFont (style::font (13.0f));
        g.setColour (style::dim);
        // Measured in the font just set, plus a gap of 6 px. The date may take at most half the
        // column, 68 of 136 px, and is cut with an ellipsis beyond that, so the time of day keeps
        // the other half.
        const auto dateWidth = juce::roundToInt (g.getCurrentFont().getStringWidthFloat (row.date)) + 6;
        g.drawText (row.date, time.removeFromLeft (juce::jmin (dateWidth, time.getWidth() / 2)), juce::Justification::centredLeft, true);
    }

    const auto timeFont = style::font (14.5f, true);
    g.setFont (timeFont);
    g.setColour (style::ink);
    g.drawFittedText (row.time, time, juce::Justification::centredLeft, 1, 0.8f);

    if (row.now)
    {
        // A take still going on skipped its date above, so the time starts at the column's left
        // edge and the tag finds room 8 px after it.
        const auto x = (float) time.getX() + timeFont.getStringWidthFloat (row.time) + 8.0f;
        const auto tag = juce::Rectangle<float> (x, (float) time.getCentreY() - 8.0f, 34.0f, 16.0f);
        g.setColour (style::amber.withAlpha (0.16f));
        g.fillRoundedRectangle (tag, 8.0f);
        g.setColour (style::amber);
        g.setFont (style::capitals (9.0f));
        g.drawText ("NOW", tag.withTrimmedLeft (1.0f), juce::Justification::centred, false);
    }

    g.setFont (style::font (14.0f));
    g.setColour (style::ink);
    g.drawText (TakesPanel::lengthText (row.seconds), c.length, juce::Justification::centredLeft, false);
    g.drawFittedText (row.instrument, c.instrument, juce::Justification::centredLeft, 1, 0.8f);
    g.setColour (style::dim);
    g.setFont (style::font (13.0f));
    g.drawText (notesText (row.take.notes), c.notes, juce::Justification::centredLeft, true);

    // The notes: a short dash at each note's start, its height the pitch within the
    // take's own compass, across the take's length.
    const auto box = c.picture.withSizeKeepingCentre (c.picture.getWidth(), 26).toFloat();
    drawWell (g, box, isSelected);
    const auto& picture = row.take.picture;

    // The well stays blank, and front() and back() below need at least one note.
    if (picture.empty())
        return;

    auto low = picture.front().second, high = low;

    for (const auto& [seconds, note] : picture)
    {
        low = juce::jmin (low, note);
        high = juce::jmax (high, note);
    }

    const auto inner = box.reduced (7.0f, 7.0f);
    const auto dash = 6.0f;
    // The longer of the take's length and its last note's start, so that note still falls inside.
    // The 0.001 keeps a take of no length, with its one note at 0, from dividing 0 by 0.
    const auto span = juce::jmax ((float) row.seconds, picture.back().first, 0.001f);
    const auto steps = (float) juce::jmax (1, high - low);
    juce::RectangleList<float> dashes;

    for (const auto& [seconds, note] : picture)
    {
        // The dash's own width is taken off first, so the last one ends inside the well: a picture
        // 130 px wide leaves 116 inside the margins, and a note halfway through starts at 55 of
        // the usable 110.
        const auto x = inner.getX() + (inner.getWidth() - dash) * juce::jlimit (0.0f, 1.0f, seconds / span);
        // The lowest note lies on the bottom and the highest at the top. In the 12 px of height,
        // with notes from 60 to 72, note 66 sits 6 px up; a take on a single pitch is centred
        // instead.
        const auto y = high == low ? inner.getCentreY() : inner.getBottom() - inner.getHeight() * (float) (note - low) / steps;
        // Left unmerged, which spares comparing each new dash with those already in the list.
        dashes.addWithoutMerging ({ x, y - 1.0f, dash, 2.0f });
    }

    g.setColour (isSelected ? style::amber : style::ink.withAlpha (0.75f));
    g.fillRectList (dashes);

    // Where the take playing is (its room's tail runs on past the last note).
    if (row.playing && playhead >= 0.0)
    {
        // The same mapping as the dashes, so the line reaches a dash's left edge as its note
        // starts. Past the span the limit holds it at the right: 11 s into a 10 s take is drawn as
        // 10.
        const auto x = inner.getX() + (inner.getWidth() - dash) * juce::jlimit (0.0f, 1.0f, (float) playhead / span);
        g.setColour (style::ink);
        g.fillRoundedRectangle (x, box.getY() + 3.0f, 2.0f, box.getHeight() - 6.0f, 1.0f);
    }
}

void TakeList::mouseDown (const juce::MouseEvent& event)
{
    // A click anywhere in the list, even below the rows, gives it the keys, so the arrows work
    // straight away.
    grabKeyboardFocus();
    const auto row = rowAt (event.getPosition());

    if (row >= 0 && rows[(size_t) row].kind == Row::Kind::take)
        select (row);
}

void TakeList::mouseMove (const juce::MouseEvent& event)
{
    const auto row = rowAt (event.getPosition());

    // The mouse moves far more often than it changes rows, so the repaint waits for a change.
    if (row != hovered)
    {
        hovered = row;
        repaint();
    }
}

void TakeList::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

// A key that returns false goes on to the parent components. That is how Escape reaches the panel
// while the list has the focus, and why combinations with a modifier are left alone.
bool TakeList::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    // The direction makes the arrows step over headings: with takes at 1 and 3 and a heading at 2,
    // Down from 1 asks for row 2 and lands on 3.
    if (key.isKeyCode (juce::KeyPress::downKey))
        select (selected + 1, 1);
    else if (key.isKeyCode (juce::KeyPress::upKey))
        select (selected - 1, -1);
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        select (0, 1);
    else if (key.isKeyCode (juce::KeyPress::endKey))
        select ((int) rows.size() - 1, -1);
    else
        return false;

    return true;
}

//==============================================================================
AudioFormatRow::AudioFormatRow()
{
    setWantsKeyboardFocus (true);
    setTitle ("Audio format");
}

// sessionFormat is an index into this list, so the order matters: it starts at 0, which makes the
// first entry the one offered when the app starts. Built once, so the reference stays good.
const std::vector<AudioFormatRow::Choice>& AudioFormatRow::choices()
{
    using sonabrix::takes::AudioFormat;
    static const std::vector<Choice> list {
        { "FLAC 24-bit", { AudioFormat::flac, 24 } },
        { "FLAC 16-bit", { AudioFormat::flac, 16 } },
        { "WAV 24-bit", { AudioFormat::wav, 24 } },
        { "WAV 16-bit", { AudioFormat::wav, 16 } },
    };
    return list;
}

// The choice lives in the file-level variable, not in the row, so every row in the process gives
// the same answer.
int AudioFormatRow::getChoice() const noexcept { return sessionFormat; }

void AudioFormatRow::setChoice (int index)
{
    const auto count = (int) choices().size();
    // C++ keeps the sign in a remainder, hence the added count. With four formats, a step left
    // from 0 gives -1, then 3, the last one; a step right from 3 gives 4, then 0.
    sessionFormat = ((index % count) + count) % count; // round
    setDescription (choices()[(size_t) sessionFormat].name);
    repaint();
}

sonabrix::takes::AudioSettings AudioFormatRow::settings() const
{
    return choices()[(size_t) sessionFormat].settings;
}

// Used by paint() and mouseDown() alike, so the arrows are hit where they are drawn. In the 40 px
// row the well is 28 px high.
juce::Rectangle<int> AudioFormatRow::valueArea() const
{
    return getLocalBounds().removeFromRight (valueWidth).reduced (0, 6);
}

void AudioFormatRow::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    const auto focused = hasKeyboardFocus (false);

    if (focused)
    {
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.fillRoundedRectangle (area.toFloat(), 6.0f);
        g.setColour (style::amber);
        g.fillRoundedRectangle (area.removeFromLeft (3).reduced (0, 9).toFloat(), 1.5f);
    }
    else
    {
        // The same 3 px the focus bar takes, so the text doesn't jump sideways when the focus
        // comes or goes.
        area.removeFromLeft (3);
    }

    // 3 + 11 puts the text 14 px into the row, the same inset actionsArea() gives the buttons
    // below. The name takes its measured width, and the hint is fitted into what remains before
    // the well.
    auto text = area.withTrimmedRight (valueWidth + 12).reduced (11, 0);
    g.setColour (style::ink);
    g.setFont (style::font (14.0f, true));
    const auto name = "Audio format";
    const auto nameWidth = juce::roundToInt (g.getCurrentFont().getStringWidthFloat (name)) + 12;
    g.drawText (name, text.removeFromLeft (nameWidth), juce::Justification::centredLeft, false);
    g.setColour (style::dim);
    g.setFont (style::font (12.0f));
    g.drawFittedText ("for SAVE AUDIO and SAVE BOTH", text, juce::Justification::centredLeft, 1, 0.85f);

    const auto value = valueArea();
    drawWell (g, value.toFloat(), focused);
    g.setColour (style::amber);
    g.setFont (style::font (14.0f, true));
    g.drawText (choices()[(size_t) sessionFormat].name, value.reduced (arrowWidth, 0), juce::Justification::centred, true);
    drawChevron (g, value.withWidth (arrowWidth), false, style::label);
    drawChevron (g, value.withTrimmedLeft (value.getWidth() - arrowWidth), true, style::label);
}

void AudioFormatRow::mouseDown (const juce::MouseEvent& event)
{
    grabKeyboardFocus();
    const auto value = valueArea();

    // Each arrow's target reaches 4 px beyond what is drawn. A click on the format's name or the
    // rest of the row just takes the focus.
    if (value.withWidth (arrowWidth).expanded (4).contains (event.getPosition()))
        setChoice (sessionFormat - 1);
    else if (value.withTrimmedLeft (value.getWidth() - arrowWidth).expanded (4).contains (event.getPosition()))
        setChoice (sessionFormat + 1);
}

void AudioFormatRow::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The axis that moved more counts, the horizontal one with its sign turned. Small trackpad
    // movements add up: three of 0.04 make 0.12, pass the threshold and give one step, and the sum
    // starts again from 0. A single large movement also gives one step.
    wheelTravel += std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;

    if (std::abs (wheelTravel) >= 0.1f)
    {
        setChoice (sessionFormat + (wheelTravel > 0.0f ? 1 : -1));
        wheelTravel = 0.0f;
    }
}

bool AudioFormatRow::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key.isKeyCode (juce::KeyPress::rightKey))
        setChoice (sessionFormat + 1);
    else if (key.isKeyCode (juce::KeyPress::leftKey))
        setChoice (sessionFormat - 1);
    else
        return false;

    return true;
}

//==============================================================================
ActionButton::ActionButton (const juce::String& word, bool accentuated)
    : LatchedButton (word), accent (accentuated)
{
    setTitle (word);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// The word is kept as the component's name, which paintButton() draws and resized() measures. The
// bounds aren't touched here, so a button that changes its word needs room for the wider one from
// the start. The early return matters because updateActions() calls this over and over with the
// same word.
void ActionButton::setWord (const juce::String& word)
{
    if (word == getName())
        return;

    setName (word);
    setTitle (word);
    repaint();
}

void ActionButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto enabled = isEnabled();
    const auto lit = enabled && (highlighted || down);
    // The face lies 3 px inside the bounds. resized() widens the actions' row by the same 3 px on
    // each side, so what is seen lines up with the text above.
    const auto area = getLocalBounds().toFloat().reduced (3.0f);
    const auto tint = accent ? style::amber : style::ink;

    g.setColour (tint.withAlpha (! enabled ? 0.04f : (down ? 0.16f : (lit ? 0.10f : 0.05f))));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour ((accent ? style::amber : juce::Colours::white).withAlpha (! enabled ? 0.06f : (accent ? 0.55f : 0.16f)));
    g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);

    g.setColour (! enabled ? style::dim.withAlpha (0.5f) : (accent ? style::amber : (lit ? style::ink : style::label)));
    // Must stay the font resized() measures the words with, or the buttons no longer fit them.
    g.setFont (style::capitals (10.5f));
    g.drawText (getName(), area.withTrimmedLeft (2.0f), juce::Justification::centred, false);

    // The focus ring every control of the window shows.
    LatchedButton::paintButton (g, highlighted, down);
}

//==============================================================================
TakesPanel::TakesPanel (sonabrix::takes::TakeService& s, std::function<juce::String (int)> names)
    : service (s), instrumentName (std::move (names))
{
    // The false leaves ownership with the panel: the list is its member and must not be deleted by
    // the viewport.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colours::white.withAlpha (0.18f));
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);

    // Covers a selection changed by mouse or keys; refresh() makes the same two calls after new
    // rows.
    list.onSelectionChange = [this] { showSelection(); updateActions(); };

    addAndMakeVisible (formatRow);
    // Leaves the session's format as it is, but gives the new row its description for screen
    // readers.
    formatRow.setChoice (sessionFormat);

    playButton.onClick = [this] { playOrStopSelected(); };
    saveMidiButton.onClick = [this] { saveSelected (true, false); };
    saveAudioButton.onClick = [this] { saveSelected (false, true); };
    saveBothButton.onClick = [this] { saveSelected (true, true); };
    deleteButton.onClick = [this] { deleteSelected(); };
    cancelButton.onClick = [this] { service.cancelSave(); };
    playButton.setTooltip ("Hear the take through the app, as it would be saved");
    saveMidiButton.setTooltip ("The notes and controllers as a MIDI file, the sound's settings with them");
    saveAudioButton.setTooltip ("The take played again offline into an audio file, with its room");
    saveBothButton.setTooltip ("A MIDI file and an audio file of the same name");
    deleteButton.setTooltip ("Forget this take");
    // The refresh changes the button's word at once instead of at the next timer tick.
    markButton.onClick = [this] { service.mark(); refresh(); };
    markButton.setTooltip ("A take from now until MARK END, whatever silences come between (Ctrl+M from anywhere)");
    addAndMakeVisible (markButton);

    for (auto* b : { &playButton, &saveMidiButton, &saveAudioButton, &saveBothButton, &deleteButton })
        addAndMakeVisible (b);

    // Added hidden: updateActions() shows it while a job runs.
    addChildComponent (cancelButton);

    closeButton.setButtonText (juce::CharPointer_UTF8 ("\xc3\x97")); // a multiplication sign as the close mark
    closeButton.setTitle ("Close the takes");
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, style::label);
    closeButton.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    closeButton.setWantsKeyboardFocus (false);
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    setWantsKeyboardFocus (true);
    // Tab then moves among the panel's own controls.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle ("Takes");
}

TakesPanel::~TakesPanel()
{
    stopTimer();
}

// The order matters: updateActions() moves the focus just when the panel is showing, and the list
// can take the keys only once it is on screen. The rows are rebuilt because nothing polled the
// service while the panel was closed.
void TakesPanel::open()
{
    setVisible (true);
    toFront (false);
    refresh();
    list.grabKeyboardFocus();
    startTimer (refreshMilliseconds);
}

// Does nothing when already hidden, so onClose is called once for each closing. An ordinary save
// goes on after the panel has gone; a job is cancelled here just when playJob says it prepares a
// take for playing.
void TakesPanel::close()
{
    if (! isVisible())
        return;

    stopTimer();
    setVisible (false);

    // Nothing else can stop a take playing: it stops with the panel, and one being
    // prepared never starts.
    if (playJob && service.saveProgress() >= 0.0)
        service.cancelSave();

    service.stopPlaying();
    // The timer has stopped, so no later tick would take the line away.
    list.setPlayhead (-1.0);

    if (onClose != nullptr)
        onClose();
}

// The command modifier is Cmd on macOS and Ctrl elsewhere. The key code may stand for either case
// of the letter, so it is lowered before the comparison; with Shift or Alt held the press doesn't
// count.
bool TakesPanel::isMarkKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isCommandDown() && ! mods.isAltDown() && ! mods.isShiftDown()
           && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'm';
}

// Follows the rule of isMarkKey(), so Shift or Alt with S stays free for something else.
bool TakesPanel::isSaveLastKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isCommandDown() && ! mods.isAltDown() && ! mods.isShiftDown()
           && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 's';
}

juce::String TakesPanel::timeOfDay (juce::Time time)
{
    return time.formatted ("%H:%M:%S");
}

// Compares calendar days, not hours: a take begun ten minutes before midnight gets its date as
// soon as midnight has passed. Empty means today, and the year is added just when it differs from
// the present one.
juce::String TakesPanel::dateUnlessToday (juce::Time time, juce::Time now)
{
    if (time.getYear() == now.getYear() && time.getMonth() == now.getMonth() && time.getDayOfMonth() == now.getDayOfMonth())
        return {};

    return juce::String (time.getDayOfMonth()) + " " + time.getMonthName (true)
           + (time.getYear() != now.getYear() ? " " + juce::String (time.getYear()) : juce::String());
}

juce::String TakesPanel::lengthText (double seconds)
{
    // Rounded to whole seconds before it is split, so 59.6 becomes 1:00 and not 0:60. There is no
    // hours' place: 3725 s reads 62:05. Negative lengths show as 0:00.
    const auto total = juce::jmax (0, (int) std::lround (seconds));
    return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
}

// Makes a fresh set of rows from the service: this session's takes, then the recovered ones, with
// headings just when there are recovered takes to tell apart. The rows hold copies, so the service
// may change its lists while they are on show.
std::vector<TakeList::Row> TakesPanel::buildRows() const
{
    std::vector<TakeList::Row> rows;
    const auto now = juce::Time::getCurrentTime();
    const auto rate = service.getSampleRate();
    const auto& current = service.getTakes();
    const auto& recovered = service.getRecoveredTakes();

    const auto heading = [&rows] (const juce::String& text)
    {
        TakeList::Row row;
        row.kind = TakeList::Row::Kind::heading;
        row.text = text;
        rows.push_back (row);
    };

    const auto addTakes = [&] (const std::vector<sonabrix::takes::Take>& takes, bool isRecovered)
    {
        // Walked from the end, so the take the service holds last comes first on screen.
        for (auto t = takes.rbegin(); t != takes.rend(); ++t)
        {
            TakeList::Row row;
            row.take = *t;
            row.recovered = isRecovered;
            // An unfinished take counts as going on just in this session; a recovered one has no
            // player behind it any more.
            row.now = ! isRecovered && ! t->finished;
            // Both the id and the group have to match, so a take in the other group with an equal
            // id isn't marked as playing.
            row.playing = service.playingTake() == t->id && service.playingRecovered() == isRecovered;
            row.seconds = t->seconds (rate);
            row.time = timeOfDay (t->started);
            row.date = dateUnlessToday (t->started, now);
            row.instrument = instrumentName != nullptr ? instrumentName (t->instrument) : juce::String();

            // The row in words for screen readers, such as "14:05:09, 1:05, Piano, 42 notes". The
            // trim drops the space left in front when the date is empty.
            juce::StringArray parts { (row.date + " " + row.time).trim(), lengthText (row.seconds), row.instrument, notesText (t->notes) };

            if (row.now)
                parts.add ("now");

            row.text = parts.joinIntoString (", ");
            rows.push_back (std::move (row));
        }
    };

    if (! recovered.empty())
        heading ("THIS SESSION");

    // With recovered takes present, this notice stands under its own heading, between the two
    // groups.
    if (current.empty())
    {
        TakeList::Row row;
        row.kind = TakeList::Row::Kind::empty;
        row.text = "Nothing played yet: every phrase you play is kept here.";
        rows.push_back (row);
    }

    addTakes (current, false);

    if (! recovered.empty())
    {
        heading ("RECOVERED FROM THE LAST SESSION");
        addTakes (recovered, true);
    }

    return rows;
}

// Brings the whole panel in line with the service: rows, the list's size, the scroll position and
// the buttons. Each call replaces the rows, so a pointer from selectedTake() is no longer good
// afterwards.
void TakesPanel::refresh()
{
    // Read before the rows are built: a change that arrives during the building leaves the counter
    // ahead of seenChanges, and the next tick rebuilds again instead of missing it.
    seenChanges = service.changes.load();
    list.setRows (buildRows());

    // The list as tall as its rows (at least the view, so a click below the last row
    // still lands in it), narrower by the scroll bar when one shows. A list with nothing
    // in it says so in the middle of the view.
    list.setEmptyHeight (list.getRows().size() == 1 ? viewport.getHeight() : TakeList::emptyHeight);
    // Asked for after the empty row's height is set, since that row may be part of the sum.
    const auto height = list.contentHeight();
    const auto scrolls = height > viewport.getHeight();
    // When the rows are taller than the view, the list gives up 12 px: 8 for the scroll bar and 4
    // as a gap.
    list.setSize (viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() + 4 : 0), juce::jmax (height, viewport.getHeight()));
    showSelection();
    updateActions();
    repaint();
}

void TakesPanel::showSelection()
{
    const auto row = list.rowBounds (list.selectedRow());

    if (row.isEmpty())
        return;

    // Keep the selected row whole in view, moving the least.
    const auto top = viewport.getViewPositionY();
    // With the view at 100 and 300 px high, a row from 380 to 430 ends 30 px below it, so the view
    // moves to 130 and the row sits at the bottom edge.
    const auto bottom = top + viewport.getMaximumVisibleHeight();

    if (row.getY() < top)
        viewport.setViewPosition (0, row.getY());
    else if (row.getBottom() > bottom)
        viewport.setViewPosition (0, row.getBottom() - viewport.getMaximumVisibleHeight());
}

// Shows either the actions or "CANCEL" according to the service's progress, where a negative value
// means no job. It is called on every tick of a job, so it has to be harmless when nothing has
// changed.
void TakesPanel::updateActions()
{
    const auto progress = service.saveProgress();
    const auto saving = progress >= 0.0;
    const auto haveTake = list.selectedTake() != nullptr;

    // The focus follows the action it was on: to "CANCEL" while the job runs, back to
    // that action when it ends.
    juce::Component* focusedAction = nullptr;

    // Looked up before the visibility changes below, because a button that is hidden loses the
    // focus and couldn't be found any more.
    for (auto* b : { &playButton, &saveMidiButton, &saveAudioButton, &saveBothButton, &deleteButton })
        if (b->hasKeyboardFocus (false))
            focusedAction = b;

    const auto cancelFocused = cancelButton.hasKeyboardFocus (false);

    for (auto* b : { &playButton, &saveMidiButton, &saveAudioButton, &saveBothButton, &deleteButton })
    {
        b->setVisible (! saving);
        b->setEnabled (haveTake);
    }

    const auto* selectedRow = list.selectedTake();
    playButton.setWord (selectedRow != nullptr && selectedRow->playing ? "STOP" : "PLAY");
    markButton.setVisible (! saving);
    markButton.setWord (service.isMarking() ? "MARK END" : "MARK START");
    cancelButton.setVisible (saving);

    if (isShowing())
    {
        // Moves the focus just when it was on one of these buttons; a player using the list or the
        // format row keeps the keys there while the job runs.
        if (saving && focusedAction != nullptr)
        {
            actionBeforeJob = focusedAction;
            cancelButton.grabKeyboardFocus();
        }
        else if (! saving && cancelFocused)
        {
            // Works because the buttons were shown and enabled again above. When the take has gone
            // in the meantime the action is disabled, and the list gets the keys instead.
            if (actionBeforeJob != nullptr && actionBeforeJob->isShowing() && actionBeforeJob->isEnabled())
                actionBeforeJob->grabKeyboardFocus();
            else
                list.grabKeyboardFocus();
        }
    }

    // shownProgress is what paint() draws. The change to a negative value repaints too, which
    // clears the bar at the end of a job.
    if (progress != shownProgress)
    {
        shownProgress = progress;
        repaint (actionsArea().getUnion (statusArea()));
    }
}

void TakesPanel::timerCallback()
{
    // The second test on shownProgress catches the tick after a job ends: the service reports no
    // progress any more, but the panel still shows the bar and "CANCEL".
    if (service.changes.load() != seenChanges)
        refresh();
    else if (service.saveProgress() >= 0.0 || shownProgress >= 0.0)
        updateActions();

    // The take playing: its line moves on, looked at more often meanwhile.
    const auto playing = service.playingTake() != 0;

    // playPosition() is treated as a share of the take and its tail together: halfway through a 10
    // s take, with a tail of 2 s, would put the line at 6 s. A row may still be marked as playing
    // after the sound has stopped, until the next rebuild; -1 hides its line.
    for (const auto& row : list.getRows())
        if (row.playing)
            list.setPlayhead (playing ? service.playPosition() * (row.seconds + sonabrix::takes::tailSeconds) : -1.0);

    // Switches between the two rates when playing starts or stops, and leaves a timer already at
    // the right rate alone.
    if (const auto interval = playing ? playheadMilliseconds : refreshMilliseconds; getTimerInterval() != interval)
        startTimer (interval);
}

// Hands the selected take to the service with the format chosen in the row. True means the service
// accepted the request, not that a file has been written; without a selected take nothing is asked
// and the answer is false.
bool TakesPanel::saveSelected (bool midi, bool audio)
{
    const auto* row = list.selectedTake();

    if (row == nullptr)
        return false;

    sonabrix::takes::TakeService::SaveRequest request;
    request.id = row->take.id;
    request.recovered = row->recovered;
    request.midi = midi;
    request.audio = audio;
    request.audioSettings = formatRow.settings();

    const auto started = service.save (request);
    // An accepted save ends the play job's claim on the progress, so the panel says "SAVING" and
    // closing it doesn't cancel the save. A refused one leaves the flag alone, as a take may still
    // be in preparation.
    playJob = playJob && ! started;
    updateActions();
    // Repainted on its own account, since a refusal may change the message without any change of
    // progress.
    repaint (statusArea());
    return started;
}

void TakesPanel::playOrStopSelected()
{
    const auto* row = list.selectedTake();

    if (row == nullptr)
        return;

    // The flag is as old as the last rebuild, the same one the button's word "STOP" came from, so
    // the click does what the word said.
    if (row->playing)
        service.stopPlaying();
    else if (service.play (row->take.id, row->recovered))
        playJob = true;

    // Last, because it replaces the rows that the pointer above leads into.
    refresh();
}

// After the rebuild setRows() selects the row that moved up into the gap, so pressing the button
// again goes on down the list.
void TakesPanel::deleteSelected()
{
    if (const auto* row = list.selectedTake())
    {
        service.remove (row->take.id, row->recovered);
        refresh();
    }
}

juce::String TakesPanel::statusText() const
{
    // The folder as the header writes it.
    const auto folder = service.getFolders().music;
    // A message that names a file in the music folder gets the short form of the path; other text
    // passes unchanged.
    const auto message = service.lastMessage().replace (folder.getFullPathName(), folderText (folder));
    // The second shortcut is made from the first by exchanging its one capital S: "Ctrl+S" gives
    // "Ctrl+M". Another capital S in that name would be changed as well.
    return message.isNotEmpty() ? message : shortcutName() + " saves the latest take at once, as MIDI and audio; "
                                                + shortcutName().replace ("S", "M") + " marks a take's start and end.";
}

// Needs a message as well as the failure: with none, statusText() gives the general hint, which
// must not appear in the failure's colour.
bool TakesPanel::statusIsFailure() const
{
    return service.lastSaveFailed() && service.lastMessage().isNotEmpty();
}

//==============================================================================
juce::Rectangle<int> TakesPanel::panelArea() const
{
    // The other areas are derived from this one, and a click outside it closes the panel. The size
    // is fixed and just centred across, so in a window narrower than panelWidth both sides are cut
    // off.
    return { (getWidth() - panelWidth) / 2, panelTop, panelWidth, panelHeight };
}

juce::Rectangle<int> TakesPanel::listArea() const
{
    return panelArea().withTrimmedTop (headerHeight + columnNamesHeight).withTrimmedBottom (footerHeight).reduced (16, 0);
}

// Measured down from the list's end, the footer holds its hairline at 4, this row from 10 to 50,
// the actions from 56 to 90 and the status from 96 to 10 px above the panel's edge. So
// footerHeight has to exceed 106 for the status to have any room.
juce::Rectangle<int> TakesPanel::formatArea() const
{
    // Under the list's closing hairline.
    return panelArea().withTrimmedTop (panelHeight - footerHeight + 10).withHeight (40).reduced (16, 0);
}

// 16 + 14 makes 30 px from the panel's edge, where the title and the line beneath it start as
// well.
juce::Rectangle<int> TakesPanel::actionsArea() const
{
    // Under the format's row, as wide as the rows' text.
    return formatArea().translated (0, 46).withHeight (34).reduced (14, 0);
}

juce::Rectangle<int> TakesPanel::statusArea() const
{
    // Two lines at most, down to the panel's margin.
    return actionsArea().withY (actionsArea().getBottom() + 6).withBottom (panelArea().getBottom() - 10);
}

void TakesPanel::resized()
{
    const auto area = panelArea();
    closeButton.setBounds (area.getRight() - 40, area.getY() + 14, 28, 28);
    viewport.setBounds (listArea());
    formatRow.setBounds (formatArea());

    // The saves from the left, each as wide as its word; "DELETE" at the right, where
    // "CANCEL" stands while a save runs.
    auto actions = actionsArea().expanded (3, 0);
    const auto font = style::capitals (10.5f);
    // The 34 px over the word's width are the 3 px the face is inset and about 14 px of face on
    // each side.
    const auto widthOf = [&font] (const ActionButton& b) { return juce::roundToInt (font.getStringWidthFloat (b.getName())) + 34; };

    // Measured on "STOP" whatever the word is now, so the buttons to its right stay put when it
    // changes.
    playButton.setBounds (actions.removeFromLeft (juce::roundToInt (font.getStringWidthFloat ("STOP")) + 34));
    actions.removeFromLeft (4);

    for (auto* b : { &saveMidiButton, &saveAudioButton, &saveBothButton })
    {
        b->setBounds (actions.removeFromLeft (widthOf (*b)));
        actions.removeFromLeft (4);
    }

    // Cut from a fresh copy of the row, so its right edge is the same as that of "CANCEL",
    // whatever the buttons on the left have used up.
    deleteButton.setBounds (actionsArea().expanded (3, 0).removeFromRight (widthOf (deleteButton)));
    // The mark belongs to the playing, not to a take in the list: in the header, left of
    // the close mark.
    const auto markWidth = juce::roundToInt (font.getStringWidthFloat ("MARK START")) + 34;
    markButton.setBounds (closeButton.getX() - 10 - markWidth, closeButton.getY(), markWidth, deleteButton.getHeight());
    cancelButton.setBounds (actionsArea().expanded (3, 0).removeFromRight (widthOf (cancelButton)));

    // The list's width and its need for a scroll bar depend on the new view. A hidden panel can
    // wait, as open() refreshes.
    if (isVisible())
        refresh();
}

void TakesPanel::paint (juce::Graphics& g)
{
    // The artwork stays in view, dimmed, as behind the settings; then where saved takes go.
    style::paintPanel (g, getLocalBounds(), panelArea(), "TAKES");
    const auto area = panelArea().toFloat();

    g.setColour (style::dim);
    g.setFont (style::font (12.0f));
    g.drawFittedText ("The last hour of playing is kept here; saved takes go to " + folderText (service.getFolders().music) + ".",
                      area.withTrimmedTop (56.0f).withHeight (18.0f).withTrimmedLeft (30.0f).withTrimmedRight (30.0f).toNearestInt(),
                      juce::Justification::centredLeft, 1, 0.8f);

    // The columns' names over the list, lined up with its rows (when it has any).
    const auto anyTake = std::any_of (list.getRows().begin(), list.getRows().end(),
                                      [] (const TakeList::Row& row) { return row.kind == TakeList::Row::Kind::take; });
    // As wide as the list, not as its area: when a scroll bar narrows the rows, the picture's
    // column moves left and its name has to follow.
    const auto names = listArea().withY (listArea().getY() - columnNamesHeight).withHeight (columnNamesHeight)
                           .withWidth (juce::jmax (1, list.getWidth()));
    const auto columns = TakeList::columnsIn (names);
    if (anyTake)
    {
        g.setColour (style::dim);
        g.setFont (style::capitals (9.5f));
        g.drawText ("STARTED", columns.time, juce::Justification::centredLeft, false);
        g.drawText ("LENGTH", columns.length, juce::Justification::centredLeft, false);
        g.drawText ("INSTRUMENT", columns.instrument, juce::Justification::centredLeft, false);
        g.drawText ("NOTES", columns.notes, juce::Justification::centredLeft, false);
        g.drawText ("WHAT WAS PLAYED", columns.picture.withTrimmedLeft (6), juce::Justification::centredLeft, false);
    }

    // Hairlines above and below the list.
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.fillRect (juce::Rectangle<int> (listArea().getX(), listArea().getY() - 1, listArea().getWidth(), 1));
    g.fillRect (juce::Rectangle<int> (listArea().getX(), listArea().getBottom() + 4, listArea().getWidth(), 1));

    // While a save runs: its progress in the accent, where the saves' words stood.
    if (shownProgress >= 0.0)
    {
        // Reads shownProgress instead of asking the service, so the bar appears together with the
        // buttons updateActions() last arranged. The room of "CANCEL" and a gap of 12 px are left
        // free on the right.
        auto row = actionsArea().withTrimmedRight (cancelButton.getWidth() + 12);
        g.setColour (style::label);
        g.setFont (style::capitals (10.5f));
        g.drawText (playJob ? "PREPARING" : "SAVING", row.removeFromLeft (playJob ? 90 : 64), juce::Justification::centredLeft, false);
        const auto percent = row.removeFromRight (48);
        const auto bar = row.withSizeKeepingCentre (row.getWidth(), 8).toFloat();
        drawWell (g, bar, false);
        g.setColour (style::amber);
        // Not narrower than the bar is high, so the rounded ends keep their shape: 2 % of a 200 px
        // bar would be 4 px and is drawn as 8.
        g.fillRoundedRectangle (bar.withWidth (juce::jmax (8.0f, bar.getWidth() * (float) juce::jlimit (0.0, 1.0, shownProgress))), 4.0f);
        g.setColour (style::ink);
        g.setFont (style::font (13.0f, true));
        g.drawText (juce::String (juce::roundToInt (shownProgress * 100.0)) + " %", percent, juce::Justification::centredRight, false);
    }

    // The outcome of the latest save, or how to save without opening this.
    g.setColour (statusIsFailure() ? failureColour : (service.lastMessage().isNotEmpty() ? style::label : style::dim));
    g.setFont (style::font (12.0f));
    g.drawFittedText (statusText(), statusArea(), juce::Justification::topLeft, 2, 0.9f);
}

// Clicks on the list and the buttons go to those components, so what arrives here is a click on
// the panel's bare ground, which is ignored, or on the dimmed artwork.
void TakesPanel::mouseDown (const juce::MouseEvent& event)
{
    if (! panelArea().contains (event.getPosition()))
        close();
}

// Reached when the focused control has declined the key; anything but Escape is passed on to the
// parents in turn.
bool TakesPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        close();
        return true;
    }

    return false;
}
