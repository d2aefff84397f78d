#pragma once

#include "engine/ClarinetAudioProcessor.h"

/** Loads a plug-in's instruments on a thread of its own, so that a host's message
    thread never waits in a modal loop. Requests made while a load runs are not lost:
    the latest is loaded next.

    Threads: request() on the message thread; the load on the loader's thread; isIdle()
    and waitUntilIdle() on any thread (the latter on the audio thread of an offline
    render only). */
class ClarinetAudioProcessor::BackgroundLoader : private juce::Thread
{
public:
    explicit BackgroundLoader (ClarinetAudioProcessor& processor);

    /** Waits for a load under way to end, then ends the thread. */
    ~BackgroundLoader() override;

    /** False when the thread could not be started. */
    bool isRunning() const { return isThreadRunning(); }

    /** Selects catalogue row index (valid) and loads it once the load under way, if
        any, has ended. Any thread but the audio thread: an LV2 host restores state on
        a thread of its own while the editor's clicks come on the message thread. */
    void request (int index);

    /** Whether every load requested so far has ended. */
    bool isIdle() const noexcept;

    /** Returns true once every load requested so far has ended, false after the timeout. */
    bool waitUntilIdle (int timeoutMilliseconds) const noexcept;

private:
    void run() override;

    ClarinetAudioProcessor& processor;

    // Requests made and requests dealt with (equal when there is nothing to do), and the
    // processor's instrumentLoading, which must stay set while any request is pending:
    // changed together under the lock by the message thread and the loader, never by
    // the audio thread.
    juce::CriticalSection lock;
    int requestedIndex = 0;
    std::atomic<juce::uint32> requested { 0 }; // written under the lock, read anywhere
    std::atomic<juce::uint32> completed { 0 };

    JUCE_DECLARE_NON_COPYABLE (BackgroundLoader)
};
