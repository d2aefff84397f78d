// The app's loading window: a modal progress bar over the load.

#include "engine/LoadInstrumentTask.h"

#include "engine/InstrumentLoading.h"

ClarinetAudioProcessor::LoadInstrumentTask::LoadInstrumentTask (ClarinetAudioProcessor& p, int index)
    : juce::ThreadWithProgressWindow (loadingTitle, true, false, 10000, {}, nullptr),
      processor (p),
      instrumentIndex (index)
{
    if (auto* window = getAlertWindow())
        window->setColour (juce::AlertWindow::backgroundColourId, juce::Colours::black);
}

ClarinetAudioProcessor::LoadInstrumentTask::~LoadInstrumentTask() = default;

void ClarinetAudioProcessor::LoadInstrumentTask::run()
{
    sonabrix::loadInstrumentRecordings (processor, processor.instruments[(size_t) instrumentIndex],
                                        [this] (double p) { setProgress (p); });
}
