#pragma once

#include "engine/ClarinetAudioProcessor.h"

/** One load of one instrument behind a modal progress window with a black
    background and no cancel button. Lives on the stack of loadInstrument. */
class ClarinetAudioProcessor::LoadInstrumentTask : public juce::ThreadWithProgressWindow
{
public:
    LoadInstrumentTask (ClarinetAudioProcessor& processor, int instrumentIndex);
    ~LoadInstrumentTask() override;

    /** The load itself, on the task's thread. */
    void run() override;

    ClarinetAudioProcessor& processor;
    int instrumentIndex;
};
