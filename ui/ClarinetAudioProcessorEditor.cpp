#include "ui/ClarinetAudioProcessorEditor.h"

#include "engine/ClarinetAudioProcessor.h"

ClarinetAudioProcessorEditor::ClarinetAudioProcessorEditor (ClarinetAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setSize (720, 580);
}

ClarinetAudioProcessorEditor::~ClarinetAudioProcessorEditor() = default;

void ClarinetAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colours::white);
    g.setFont (22.0f);
    g.drawFittedText (processor.instruments[(size_t) juce::jlimit (0, sonabrix::numInstruments - 1, processor.currentInstrument.load())].name,
                      getLocalBounds(), juce::Justification::centred, 1);
}
