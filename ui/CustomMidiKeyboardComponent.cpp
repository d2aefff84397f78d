#include "ui/CustomMidiKeyboardComponent.h"

CustomMidiKeyboardComponent::CustomMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation)
{
}

bool CustomMidiKeyboardComponent::isPlayable (int midiNoteNumber) const noexcept
{
    return lowestPlayableNote <= midiNoteNumber && midiNoteNumber <= highestPlayableNote;
}

void CustomMidiKeyboardComponent::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                                                 bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    // Transparent white leaves the stock key showing; a pressed key shows that it is
    // pressed even outside the range, since the note is still sent.
    auto colour = isPlayable (midiNoteNumber) ? juce::Colours::transparentWhite : juce::Colours::grey;

    if (isDown)
        colour = findColour (keyDownOverlayColourId);

    if (isOver)
        colour = colour.overlaidWith (findColour (mouseOverKeyOverlayColourId));

    g.setColour (colour);
    g.fillRect (area);

    // From here on the stock white key: label, separator and the final edge.
    const auto text = getWhiteNoteText (midiNoteNumber);

    if (text.isNotEmpty())
    {
        const auto fontHeight = juce::jmin (12.0f, getKeyWidth() * 0.9f);

        g.setColour (textColour);
        g.setFont (juce::Font (fontHeight).withHorizontalScale (0.8f));

        switch (getOrientation())
        {
            case horizontalKeyboard:          g.drawText (text, area.withTrimmedLeft (1.0f).withTrimmedBottom (2.0f), juce::Justification::centredBottom, false); break;
            case verticalKeyboardFacingLeft:  g.drawText (text, area.reduced (2.0f), juce::Justification::centredLeft, false); break;
            case verticalKeyboardFacingRight: g.drawText (text, area.reduced (2.0f), juce::Justification::centredRight, false); break;
            default: break;
        }
    }

    if (lineColour.isTransparent())
        return;

    g.setColour (lineColour);

    switch (getOrientation())
    {
        case horizontalKeyboard:          g.fillRect (area.withWidth (1.0f)); break;
        case verticalKeyboardFacingLeft:  g.fillRect (area.withHeight (1.0f)); break;
        case verticalKeyboardFacingRight: g.fillRect (area.removeFromBottom (1.0f)); break;
        default: break;
    }

    if (midiNoteNumber == getRangeEnd())
    {
        switch (getOrientation())
        {
            case horizontalKeyboard:          g.fillRect (area.expanded (1.0f, 0).removeFromRight (1.0f)); break;
            case verticalKeyboardFacingLeft:  g.fillRect (area.expanded (0, 1.0f).removeFromBottom (1.0f)); break;
            case verticalKeyboardFacingRight: g.fillRect (area.expanded (0, 1.0f).removeFromTop (1.0f)); break;
            default: break;
        }
    }
}
