#include "ui/CustomMidiKeyboardComponent.h"

namespace
{
    // The stock component's keys, from C up by semitones.
    constexpr const char* noteKeys = "awsedftgyhujkolp;";

    // As the stock keyboard plays its keys.
    constexpr float keyVelocity = 1.0f;

    // How often a held mouse note checks that the button is still down.
    constexpr int pointerWatchMilliseconds = 50;
}

CustomMidiKeyboardComponent::CustomMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation),
      noteState (state)
{
    // The keys are played here rather than by the stock code, which ends the mouse's
    // note with them whenever the focus moves.
    clearKeyMappings();

    // The scroll buttons are for the mouse: Tab goes to the keyboard, not to them.
    for (auto* child : getChildren())
        child->setWantsKeyboardFocus (false);
    pointerWatch.onTick = [this] { checkThePointer(); };
    juce::Desktop::getInstance().addFocusChangeListener (this);

    // The owner's timer shows what the state gets from elsewhere (showNoteChanges); a
    // note played here has its key painted again before the call that played it returns.
    stockTimer().stopTimer();
    noteWatch.onNoteMessageThread = [this] (int note) { repaint (getRectangleForKey (note).getSmallestIntegerContainer()); };
    noteState.addListener (&noteWatch);
}

CustomMidiKeyboardComponent::~CustomMidiKeyboardComponent()
{
    noteState.removeListener (&noteWatch);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    releaseComputerKeys();
}

juce::Timer& CustomMidiKeyboardComponent::stockTimer() noexcept
{
    // The stock component keeps its timer a private base; a C-style cast is the one
    // conversion the language allows to such a base.
    return *(juce::Timer*) this;
}

void CustomMidiKeyboardComponent::NoteWatch::noted (int note)
{
    moved.store (true);

    if (onNoteMessageThread != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        onNoteMessageThread (note);
}

bool CustomMidiKeyboardComponent::showNoteChanges()
{
    if (! noteWatch.moved.exchange (false))
        return false;

    // The stock update compares each key with the state and repaints the ones that
    // changed. It skips the comparison unless its own listener saw a note first, and the
    // order in which the state calls its listeners is not ours to choose: setting the
    // channels it shows (to the same ones) is the stock way to make it compare.
    setMidiChannelsToDisplay (getMidiChannelsToDisplay());
    stockTimer().timerCallback();
    return true;
}

int CustomMidiKeyboardComponent::noteForKey (const juce::KeyPress& key) const noexcept
{
    if (key.getModifiers().isAnyModifierKeyDown() && ! key.getModifiers().isShiftDown())
        return -1;

    const auto character = juce::CharacterFunctions::toLowerCase (key.getTextCharacter() != 0 ? key.getTextCharacter()
                                                                                                : (juce::juce_wchar) key.getKeyCode());

    for (int i = 0; noteKeys[i] != 0; ++i)
        if ((juce::juce_wchar) noteKeys[i] == character)
            return computerKeysBaseNote + i;

    return -1;
}

bool CustomMidiKeyboardComponent::handleComputerKey (const juce::KeyPress& key)
{
    const auto note = noteForKey (key);

    if (note < 0)
        return false;

    // Repeats of a held key change nothing.
    if (! keyNotes[note])
    {
        keyNotes.setBit (note);
        noteState.noteOn (getMidiChannel(), note, keyVelocity);
    }

    return true;
}

bool CustomMidiKeyboardComponent::updateComputerKeys()
{
    bool changed = false;

    for (int i = 0; noteKeys[i] != 0; ++i)
    {
        const auto note = computerKeysBaseNote + i;

        if (keyNotes[note] && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress (noteKeys[i]).getKeyCode()))
        {
            keyNotes.clearBit (note);
            noteState.noteOff (getMidiChannel(), note, 0.0f);
            changed = true;
        }
    }

    return changed;
}

void CustomMidiKeyboardComponent::releaseComputerKeys()
{
    for (int note = keyNotes.findNextSetBit (0); note >= 0; note = keyNotes.findNextSetBit (note + 1))
        noteState.noteOff (getMidiChannel(), note, 0.0f);

    keyNotes.clear();
}

bool CustomMidiKeyboardComponent::keyPressed (const juce::KeyPress& key)
{
    return handleComputerKey (key);
}

bool CustomMidiKeyboardComponent::keyStateChanged (bool)
{
    return updateComputerKeys();
}

void CustomMidiKeyboardComponent::focusLost (FocusChangeType)
{
    // Not the stock reset: a note the mouse holds stays until the mouse lets go, and the
    // keys' notes end when the window loses the focus (globalFocusChanged).
}

void CustomMidiKeyboardComponent::globalFocusChanged (juce::Component* focusedComponent)
{
    auto* window = getTopLevelComponent();

    if (focusedComponent == nullptr || ! (focusedComponent == window || window->isParentOf (focusedComponent)))
        releaseComputerKeys();
}

void CustomMidiKeyboardComponent::mouseDown (const juce::MouseEvent& event)
{
    juce::MidiKeyboardComponent::mouseDown (event);
    pointerWatch.startTimer (pointerWatchMilliseconds);
}

void CustomMidiKeyboardComponent::mouseUp (const juce::MouseEvent& event)
{
    juce::MidiKeyboardComponent::mouseUp (event);

    if (! event.mods.isAnyMouseButtonDown())
        pointerWatch.stopTimer();
}

void CustomMidiKeyboardComponent::checkThePointer()
{
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        return;

    // The release never arrived (a grab elsewhere, the window going away under the
    // pointer): end the note as a release would.
    pointerWatch.stopTimer();
    juce::MidiKeyboardComponent::focusLost (focusChangedDirectly); // the stock reset: the mouse's notes end
}

bool CustomMidiKeyboardComponent::isPlayable (int midiNoteNumber) const noexcept
{
    return lowestPlayableNote <= midiNoteNumber && midiNoteNumber <= highestPlayableNote;
}

void CustomMidiKeyboardComponent::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                                                 bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    // Transparent white leaves the stock key showing; a pressed key shows that it is
    // pressed even outside the range, since the note is still sent.
    auto colour = isPlayable (midiNoteNumber) ? juce::Colours::transparentWhite : juce::Colours::grey;

    if (isDown)
        colour = findColour (keyDownOverlayColourId);

    if (isOver)
        colour = colour.overlaidWith (findColour (mouseOverKeyOverlayColourId));

    g.setColour (colour);
    g.fillRect (area);

    // From here on the stock white key: label, separator and the final edge.
    const auto text = getWhiteNoteText (midiNoteNumber);

    if (text.isNotEmpty())
    {
        const auto fontHeight = juce::jmin (12.0f, getKeyWidth() * 0.9f);

        g.setColour (textColour);
        g.setFont (juce::Font (fontHeight).withHorizontalScale (0.8f));

        switch (getOrientation())
        {
            case horizontalKeyboard:          g.drawText (text, area.withTrimmedLeft (1.0f).withTrimmedBottom (2.0f), juce::Justification::centredBottom, false); break;
            case verticalKeyboardFacingLeft:  g.drawText (text, area.reduced (2.0f), juce::Justification::centredLeft, false); break;
            case verticalKeyboardFacingRight: g.drawText (text, area.reduced (2.0f), juce::Justification::centredRight, false); break;
            default: break;
        }
    }

    if (lineColour.isTransparent())
        return;

    g.setColour (lineColour);

    switch (getOrientation())
    {
        case horizontalKeyboard:          g.fillRect (area.withWidth (1.0f)); break;
        case verticalKeyboardFacingLeft:  g.fillRect (area.withHeight (1.0f)); break;
        case verticalKeyboardFacingRight: g.fillRect (area.removeFromBottom (1.0f)); break;
        default: break;
    }

    if (midiNoteNumber == getRangeEnd())
    {
        switch (getOrientation())
        {
            case horizontalKeyboard:          g.fillRect (area.expanded (1.0f, 0).removeFromRight (1.0f)); break;
            case verticalKeyboardFacingLeft:  g.fillRect (area.expanded (0, 1.0f).removeFromBottom (1.0f)); break;
            case verticalKeyboardFacingRight: g.fillRect (area.expanded (0, 1.0f).removeFromTop (1.0f)); break;
            default: break;
        }
    }
}
