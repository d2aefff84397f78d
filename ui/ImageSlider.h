#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a slider as one frame of a filmstrip (all frames stacked top to bottom, each
    the image's full width), or "No Image" when the strip did not decode. Labels are
    not drawn, so a slider's value text box stays invisible. Message thread. */
class ImageSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The frame shown for a value: the position in the linear range, taken upward, so
        any value above the minimum shows frame 1 or later and only the maximum shows
        the last frame. */
    static int frameFor (double value, double minimum, double maximum, int numFrames) noexcept;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Image filmStrip;
    int numFrames = 1;
};

/** A knob drawn from a filmstrip. The pointer hides while the knob is dragged and comes
    back where the drag began, so a long drag does not leave it stranded.

    It takes the keyboard focus (Tab), shown by a thin ring: the arrow keys turn it by
    a hundredth of its range (Up and Right up, Down and Left down), Page Up and Page
    Down by a tenth, Home and End to its ends. */
class ImageSlider : public juce::Slider
{
public:
    /** imageData: the bytes of an image file (PNG); bytes that do not decode leave the
        strip empty and the knob shows its placeholder. */
    ImageSlider (const void* imageData, int dataSize, int numFrames);
    ~ImageSlider() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    ImageSliderLookAndFeel filmStripLookAndFeel;
    juce::Point<int> dragStartPosition;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageSlider)
};
