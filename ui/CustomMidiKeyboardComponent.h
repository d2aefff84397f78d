#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The stock on-screen keyboard, with the white keys outside the instrument's
    playable range painted grey. Black keys keep the stock look.

    Message thread only. The owner writes both range ends together (from one catalogue
    row) and repaints; the keyboard never reads the catalogue itself. */
class CustomMidiKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    CustomMidiKeyboardComponent (juce::MidiKeyboardState& state, Orientation orientation);

    /** Inclusive at both ends. */
    bool isPlayable (int midiNoteNumber) const noexcept;

    int lowestPlayableNote = 50;  // the clarinet's range until the owner says otherwise
    int highestPlayableNote = 94;

protected:
    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMidiKeyboardComponent)
};
