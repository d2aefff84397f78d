#include "ui/SelectorButton.h"

SelectorButton::SelectorButton (const juce::String& buttonName)
    : LatchedButton (buttonName)
{
    setAlpha (0.0f); // invisible, still clickable: the names are in the artwork
}

void SelectorButton::focusGained (FocusChangeType cause)
{
    setAlpha (1.0f);
    LatchedButton::focusGained (cause);
}

void SelectorButton::focusLost (FocusChangeType cause)
{
    setAlpha (0.0f);
    LatchedButton::focusLost (cause);
}
