#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An instrument's name in the artwork: an invisible button lying over the painted name,
    taking clicks and the keyboard. While it has the keyboard focus a thin outline shows
    around the name; nothing else of it is ever drawn.

    Return or Space selects it, once per press. A key that was already down when the
    button got the focus (held through a load, or believed down because its release
    never arrived) and the repeats of a held key select nothing: the key must be seen
    up for a while first (a held key's repeats come as releases and presses, so one
    moment up proves nothing). A mouse click does not move the focus here, so a key
    stuck down elsewhere can never select the name a click picked.

    Message thread only. */
class SelectorButton : public juce::TextButton,
                       private juce::Timer
{
public:
    explicit SelectorButton (const juce::String& buttonName);

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** Whether a press of select key index would be ignored now. */
    bool isLatched (size_t index) const noexcept { return latched[index]; }

    /** How long a key must be seen up before it selects again, and how often it is looked at. */
    static constexpr int releaseConfirmMilliseconds = 150;
    static constexpr int releasePollMilliseconds = 25;

    /** Looks at the latched keys once (the timer's tick; tests call it directly). */
    void pollLatchedKeys();

    /** The keys that select a focused name: Return and Space. */
    static constexpr size_t numSelectKeys = 2;
    static int selectKey (size_t index) noexcept;

protected:
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    void timerCallback() override { pollLatchedKeys(); }
    void watchLatchedKeys();

    /** Per select key: pressed (or found down) and not seen up long enough since, and
        for how many polls in a row it has been up. */
    bool latched[numSelectKeys] {};
    int pollsUp[numSelectKeys] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorButton)
};
