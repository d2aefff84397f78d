#pragma once

#include "ui/CustomMidiKeyboardComponent.h"
#include "ui/ImageSlider.h"
#include "ui/SettingsPanel.h"
#include "ui/KeyboardNavigation.h"
#include "ui/SelectionQueue.h"
#include "ui/SelectorButton.h"
#include "ui/StatusPanel.h"
#include "ui/TakesPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>

class ClarinetAudioProcessor;

/** The player's window: a fixed 720 x 580 surface. The upper 480 pixels show the
    selected instrument's artwork with three filmstrip knobs over its sockets and five
    invisible selectors over the instrument names painted along its lower edge; the
    lower 100 pixels hold the on-screen keyboard. A "SETTINGS" control in the artwork's
    header opens the player settings over the artwork; in the app, whose processor keeps
    takes, a "TAKES" control beside it opens the takes there instead (one panel at a
    time), and Ctrl+S saves the latest take from anywhere in the window.

    Message thread only. The editor reads and writes the processor's public members;
    a timer polls the processor's four display flags and the keyboard's notes (every 40 ms,
    100 ms once quiet for a second). The on-screen keyboard's state belongs to the editor
    and is lent to the processor for the editor's lifetime.
    Members are public so tests can look at what the user would see. */
class ClarinetAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Button::Listener,
                                     public juce::Timer
{
public:
    explicit ClarinetAudioProcessorEditor (ClarinetAudioProcessor& processor);
    ~ClarinetAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;

    /** Shows catalogue row index's artwork (none when its name is not embedded). */
    void loadBackground (int index);

    /** Opens or closes the player settings. */
    void showSettings (bool shouldShow);

    /** Opens or closes the takes (nothing without them). */
    void showTakes (bool shouldShow);

    /** The window's own keys: Ctrl+S saves the latest take (in the app; a plug-in's host
        keeps its own Ctrl+S). True when used. */
    bool windowKeyPressed (const juce::KeyPress& key);

    /** Expression knob: its value truncated toward zero. */
    void expressionChanged();

    static constexpr int numSelectors = 5;
    static constexpr int editorWidth = 720;
    static constexpr int editorHeight = 580;
    static constexpr int keyboardHeight = 100;

    ClarinetAudioProcessor& processor;
    std::unique_ptr<CustomMidiKeyboardComponent> keyboardComponent;
    juce::MidiKeyboardState keyboardState;
    juce::Image background;
    std::unique_ptr<ImageSlider> reverbSlider;
    std::unique_ptr<ImageSlider> expressionSlider;
    std::unique_ptr<ImageSlider> pitchBendSlider;
    std::array<std::unique_ptr<juce::TextButton>, numSelectors> instrumentButtons;

    /** The reverb knob and the "Reverb" parameter in step both ways: a drag is one
        gesture for the host, and automation turns the knob. */
    std::unique_ptr<juce::SliderParameterAttachment> reverbAttachment;

    SettingsButton settingsButton;
    SettingsPanel settingsPanel;

    /** The takes' control and panel: children only when the processor keeps takes (the
        app), null panel otherwise. */
    TakesButton takesButton;
    std::unique_ptr<TakesPanel> takesPanel;

    /** A plug-in's load progress and warnings, over the artwork (the app shows boxes
        instead, and its editor has no such child). */
    StatusPanel statusPanel;

    // Selector cells in the pixels of the full-size (1440 x 960) artwork; halved when placed.
    const int buttonX[numSelectors] { 120, 358, 668, 934, 1144 };
    const int buttonWidth[numSelectors] { 238, 310, 266, 210, 176 };
    const int buttonY = 850;
    const int buttonHeight = 111;

    /** Selections one after another, never one load inside another. */
    SelectionQueue selections;

    /** Tab order, computer keys from anywhere in the window. */
    std::unique_ptr<KeyboardNavigation> navigation;

private:
    juce::Image artworkFor (int index) const;
    static juce::Image artworkNamed (const char* resourceName);
    void setPlayableRange (int index);
    void configureKnob (ImageSlider& knob, juce::Rectangle<int> bounds);
    void updateStatusPanel();
    void setFocusOrder();

    // The instrument and transposition whose playable keys the keyboard shows.
    int shownInstrument = 0;
    int shownTransposition = 0;

    int quietTicks = 0; // timer ticks since a flag was last raised

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClarinetAudioProcessorEditor)
};
