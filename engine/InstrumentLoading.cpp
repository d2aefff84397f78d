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
#include "engine/EntryDecoder.h" // the loader's own, below

namespace sonabrix
{
    namespace
    {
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
            std::unique_ptr<EntryDecoder> decoder;
            juce::AudioBuffer<float>* target = nullptr;
            juce::AudioBuffer<float>* pairTarget = nullptr;
            std::atomic<bool> finished { false };
            bool ok = false;
            juce::String whyRefused; // empty for a name missing from the index
        };

        /** Reads the entry's header; false when the entry is missing or refused already. */
        bool openEntry (EntryJob& job, const ClarinetAudioProcessor& processor, const juce::File& archive, float gain)
        {
            // A name missing from the index must not be looked for at position 0: the
            // FLAC decoder scans forward for a stream and would find the archive's first
            // entry there, playing the wrong recording.
            if (! processor.entryOffsets.contains (job.name))
                return false;

            auto stream = std::make_unique<ArchiveInputStream> (archive, processor.archiveKey);

            if (! stream->setPosition (processor.entryOffsets[job.name]))
                std::fprintf (stderr, "ERROR: Cannot set position for stream %s\n", job.name.toRawUTF8());

            job.decoder = std::make_unique<EntryDecoder> (std::move (stream), gain);
            job.whyRefused = job.decoder->whyRefused();
            return job.decoder->isGood();
        }

        /** Decodes the entry into its note and copies it to the note above; a refused
            entry leaves its note empty. */
        bool decodeInto (EntryJob& job)
        {
            if (! job.decoder->decodeInto (*job.target))
            {
                job.whyRefused = job.decoder->whyRefused();
                return false;
            }

            if (job.pairTarget != nullptr && ! copyRecording (*job.target, *job.pairTarget))
            {
                job.whyRefused = "no memory for the note above";
                return false;
            }

            return true;
        }
    }

    bool loadInstrumentRecordings (ClarinetAudioProcessor& processor, const InstrumentInfo& info,
                                   const std::function<void (double)>& setProgress, bool endLoading,
                                   const std::function<bool()>& shouldStop)
    {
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
                job->target = &targets[n];
                job->pairTarget = n + 1 <= highest ? &targets[n + 1] : nullptr;

                if (! openEntry (*job, processor, archive, info.gain))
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
                job.ok = decodeInto (job);
                job.decoder.reset(); // only a few decoders alive at a time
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

        // The first failure in load order: the entries decoded come before the one that
        // could not be opened.
        const EntryJob* failed = nullptr;

        for (auto& job : jobs)
            if (! job->ok && failed == nullptr)
                failed = job.get();

        if (failed == nullptr)
            failed = unopened.get();

        if (failed != nullptr)
        {
            setProgress (ClarinetAudioProcessor::loadProgress (lowest, highest, failed->round, failed->note));

            // One line: the first entry in load order that failed, and why (nothing more
            // for a name the index does not hold).
            juce::Logger::outputDebugString ("Could not load track from file " + failed->name
                                             + (failed->whyRefused.isEmpty() ? juce::String() : ": " + failed->whyRefused));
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
