#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button that Return or Space clicks once per press, and that a key stuck down
    elsewhere can never click. A key that was already down when the button got the focus
    (held through a load or a warning, or believed down because its release never
    arrived) and the repeats of a held key click nothing: the key must be seen up for a
    while first (a held key's repeats come as releases and presses, so one moment up
    proves nothing). A mouse click does not move the focus here. While it has the
    keyboard focus a thin outline shows around it (paintButton; derived buttons draw the
    rest).

    Message thread only. */
class LatchedButton : public juce::TextButton,
                      private juce::Timer
{
public:
    explicit LatchedButton (const juce::String& buttonName);

    bool keyPressed (const juce::KeyPress& key) override;

    /** How long a key must be seen up before it clicks again, and how often it is looked at. */
    static constexpr int releaseConfirmMilliseconds = 150;
    static constexpr int releasePollMilliseconds = 25;

    /** Looks at the latched keys once (the timer's tick; tests call it directly). */
    void pollLatchedKeys();

    /** The keys that click a focused button: Return and Space. */
    static constexpr size_t numSelectKeys = 2;
    static int selectKey (size_t index) noexcept;

protected:
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    /** The focus ring, when the button has the keyboard focus. */
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    void timerCallback() override { pollLatchedKeys(); }
    void watchLatchedKeys();

    /** Per select key: pressed (or found down) and not seen up long enough since, and
        for how many polls in a row it has been up. */
    bool latched[numSelectKeys] {};
    int pollsUp[numSelectKeys] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LatchedButton)
};
