#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ClarinetAudioProcessor;

/** The player's window: a fixed 720 x 580 editor for the processor. */
class ClarinetAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ClarinetAudioProcessorEditor (ClarinetAudioProcessor& processor);
    ~ClarinetAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    ClarinetAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClarinetAudioProcessorEditor)
};
