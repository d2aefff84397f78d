// The app's loading window: a modal progress bar over the load.

#include "engine/LoadInstrumentTask.h"

#include "engine/InstrumentLoading.h"

namespace
{
    // How long closing the window waits for the loading thread to stop.
    constexpr int threadStopMilliseconds = 10000;
}

ClarinetAudioProcessor::LoadInstrumentTask::LoadInstrumentTask (ClarinetAudioProcessor& p, int index)
    : juce::ThreadWithProgressWindow (loadingTitle, true, false, threadStopMilliseconds, {}, nullptr),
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
