/*
 * Turns a slider into a knob whose picture comes from a film strip. The constructor loads the
 * strip into the slider's own look-and-feel and installs it there, so painting reaches
 * drawRotarySlider, which picks the frame for the current value. JUCE calls that method only for
 * rotary slider styles, and the constructor sets no style. Drags go through the stock slider and
 * keys through keyPressed; both change the one value the frame is chosen from.
 */
#include "ui/ImageSlider.h"

#include <cmath>

int ImageSliderLookAndFeel::frameFor (double value, double minimum, double maximum, int numFrames) noexcept
{
    // Needs maximum above minimum and value between them. With 128 frames over 0 to 1, 0.5 gives
    // 127 * 0.5 = 63.5, so frame 64.
    const auto proportion = (value - minimum) / (maximum - minimum);
    return static_cast<int> (std::ceil ((numFrames - 1) * proportion));
}

void ImageSliderLookAndFeel::drawLabel (juce::Graphics&, juce::Label&)
{
}

void ImageSliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float, float,
                                               juce::Slider& slider)
{
    if (filmStrip.isNull())
    {
        g.setColour (juce::Colours::white);
        const juce::Rectangle<float> area ((float) width * 0.65f * 0.5f + 1.0f, (float) height * 0.5f,
                                           (float) width * 0.35f, (float) height * 0.5f);
        g.drawFittedText ("No Image", area.getSmallestIntegerContainer(), juce::Justification::centred, 1);
        return;
    }

    const auto range = slider.getRange();
    const auto frame = frameFor (slider.getValue(), range.getStart(), range.getEnd(), numFrames);
    // A strip 6400 pixels high with 100 frames gives 64 rows each, so frame 3 starts at row 192.
    const auto frameHeight = filmStrip.getHeight() / numFrames;

    // The whole slider, not just the rotary area: the frame covers the text box too.
    g.drawImage (filmStrip, 0, 0, slider.getWidth(), slider.getHeight(),
                 0, frame * frameHeight, filmStrip.getWidth(), frameHeight);
}

//==============================================================================
ImageSlider::ImageSlider (const void* imageData, int dataSize, int numFrames)
{
    filmStripLookAndFeel.filmStrip = juce::ImageCache::getFromMemory (imageData, dataSize);
    filmStripLookAndFeel.numFrames = numFrames;
    setLookAndFeel (&filmStripLookAndFeel);
    setWantsKeyboardFocus (true);
}

ImageSlider::~ImageSlider()
{
    // The look-and-feel is a member and is destroyed before the Slider base, so the base must let
    // go of its pointer first.
    setLookAndFeel (nullptr);
}

void ImageSlider::mouseDown (const juce::MouseEvent& event)
{
    juce::Slider::mouseDown (event);
    setMouseCursor (juce::MouseCursor::NoCursor);
    // Where the button went down, not where the pointer is by the time this runs: a
    // busy message thread may see the press after the hand has moved on.
    dragStartPosition = event.getScreenPosition();
}

void ImageSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);

    // Where the system refuses to move the pointer (some Wayland sessions), it still
    // becomes visible again below.
    juce::Desktop::setMousePosition (dragStartPosition);
    // Shown only after the move, so the pointer reappears where the drag began.
    setMouseCursor (juce::MouseCursor());
}

bool ImageSlider::keyPressed (const juce::KeyPress& key)
{
    // Left unused, so combinations with Shift, Ctrl or Alt go on to the parent components and
    // their key listeners.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const auto range = getRange();
    const auto step = range.getLength() / 100.0;
    const auto code = key.getKeyCode();
    auto value = getValue();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)          value += step;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)    value -= step;
    else if (code == juce::KeyPress::pageUpKey)                                     value += step * 10.0;
    else if (code == juce::KeyPress::pageDownKey)                                   value -= step * 10.0;
    else if (code == juce::KeyPress::homeKey)                                       value = range.getStart();
    else if (code == juce::KeyPress::endKey)                                        value = range.getEnd();
    else                                                                            return false;

    // Clipped at the ends: over 0 to 10 a step is 0.1, so Up from 9.95 gives 10, not 10.05.
    // Listeners hear of a change before this returns, and the key counts as used even when the
    // value was already at its end.
    setValue (range.clipValue (value), juce::sendNotificationSync);
    return true;
}

void ImageSlider::paint (juce::Graphics& g)
{
    // The stock painting comes first, since the frame fills the whole slider and would cover the
    // ring.
    juce::Slider::paint (g);

    if (hasKeyboardFocus (false))
    {
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.drawEllipse (getLocalBounds().toFloat().reduced (3.0f), 2.0f);
    }
}

void ImageSlider::focusGained (FocusChangeType)
{
    repaint();
}

void ImageSlider::focusLost (FocusChangeType)
{
    repaint();
}
