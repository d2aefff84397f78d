#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the app's own boxes (warnings, the progress window) in the window's style:
    its typeface, its dark panel and its accent, the warning sign drawn whole beside the
    text. The app makes it the default look for the program's life. Message thread. */
class WindowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    WindowLookAndFeel();

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    int getAlertWindowButtonHeight() override { return 32; }

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    /** Where a box's sign is drawn, inside its top-left corner. */
    static juce::Rectangle<float> signArea() { return { 24.0f, 26.0f, 40.0f, 36.0f }; }
};
