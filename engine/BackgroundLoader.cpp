#include "engine/BackgroundLoader.h"

#include "engine/InstrumentLoading.h"

ClarinetAudioProcessor::BackgroundLoader::BackgroundLoader (ClarinetAudioProcessor& p)
    : juce::Thread ("Sonabrix loader"), processor (p)
{
    startThread (juce::Thread::Priority::normal);
}

ClarinetAudioProcessor::BackgroundLoader::~BackgroundLoader()
{
    signalThreadShouldExit();
    notify();

    // The load under way stops at its next recording. Never killed: a thread killed
    // mid-load would leave the allocator's locks held.
    stopThread (-1);
}

void ClarinetAudioProcessor::BackgroundLoader::request (int index)
{
    {
        // The instrument shown and saved is always the one loaded last.
        const juce::ScopedLock sl (lock);
        processor.currentInstrument.store (index);
        requestedIndex = index;
        ++requested;
        processor.loadFailed.store (false);
        processor.loadingProgress.store (0.0f);
        processor.instrumentLoading.store (true);
    }

    notify();
}

bool ClarinetAudioProcessor::BackgroundLoader::isIdle() const noexcept
{
    return completed.load() == requested.load();
}

bool ClarinetAudioProcessor::BackgroundLoader::waitUntilIdle (int timeoutMilliseconds) const noexcept
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! isIdle())
    {
        // Elapsed time by difference, which stays right when the counter wraps.
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeoutMilliseconds)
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

        // Cut short when the instance goes, or when a newer request would overwrite it
        // anyway (a host restoring its session right after preparing the default).
        const auto loaded = sonabrix::loadInstrumentRecordings (
            processor, processor.instruments[(size_t) index],
            [this] (double progress) { processor.loadingProgress.store ((float) progress); },
            false,
            [this, generation] { return threadShouldExit() || requested.load() != generation; });

        const juce::ScopedLock sl (lock);
        completed.store (generation);

        // Loading ends only when nothing more is asked for; a request made during this
        // load has already been counted, and is taken on the loader's next turn, whose outcome
        // is the one that counts. A failure is told in the editor and stays until the
        // next request (a click, a restored state, or prepareToPlay where the host
        // calls it again: JUCE's LV2 wrapper calls it once).
        if (requested == generation)
        {
            processor.loadFailed.store (! loaded);
            processor.instrumentLoading.store (false);
        }
    }
}
