// Choosing an instrument: at once, from any thread, since every instrument is prepared
// in the store; what the message thread does after a choice (the parameter, a failure
// told, the app's wait at a start); the voices' hold on their recordings.

#include "engine/ClarinetAudioProcessor.h"

#include "engine/LoadInstrumentTask.h"

#include <thread>

namespace
{
    /** How long the app's message thread helps prepare an instrument before it shows
        its progress window: a start that is nearly ready shows none. */
    constexpr int briefWaitMilliseconds = 150;
}

//==============================================================================
double ClarinetAudioProcessor::loadProgress (int lowest, int highest, int round, int note) noexcept
{
    const auto range = highest - lowest;

    // One note: the round is done as soon as it starts.
    if (range == 0)
        return 0.5 * (round + 1);

    return (double) (range * round + (note - lowest)) / (double) range * 0.5;
}

juce::String ClarinetAudioProcessor::entryName (const juce::String& prefix, int lowest, int note, bool legato)
{
    return sonabrix::entryName (prefix, lowest, note, legato);
}

const float* ClarinetAudioProcessor::legatoTableFor (int row) const noexcept
{
    // Each member table is filled from the catalogue's table of the same instrument, and
    // each row must name that table: a reordered row fails here, not in the music.
    using sonabrix::catalogue::rows;
    static_assert (rows[0].legatoUnits == sonabrix::catalogue::clarinetLegatoUnits.data());
    static_assert (rows[1].legatoUnits == sonabrix::catalogue::tenorSaxLegatoUnits.data());
    static_assert (rows[2].legatoUnits == sonabrix::catalogue::trumpetLegatoUnits.data());
    static_assert (rows[3].legatoUnits == sonabrix::catalogue::fluteLegatoUnits.data());
    static_assert (rows[4].legatoUnits == sonabrix::catalogue::violaLegatoUnits.data());

    switch (row)
    {
        case 1:  return tenorSaxLegatoTimes;
        case 2:  return trumpetLegatoTimes;
        case 3:  return fluteLegatoTimes;
        case 4:  return violaLegatoTimes;
        default: return clarinetLegatoTimes;
    }
}

//==============================================================================
void ClarinetAudioProcessor::startVoice (Voice& voice, int note, const sonabrix::StoredRecording* recording,
                                         juce::int32 state, float gain, float step) noexcept
{
    endVoice (voice);
    const auto instrument = currentInstrument.load (std::memory_order_relaxed);
    const auto& info = instruments[(size_t) instrument];

    voice = { note, recording, 0.0, state, gain, step, info.gain,
              sonabrix::SampleStore::playsSemitoneHigher (info.lowestNote, keyboardTuning.soundingNote (note)),
              channelOfKey[note] };

    if (recording != nullptr)
        store->startUsing (*recording);

    voiceForNote[note] = &voice;
}

void ClarinetAudioProcessor::endVoice (Voice& voice) noexcept
{
    if (voice.sample != nullptr && store != nullptr)
        store->stopUsing (*voice.sample);

    voice.sample = nullptr;
    voice.state = idle;
}

void ClarinetAudioProcessor::resetNoteState() noexcept
{
    lastNote = -1;
    lastNoteInstrument = -1;
    numNotesHeld = 0;
    std::fill (std::begin (noteIsHeld), std::end (noteIsHeld), false);
    std::fill (std::begin (playedNoteFor), std::end (playedNoteFor), -1);

    for (auto& voice : voices)
        endVoice (voice);

    heldNotes.clearQuick();
}

void ClarinetAudioProcessor::waitForBlocksInFlight() const noexcept
{
    // The audio thread never waits for us, so polling its mark is enough; asking it to
    // answer could deadlock, since the host may call us while holding its callback lock.
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();
}

//==============================================================================
void ClarinetAudioProcessor::selectInstrument (int index) noexcept
{
    if (index < 0 || index >= sonabrix::numInstruments)
        index = 0;

    const auto& info = instruments[(size_t) index];
    legatoTimes.store (legatoTableFor (index), std::memory_order_relaxed);
    lowestNote.store (info.lowestNote, std::memory_order_relaxed);
    highestNote.store (info.highestNote, std::memory_order_relaxed);
    instrumentGain.store (info.gain, std::memory_order_relaxed);

    if (currentInstrument.exchange (index) != index)
        instrumentChanged.store (true, std::memory_order_release);

    // The store prepares the chosen instrument if it has not yet, and keeps the chosen
    // instruments' recordings whole first.
    const auto previous = preferredInstrument.exchange (index);

    if (previous != index && store != nullptr)
    {
        store->prefer (index);
        store->unprefer (previous);
        store->prepare (index);
    }
}

bool ClarinetAudioProcessor::instrumentReady() const noexcept
{
    return store != nullptr && store->isReady (currentInstrument.load (std::memory_order_relaxed));
}

bool ClarinetAudioProcessor::instrumentPreparing() const noexcept
{
    if (store == nullptr)
        return false;

    return store->state (currentInstrument.load (std::memory_order_relaxed)) == sonabrix::SampleStore::State::preparing;
}

bool ClarinetAudioProcessor::instrumentFailed() const noexcept
{
    return store != nullptr && store->state (currentInstrument.load (std::memory_order_relaxed)) == sonabrix::SampleStore::State::failed;
}

float ClarinetAudioProcessor::preparationProgress() const noexcept
{
    return store != nullptr ? store->progress (currentInstrument.load (std::memory_order_relaxed)) : 0.0f;
}

void ClarinetAudioProcessor::requestInstrument (int index) noexcept
{
    if (index >= 0 && index < sonabrix::numInstruments)
        selectInstrument (index);
}

void ClarinetAudioProcessor::chooseInstrument (int index)
{
    selectInstrument (index);
    const auto chosen = currentInstrument.load();

    if (store != nullptr)
        store->prepare (chosen); // also when it was already the choice

    // A tool waits here (on the message thread, or where there is none); the app waits
    // from its message loop, once the host's call has returned; a plug-in never waits.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (loadRequests != nullptr)
        loadRequests->triggerAsyncUpdate();
    else if (! loadsInBackground && (messageManager == nullptr || messageManager->isThisTheMessageThread()))
        loadInstrument (chosen);
}

void ClarinetAudioProcessor::loadInstrument (int index)
{
    selectInstrument (index);
    index = currentInstrument.load();
    syncInstrumentParameter();

    if (store == nullptr)
    {
        warnArchiveMissing();
        return;
    }

    store->prepare (index);

    if (store->isReady (index) || loadsInBackground)
        return;

    if (environment.showLoadingWindow)
    {
        // Once the app is quitting nothing waits: its window could not.
        if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
            if (messageManager->hasStopMessageBeenSent())
                return;

        if (! store->waitUntilPrepared (index, briefWaitMilliseconds))
            if (instrumentPreparing())
            {
                LoadInstrumentTask task (*this, index);
                task.runModally();
            }
    }
    else
    {
        store->waitUntilPrepared (index);
    }

    tellFailure();
}

void ClarinetAudioProcessor::applyHostRequests()
{
    syncInstrumentParameter();
    tellFailure();

    // The app's start waits (behind its window if it must) for the instrument it plays.
    if (loadRequests != nullptr && instrumentPreparing())
        loadInstrument (currentInstrument.load());
}

void ClarinetAudioProcessor::syncInstrumentParameter()
{
    // One gesture, so a host records the switch as it records a move of the control.
    const auto index = currentInstrument.load();

    if (parameters.instrument.getIndex() != index)
    {
        parameters.instrument.beginChangeGesture();
        parameters.instrument.setQuietly (index);
        parameters.instrument.endChangeGesture();
    }

    // The program is the instrument: a host that shows programs (VST3's program list)
    // learns of a switch made by the parameter, a program change or a state.
    if (announcedProgram.exchange (index) != index)
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void ClarinetAudioProcessor::syncInstrumentParameterUnlessAudioThread()
{
    if (audioThread.load (std::memory_order_relaxed) != juce::Thread::getCurrentThreadId())
        syncInstrumentParameter();
}

void ClarinetAudioProcessor::tellFailure()
{
    if (store == nullptr)
        return;

    const auto index = currentInstrument.load();
    const auto bit = 1u << (unsigned) index;

    if (store->state (index) != sonabrix::SampleStore::State::failed || (failuresTold & bit) != 0)
        return;

    failuresTold |= bit;

    // One line: the first entry in load order that failed, and why (nothing more for a
    // name the index does not hold).
    const auto why = store->whyFailed (index);
    juce::Logger::outputDebugString ("Could not load track from file " + store->failedEntry (index)
                                     + (why.isEmpty() ? juce::String() : ": " + why));
}
