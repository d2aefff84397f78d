#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>

/** The stock on-screen keyboard, with the white keys outside the instrument's
    playable range painted grey. Black keys keep the stock look.

    A note the mouse holds sounds until the mouse is released, whatever the keyboard
    focus does meanwhile (a box closing, a window manager moving focus, none at all);
    releasing the mouse anywhere ends it, and so does the app losing the pointer (the
    button found up while the note still sounds).

    The computer keyboard plays it with the stock component's keys, a row of letters
    from C (A W S E D F T G Y H U J K O L P ;, white keys on the middle row, black
    keys above), here from middle C (MIDI 60) to E (76), inside every instrument's
    range. The keys play wherever the focus is in the window, unless the focused
    control uses the key itself (handleComputerKey / updateComputerKeys, called by the
    window's key handling). A note a key holds ends with its key, or when the window
    loses the keyboard focus, since the key's release would then go elsewhere.

    The keys shown down follow the shared note state. Notes played here (mouse, keys) show
    at once; notes the state gets from elsewhere (MIDI from a controller or a host, on the
    audio thread) show when the owner calls showNoteChanges, from the timer it already
    runs: the stock component's own 20 Hz timer is stopped, so an idle window does not
    wake twenty times a second to find nothing changed.

    Message thread only. The owner writes both range ends together (from one catalogue
    row) and repaints; the keyboard never reads the catalogue itself. */
class CustomMidiKeyboardComponent : public juce::MidiKeyboardComponent,
                                    private juce::FocusChangeListener
{
public:
    CustomMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation);
    ~CustomMidiKeyboardComponent() override;

    /** A press of one of the note keys starts its note (once, however long it is held);
        true when the key is one of them. */
    bool handleComputerKey (const juce::KeyPress& key);

    /** Ends the notes whose keys are no longer down; true when one ended. */
    bool updateComputerKeys();

    /** Ends every note a computer key holds. */
    void releaseComputerKeys();

    /** The note a key plays, or -1. */
    int noteForKey (const juce::KeyPress& key) const noexcept;

    /** The lowest note of the computer keys (the letter A). */
    static constexpr int computerKeysBaseNote = 60;

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** While the mouse holds a note: ends it when the button is found up in fact (the
        release went elsewhere). Called by a timer; tests call it directly. */
    void checkThePointer();

    /** Paints the keys whose notes started or ended since the last call; true when any
        did. Cheap when nothing changed (one atomic flag). */
    bool showNoteChanges();

    /** Inclusive at both ends. */
    bool isPlayable (int midiNoteNumber) const noexcept;

    int lowestPlayableNote = 50;  // the clarinet's range until the owner says otherwise
    int highestPlayableNote = 94;

protected:
    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour) override;

private:
    void globalFocusChanged (juce::Component* focusedComponent) override;

    /** While the mouse holds a note: whether its button is still down in fact. */
    struct PointerWatch : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    /** Raises a flag at every note-on and note-off of the shared state, on whichever thread
        plays it: on the audio thread (MIDI input) a store and nothing else; on the message
        thread (the mouse, the keys) it also asks for its key to be painted again at once.
        The state calls it under the lock the audio thread takes, so it does no more. */
    struct NoteWatch : juce::MidiKeyboardState::Listener
    {
        std::function<void (int)> onNoteMessageThread;
        std::atomic<bool> moved { false };
        void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override  { noted (note); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { noted (note); }
        void noted (int note);
    };

    /** The stock component's timer (a private base of it). */
    juce::Timer& stockTimer() noexcept;

    juce::MidiKeyboardState& noteState;
    NoteWatch noteWatch;
    PointerWatch pointerWatch;
    juce::BigInteger keyNotes; // notes a computer key holds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMidiKeyboardComponent)
};
