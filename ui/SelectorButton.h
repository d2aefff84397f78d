#pragma once

#include "ui/LatchedButton.h"

/** An instrument's name in the artwork: an invisible button lying over the painted name,
    taking clicks and the keyboard (Return or Space, once per press, as a LatchedButton).
    While it has the keyboard focus a thin outline shows around the name; nothing else
    of it is ever drawn.

    Message thread only. */
class SelectorButton : public LatchedButton
{
public:
    explicit SelectorButton (const juce::String& buttonName);

protected:
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorButton)
};
