#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An instrument's name in the artwork: an invisible button lying over the painted name,
    taking clicks and the keyboard. While it has the keyboard focus a thin outline shows
    around the name; nothing else of it is ever drawn.

    Return or Space selects it, once per press. A key that was already down when the
    button got the focus (held through a load, or believed down because its release
    never arrived) and the repeats of a held key select nothing: the key must be
    released first.

    Message thread only. */
class SelectorButton : public juce::TextButton
{
public:
    explicit SelectorButton (const juce::String& buttonName);

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** The keys that select a focused name: Return and Space. */
    static constexpr size_t numSelectKeys = 2;
    static int selectKey (size_t index) noexcept;

protected:
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    /** Per select key: pressed (or found down) and not seen released since. */
    bool latched[numSelectKeys] {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorButton)
};
