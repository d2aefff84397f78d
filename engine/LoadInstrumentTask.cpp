// The app's loading window: a modal progress bar while a start waits for its
// instrument to be prepared; a quit ends the wait.

#include "engine/LoadInstrumentTask.h"


namespace
{
    // How often the waiting message loop looks at the load and copies its progress.
    constexpr int pollMilliseconds = 20;
}

/** The progress window. Modal, but a main window's close button still takes its click:
    closing the app is always possible. */
class ClarinetAudioProcessor::LoadInstrumentTask::Window : public juce::AlertWindow
{
public:
    explicit Window (double& progress)
        : juce::AlertWindow (loadingTitle, {}, juce::MessageBoxIconType::NoIcon)
    {
        addProgressBarComponent (progress);
        setEscapeKeyCancels (false);
        setColour (backgroundColourId, juce::Colours::black);
    }

    bool canModalEventBeSentToComponent (const juce::Component* target) override
    {
        if (target == nullptr)
            return false;

        if (auto* window = dynamic_cast<const juce::DocumentWindow*> (target->getParentComponent()))
            return target == window->getCloseButton();

        return false;
    }
};

ClarinetAudioProcessor::LoadInstrumentTask::LoadInstrumentTask (ClarinetAudioProcessor& p, int index)
    : juce::Thread ("Sonabrix loading"),
      processor (p),
      instrumentIndex (index),
      window (std::make_unique<Window> (shownProgress))
{
}

ClarinetAudioProcessor::LoadInstrumentTask::~LoadInstrumentTask()
{
    // Never killed: a thread killed mid-load would leave the allocator's locks held.
    // Stopping takes one recording's decoding at most.
    signalThreadShouldExit();
    stopThread (-1);
}

bool ClarinetAudioProcessor::LoadInstrumentTask::runModally()
{
    // The caller starts no load once a quit has been asked for (loadInstrument).
    auto* messageManager = juce::MessageManager::getInstance();

    if (! startThread (juce::Thread::Priority::normal))
        return false;

    window->enterModalState (true);
    bool stopped = false;

    while (isThreadRunning())
    {
        shownProgress = progress.load();

        // Dismissed (a system quit cancels every modal window), or the quit message
        // has arrived: the outer loop will end the app, so this one must not wait on.
        if (! window->isCurrentlyModal (false) || ! messageManager->runDispatchLoopUntil (pollMilliseconds))
        {
            stopped = true;
            break;
        }
    }

    signalThreadShouldExit();
    stopThread (-1);
    window->exitModalState (0);
    window->setVisible (false);
    return ! stopped;
}

void ClarinetAudioProcessor::LoadInstrumentTask::run()
{
    // Helps the store's workers, and follows their progress.
    processor.store->waitUntilPrepared (instrumentIndex, -1, [this]
    {
        progress.store ((double) processor.store->progress (instrumentIndex));
        return threadShouldExit();
    });
}
