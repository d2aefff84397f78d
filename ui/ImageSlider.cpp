#include "ui/ImageSlider.h"

#include <cmath>

int ImageSliderLookAndFeel::frameFor (double value, double minimum, double maximum, int numFrames) noexcept
{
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
}

ImageSlider::~ImageSlider()
{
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
    setMouseCursor (juce::MouseCursor());
}
