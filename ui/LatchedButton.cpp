#include "ui/LatchedButton.h"

LatchedButton::LatchedButton (const juce::String& buttonName)
    : juce::TextButton (buttonName)
{
    setButtonText ({});
    setOpaque (false);
    setMouseClickGrabsKeyboardFocus (false);
}

int LatchedButton::selectKey (size_t index) noexcept
{
    return index == 0 ? juce::KeyPress::returnKey : juce::KeyPress::spaceKey;
}

bool LatchedButton::keyPressed (const juce::KeyPress& key)
{
    for (size_t i = 0; i < numSelectKeys; ++i)
    {
        if (! key.isKeyCode (selectKey (i)) || key.getModifiers().isAnyModifierKeyDown())
            continue;

        // A repeat, or a key already down when the focus came here: used, but nothing
        // happens until it has been released.
        if (! latched[i])
        {
            latched[i] = true;
            triggerClick();
        }

        pollsUp[i] = 0;
        watchLatchedKeys();
        return true;
    }

    return false;
}

void LatchedButton::watchLatchedKeys()
{
    for (auto l : latched)
    {
        if (l)
        {
            if (! isTimerRunning())
                startTimer (releasePollMilliseconds);

            return;
        }
    }

    stopTimer();
}

void LatchedButton::pollLatchedKeys()
{
    constexpr int pollsNeeded = releaseConfirmMilliseconds / releasePollMilliseconds;

    for (size_t i = 0; i < numSelectKeys; ++i)
    {
        if (! latched[i])
            continue;

        pollsUp[i] = juce::KeyPress::isKeyCurrentlyDown (selectKey (i)) ? 0 : pollsUp[i] + 1;

        if (pollsUp[i] >= pollsNeeded)
            latched[i] = false;
    }

    watchLatchedKeys();
}

void LatchedButton::focusGained (FocusChangeType)
{
    // Focus coming back after a load or a box while the key that started it is still
    // (believed) down must not select again.
    for (size_t i = 0; i < numSelectKeys; ++i)
    {
        latched[i] = latched[i] || juce::KeyPress::isKeyCurrentlyDown (selectKey (i));
        pollsUp[i] = 0;
    }

    watchLatchedKeys();
    repaint();
}

void LatchedButton::focusLost (FocusChangeType)
{
    repaint();
}

void LatchedButton::paintButton (juce::Graphics& g, bool, bool)
{
    if (! hasKeyboardFocus (false))
        return;

    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.0f), 4.0f, 2.0f);
}
