#include "engine/InstrumentLoading.h"

#include "engine/archive/ArchiveInputStream.h"
#include "engine/BackgroundLoader.h"
#include "engine/CatalogueData.h"
#include "engine/LoadInstrumentTask.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <new>
#include <thread>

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
    using namespace sonabrix::catalogue;
    return prefix + (legato ? legatoInfix : plainInfix) + juce::String (entryNumber (lowest, note)) + entrySuffix;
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

void ClarinetAudioProcessor::resetNoteState() noexcept
{
    lastNote = -1;
    numNotesHeld = 0;
    std::fill (std::begin (noteIsHeld), std::end (noteIsHeld), false);
    std::fill (std::begin (playedNoteFor), std::end (playedNoteFor), -1);

    for (auto& voice : voices)
        voice.state = idle;

    heldNotes.clearQuick();
}

void ClarinetAudioProcessor::waitForBlocksInFlight() const noexcept
{
    // The audio thread never waits for us, so polling its mark is enough; asking it to
    // answer could deadlock, since the host may call us while holding its callback lock.
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();
}

void ClarinetAudioProcessor::loadInstrument (int index)
{
    if (index < 0 || index >= sonabrix::numInstruments)
        index = 0;

    currentInstrument.store (index, std::memory_order_relaxed);
    selectInstrumentParameter (index);

    if (! sonabrix::isArchivePresent (environment.archive))
    {
        warnArchiveMissing();
        return;
    }

    if (backgroundLoader != nullptr)
    {
        // Shown as loading from now on; the loader takes the latest request.
        backgroundLoader->request (index);
        return;
    }

    if (environment.showLoadingWindow)
    {
        // Once the app is quitting no load starts: its window could not wait anyway.
        if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
            if (messageManager->hasStopMessageBeenSent())
                return;

        beginLoad (index);

        {
            LoadInstrumentTask task (*this, index);
            task.runModally();
        }

        // A choice a host's call left while the window ran waited for this load.
        if (requestedInstrument.load() >= 0 && loadRequests != nullptr)
            loadRequests->triggerAsyncUpdate();

        return;
    }

    beginLoad (index);
    sonabrix::loadInstrumentRecordings (*this, instruments[(size_t) index], [] (double) {});
}

void ClarinetAudioProcessor::beginLoad (int index)
{
    instrumentLoaded.store (false);
    instrumentLoading.store (true);

    waitForBlocksInFlight();
    resetNoteState();
    legatoTimes.store (legatoTableFor (index), std::memory_order_relaxed);
}

//==============================================================================
namespace sonabrix
{
    namespace
    {
        /** Offers the stream to each format in turn, putting the position back after
            every failed attempt. The reader that is made owns the stream. */
        std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats,
                                                               std::unique_ptr<juce::InputStream> stream)
        {
            for (auto* format : formats)
            {
                const auto position = stream->getPosition();

                if (auto* reader = format->createReaderFor (stream.get(), false))
                {
                    stream.release();
                    return std::unique_ptr<juce::AudioFormatReader> (reader);
                }

                stream->setPosition (position);
            }

            return {};
        }

        /** Damaged data can claim any size: refuse what cannot be a recording. */
        bool looksLikeARecording (const juce::AudioFormatReader& reader)
        {
            return reader.numChannels > 0 && reader.lengthInSamples >= 0
                && reader.lengthInSamples <= std::numeric_limits<int>::max();
        }

        bool decodeInto (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& target)
        {
            const auto numFrames = (int) reader.lengthInSamples;

            try
            {
                target.clear();
                target.setSize ((int) reader.numChannels, numFrames, false, false, false);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }

            reader.read (&target, 0, numFrames, 0, true, true);
            return true;
        }

        bool copyRecording (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& target)
        {
            try
            {
                target.clear();
                target.setSize (source.getNumChannels(), source.getNumSamples(), false, false, false);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }

            for (int c = 0; c < source.getNumChannels(); ++c)
                target.copyFrom (c, 0, source, c, 0, source.getNumSamples());

            return true;
        }

        /** One distinct entry: the note that names it and, when in range, the note above,
            which plays the same recording a semitone higher. */
        struct EntryJob
        {
            int round = 0;
            int note = 0;
            juce::String name;
            std::unique_ptr<juce::AudioFormatReader> reader;
            juce::AudioBuffer<float>* target = nullptr;
            juce::AudioBuffer<float>* pairTarget = nullptr;
            std::atomic<bool> finished { false };
            bool ok = false;
        };

        std::unique_ptr<juce::AudioFormatReader> openEntry (juce::AudioFormatManager& formats, const ClarinetAudioProcessor& processor,
                                                            const juce::File& archive, const juce::String& name)
        {
            // A name missing from the index must not be looked for at position 0: the
            // FLAC decoder scans forward for a stream and would find the archive's first
            // entry there, playing the wrong recording.
            if (! processor.entryOffsets.contains (name))
                return {};

            auto stream = std::make_unique<ArchiveInputStream> (archive, processor.archiveKey);

            if (! stream->setPosition (processor.entryOffsets[name]))
                std::fprintf (stderr, "ERROR: Cannot set position for stream %s\n", name.toRawUTF8());

            auto reader = createReader (formats, std::move (stream));
            return reader != nullptr && looksLikeARecording (*reader) ? std::move (reader) : nullptr;
        }
    }

    bool loadInstrumentRecordings (ClarinetAudioProcessor& processor, const InstrumentInfo& info,
                                   const std::function<void (double)>& setProgress, bool endLoading,
                                   const std::function<bool()>& shouldStop)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto lowest = info.lowestNote;
        const auto highest = info.highestNote;
        processor.lowestNote.store (lowest, std::memory_order_relaxed);
        processor.highestNote.store (highest, std::memory_order_relaxed);
        processor.instrumentGain.store (info.gain, std::memory_order_relaxed);

        const juce::File archive (processor.resourceArchivePath);

        if (processor.resourceArchivePath.isEmpty() || ! isArchivePresent (archive))
            return false;

        // First every entry is opened in load order (headers only, cheap), so that a
        // missing or unreadable entry ends the load where a one-by-one load would: every
        // note before it filled, none after it touched.
        std::vector<std::unique_ptr<EntryJob>> jobs;
        std::unique_ptr<EntryJob> unopened;

        for (int round = 0; round < 2 && unopened == nullptr; ++round)
        {
            auto* targets = round == 0 ? processor.legatoSamples : processor.noteSamples;

            for (int n = lowest; n <= highest; n += 2)
            {
                auto job = std::make_unique<EntryJob>();
                job->round = round;
                job->note = n;
                job->name = ClarinetAudioProcessor::entryName (info.samplePrefix, lowest, n, round == 0);
                job->reader = openEntry (formats, processor, archive, job->name);
                job->target = &targets[n];
                job->pairTarget = n + 1 <= highest ? &targets[n + 1] : nullptr;

                if (job->reader == nullptr)
                {
                    unopened = std::move (job);
                    break;
                }

                jobs.push_back (std::move (job));
            }
        }

        // Then the entries are decoded by this thread and one more, each straight into
        // its note's buffer and copied to the note above: every entry decoded once.
        std::atomic<size_t> nextJob { 0 };
        size_t reported = 0;

        auto reportFinished = [&]
        {
            // Progress runs through the notes in load order, as each one is done.
            for (; reported < jobs.size() && jobs[reported]->finished.load (std::memory_order_acquire); ++reported)
            {
                const auto& job = *jobs[reported];
                setProgress (ClarinetAudioProcessor::loadProgress (lowest, highest, job.round, job.note));

                if (job.pairTarget != nullptr)
                    setProgress (ClarinetAudioProcessor::loadProgress (lowest, highest, job.round, job.note + 1));
            }
        };

        std::atomic<bool> stopped { false };

        auto decodeJobs = [&] (bool reporting)
        {
            for (size_t i; (i = nextJob.fetch_add (1)) < jobs.size();)
            {
                if (shouldStop && shouldStop())
                {
                    stopped = true;
                    break;
                }

                auto& job = *jobs[i];
                job.ok = decodeInto (*job.reader, *job.target)
                      && (job.pairTarget == nullptr || copyRecording (*job.target, *job.pairTarget));
                job.reader.reset(); // only a few decoders alive at a time
                job.finished.store (true, std::memory_order_release);

                if (reporting)
                    reportFinished();
            }
        };

        std::unique_ptr<std::thread> helper;

        if (jobs.size() > 1)
        {
            try
            {
                helper = std::make_unique<std::thread> (decodeJobs, false);
            }
            catch (const std::system_error&)
            {
                // No second thread: this one does all the work.
            }
        }

        decodeJobs (true);

        if (helper != nullptr)
            helper->join();

        if (stopped)
            return false; // nothing failed: the caller asked for the end

        reportFinished();

        const EntryJob* failed = unopened.get();

        for (auto& job : jobs)
            if (! job->ok && failed == nullptr)
                failed = job.get();

        if (failed != nullptr)
        {
            setProgress (ClarinetAudioProcessor::loadProgress (lowest, highest, failed->round, failed->note));
            juce::Logger::outputDebugString ("Could not load track from file " + failed->name);
            return false;
        }

        // Loaded first, then no longer loading: nobody ever sees "neither" mid-way and
        // starts a second load.
        processor.instrumentLoaded.store (true, std::memory_order_release);

        if (endLoading)
            processor.instrumentLoading.store (false, std::memory_order_release);
        return true;
    }
}
