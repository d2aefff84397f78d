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

    // A host's move of the control switches at once, on the thread it came on (a
    // block's start when it is automation, so a bounce switches where it is written).
    parameters.instrument.onChange = [this] (int index) { requestInstrument (index); };

    impulseSeconds = hallImpulseRate > 0.0 ? hallImpulse.getNumSamples() / hallImpulseRate : 0.0;

    // Choices made off the message thread (a program change, a host's preset or state)
    // reach the parameter from here. Without a message loop (tools, the build's plug-in
    // inspection) nobody could take them; tests call applyHostRequests.
    if (environment.midiPorts != nullptr || runsAsPlugin() || environment.showLoadingWindow)
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            requestTimer = std::make_unique<sonabrix::PollingTimer> (requestCheckMilliseconds, [this] { applyHostRequests(); });

    // The app waits for an instrument behind a modal window, which must never run
    // inside a call of its host's (prepareToPlay, setStateInformation): it starts from
    // the message loop once they have returned.
    if (environment.showLoadingWindow && ! environment.loadInBackground)
        loadRequests = std::make_unique<AsyncCall> ([this] { applyHostRequests(); });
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
    return currentInstrument.load();
}

void ClarinetAudioProcessor::setCurrentProgram (int index)
{
    // Hosts may call this from any thread, the audio thread included: the switch is at
    // once, and the parameter follows, at once off the audio thread (so a host reads
    // the program's instrument back as soon as it has chosen it), else from the timer.
    requestInstrument (index);
    syncInstrumentParameterUnlessAudioThread();
}

const juce::String ClarinetAudioProcessor::getProgramName (int index)
{
    return index >= 0 && index < sonabrix::numInstruments ? instruments[(size_t) index].name : juce::String();
}
