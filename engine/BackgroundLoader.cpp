#include "engine/BackgroundLoader.h"

#include "engine/LoadInstrumentTask.h"

ClarinetAudioProcessor::BackgroundLoader::BackgroundLoader (ClarinetAudioProcessor& p)
    : juce::Thread ("Sonabrix loader"), processor (p)
{
    startThread (juce::Thread::Priority::normal);
}

ClarinetAudioProcessor::BackgroundLoader::~BackgroundLoader()
{
    signalThreadShouldExit();
    notify();

    // A load cannot be cut short; it takes a second at most. Never killed: a thread
    // killed mid-load would leave the allocator's locks held.
    stopThread (-1);
}

void ClarinetAudioProcessor::BackgroundLoader::request (int index)
{
    {
        const juce::ScopedLock sl (lock);
        requestedIndex = index;
        requestsMade.store (++requested);
        processor.loadFailed.store (false);
        processor.loadingProgress.store (0.0f);
        processor.instrumentLoading.store (true);
    }

    notify();
}

bool ClarinetAudioProcessor::BackgroundLoader::isIdle() const noexcept
{
    return completed.load() == requestsMade.load();
}

bool ClarinetAudioProcessor::BackgroundLoader::waitUntilIdle (int timeoutMilliseconds) const noexcept
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! isIdle())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

void ClarinetAudioProcessor::BackgroundLoader::run()
{
    while (! threadShouldExit())
    {
        juce::uint32 generation = 0;
        int index = 0;
        {
            const juce::ScopedLock sl (lock);
            generation = requested;
            index = requestedIndex;
        }

        if (generation == completed.load())
        {
            wait (-1); // notify() is remembered, so a request made just now is not missed
            continue;
        }

        processor.beginLoad (index);

        const auto loaded = sonabrix::loadInstrumentRecordings (
            processor, processor.instruments[(size_t) index],
            [this] (double progress) { processor.loadingProgress.store ((float) progress); },
            false);

        const juce::ScopedLock sl (lock);
        completed.store (generation);

        // Loading ends only when nothing more is asked for; a request made during this
        // load has already been counted, and is taken on the next round.
        if (requested == generation)
            processor.instrumentLoading.store (false);

        if (! loaded)
            processor.loadFailed.store (true); // the editor says so; the next prepareToPlay tries again
    }
}
