/*
 * Handles the keys that the focused control and its parents below the window left unused, by
 * listening on the editor's top-level window. A Tab is dealt with first, then onWindowKey is
 * asked, and last the on-screen keyboard. The listener follows the editor whenever its peer
 * changes.
 */
#include "ui/KeyboardNavigation.h"

KeyboardNavigation::KeyboardNavigation (juce::Component& e, CustomMidiKeyboardComponent& k)
    : juce::ComponentMovementWatcher (&e), editor (e), keyboard (k)
{
    editor.setMouseClickGrabsKeyboardFocus (false);
    listenTo (editor.getTopLevelComponent());
}

KeyboardNavigation::~KeyboardNavigation()
{
    listenTo (nullptr);
}

void KeyboardNavigation::setFocusOrder (std::initializer_list<juce::Component*> controls)
{
    // Numbering starts at 1 because JUCE reads 0 as no explicit order; a, null, b gives a 1 and b
    // 2.
    int order = 0;
    firstControl = nullptr;

    // Null entries (a control this window does not have) are skipped.
    for (auto* control : controls)
    {
        if (control == nullptr)
            continue;

        control->setExplicitFocusOrder (++order);

        if (firstControl == nullptr)
            firstControl = control;
    }
}

void KeyboardNavigation::componentPeerChanged()
{
    listenTo (editor.getTopLevelComponent());
}

void KeyboardNavigation::listenTo (juce::Component* newWindow)
{
    if (window == newWindow)
        return;

    // The safe pointer is null if the old window has been deleted, and then there is nothing to
    // leave.
    if (window != nullptr)
        window->removeKeyListener (this);

    window = newWindow;

    if (window != nullptr)
        window->addKeyListener (this);
}

bool KeyboardNavigation::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.isKeyCode (juce::KeyPress::tabKey) && ! key.getModifiers().isCommandDown())
    {
        // JUCE moves the focus from a focused control; from the window itself (nothing
        // inside focused yet) it would not move at all.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();

        if ((focused == nullptr || focused == window.getComponent()) && firstControl != nullptr && firstControl->isShowing())
        {
            firstControl->grabKeyboardFocus();
            return true;
        }

        // Unused, so JUCE's own traversal moves the focus by the order numbers; true would stop
        // it.
        return false;
    }

    if (onWindowKey != nullptr && onWindowKey (key))
        return true;

    return keyboard.handleComputerKey (key);
}

bool KeyboardNavigation::keyStateChanged (bool, juce::Component*)
{
    // The flag is ignored because the keyboard checks for itself which held keys are still down.
    return keyboard.updateComputerKeys();
}
