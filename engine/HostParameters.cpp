// What hosts see of the processor beyond its sound: the parameters and how their changes
// reach the engine, the programs (one per instrument) and the tail.

#include "engine/ClarinetAudioProcessor.h"

namespace
{
    /** How often the message thread looks for an instrument a host has asked for. */
    constexpr int requestCheckMilliseconds = 50;

    /** Runs a function on the message thread, soon after it is asked for. */
    class AsyncCall final : public juce::AsyncUpdater
    {
    public:
        explicit AsyncCall (std::function<void()> f) : function (std::move (f)) {}
        ~AsyncCall() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { function(); }

    private:
        std::function<void()> function;
    };
}

void ClarinetAudioProcessor::connectParameters()
{
    // A host, its generic controls or the editor's knob moved the amount: the gains
    // glide there (any thread; nothing here locks or allocates).
    parameters.reverb.onChange = [this] (float amount)
    {
        reverberation.store (amount, std::memory_order_relaxed);
        reverbGains.store (ReverbGains::forAmount (amount), std::memory_order_relaxed);
    };

    // Loading takes the message thread: the choice waits there for the request timer.
    parameters.instrument.onChange = [this] (int index) { requestInstrument (index); };

    impulseSeconds = hallImpulseRate > 0.0 ? hallImpulse.getNumSamples() / hallImpulseRate : 0.0;

    // Only a plug-in host asks: the app's own choices come from its editor. Without a
    // message loop (tools, the build's plug-in inspection) nobody could take them either;
    // tests take them by calling applyHostRequests.
    if (runsAsPlugin() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        requestTimer = std::make_unique<sonabrix::PollingTimer> (requestCheckMilliseconds, [this] { applyHostRequests(); });

    // The app loads behind a modal window, which must never run inside a call of its
    // host's (prepareToPlay, setStateInformation): those calls leave their choice here,
    // and the load starts from the message loop once they have returned.
    if (environment.showLoadingWindow && ! environment.loadInBackground)
        loadRequests = std::make_unique<AsyncCall> ([this] { applyHostRequests(); });
}

void ClarinetAudioProcessor::chooseInstrument (int index)
{
    if (index < 0 || index >= sonabrix::numInstruments)
        index = 0;

    // Any thread a host restores state on. Under the lock, so that a host's earlier
    // request that the message thread is taking at this moment cannot win over it.
    const juce::ScopedLock choosing (instrumentChoiceLock);
    requestedInstrument.store (-1); // this choice replaces any still waiting

    // The instrument that plays, or is on its way, stays: nothing is cut or reloaded.
    if (index == currentInstrument.load() && (instrumentLoaded.load() || instrumentLoading.load()))
        return;

    if (loadRequests != nullptr)
    {
        requestedInstrument.store (index);
        loadRequests->triggerAsyncUpdate();
        return;
    }

    loadInstrument (index);
}

void ClarinetAudioProcessor::requestInstrument (int index) noexcept
{
    if (index >= 0 && index < sonabrix::numInstruments)
        requestedInstrument.store (index);
}

void ClarinetAudioProcessor::applyHostRequests()
{
    // The app loads behind a modal window whose loop runs this too: a request waits for
    // the load under way instead of starting another inside it (the load asks again).
    if (! loadsInBackground && instrumentLoading.load())
        return;

    int index = -1;

    {
        const juce::ScopedLock choosing (instrumentChoiceLock);
        index = requestedInstrument.exchange (-1);

        if (index < 0)
            return;

        if (index == currentInstrument.load() && (instrumentLoaded.load() || instrumentLoading.load()))
            return;

        // A plug-in's load only starts here; the app's runs its window, outside the lock.
        if (loadRequests == nullptr)
        {
            loadInstrument (index);
            instrumentChanged = true;
            return;
        }
    }

    loadInstrument (index);
    instrumentChanged = true;
}

void ClarinetAudioProcessor::selectInstrumentParameter (int index)
{
    if (parameters.instrument.getIndex() != index)
        parameters.instrument.setQuietly (index);
}

//==============================================================================
double ClarinetAudioProcessor::getTailLengthSeconds() const
{
    // The voices stop within their release; the room rings as long as its response,
    // unless none of it is heard.
    return reverbGains.load (std::memory_order_relaxed).wetGain != 0.0f ? impulseSeconds : 0.0;
}

// One program per instrument: a host's preset list selects the instrument.
int ClarinetAudioProcessor::getNumPrograms() { return sonabrix::numInstruments; }

int ClarinetAudioProcessor::getCurrentProgram()
{
    const auto requested = requestedInstrument.load();
    return requested >= 0 ? requested : currentInstrument.load();
}

void ClarinetAudioProcessor::setCurrentProgram (int index)
{
    // Hosts may call this from any thread, the audio thread included.
    requestInstrument (index);
}

const juce::String ClarinetAudioProcessor::getProgramName (int index)
{
    return index >= 0 && index < sonabrix::numInstruments ? instruments[(size_t) index].name : juce::String();
}
