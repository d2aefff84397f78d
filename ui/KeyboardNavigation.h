#pragma once

#include "ui/CustomMidiKeyboardComponent.h"

#include <functional>
#include <initializer_list>

/** The window as a keyboard meets it. Tab and Shift+Tab move the focus through the
    controls in the order set here (then on to the host window's own buttons); Tab also
    enters the controls when the window itself holds the focus. The on-screen keyboard's
    computer keys play wherever the focus is in the window, unless the focused control
    uses the key itself. A click on the artwork leaves the focus where it is.

    Watches the editor's top-level window (which changes when the editor is put into a
    window) and listens to its keys there. Message thread only. */
class KeyboardNavigation : private juce::KeyListener,
                           private juce::ComponentMovementWatcher
{
public:
    KeyboardNavigation (juce::Component& editor, CustomMidiKeyboardComponent& keyboard);
    ~KeyboardNavigation() override;

    /** The Tab order, first to last. Controls not named here keep their place after
        these; a control that should not take the focus is left out and told so
        (setWantsKeyboardFocus (false)) by its owner. */
    void setFocusOrder (std::initializer_list<juce::Component*> controls);

    /** The window's own keys (such as Ctrl+S), asked before the computer keys play: true
        when the key was used. The focused control still sees every key first. */
    std::function<bool (const juce::KeyPress&)> onWindowKey;

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    using juce::ComponentMovementWatcher::componentMovedOrResized;

    void listenTo (juce::Component* window);

    juce::Component& editor;
    CustomMidiKeyboardComponent& keyboard;
    juce::Component::SafePointer<juce::Component> window;
    juce::Component::SafePointer<juce::Component> firstControl;

    JUCE_DECLARE_NON_COPYABLE (KeyboardNavigation)
};
