/*
 * Keeps an archive's recordings ready to play: a head of first frames for each, and full copies in
 * a bounded cache. Preparation runs from prepare through nextJob and decodeEntry to
 * finishPreparation, which makes the instrument ready or failed. From then on startUsing marks a
 * recording as wanted, a worker decodes it again into a full copy, and frames() passes from the
 * head to that copy as its frames are published. The mutex guards the choice of jobs and the
 * dropping of copies; voices meet the workers through atomics and a semaphore. Threads that wait
 * can run jobs too.
 */
#include "engine/store/SampleStore.h"

#include "engine/EntryDecoder.h"
#include "engine/ResourceArchive.h"
#include "engine/archive/ArchiveInputStream.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>

namespace sonabrix
{
    namespace
    {
        constexpr int numWorkers = 2;

        /** Writes decoded frames into planar layers, as 16-bit integers or as floats, and
            tells the frames written as they come. */
        struct LayerSink final : EntryDecoder::Sink
        {
            char* data = nullptr;
            int stride = 0;      // frames per layer
            bool compact = true;
            int shift = 0;       // to 16 bits, for narrower streams
            float scale = 1.0f;  // s / 2^(bits - 1), for wider ones
            std::atomic<int>* published = nullptr;
            const std::atomic<bool>* stopping = nullptr;

            void write (int channel, int startFrame, const int* samples, int numSamples) noexcept override
            {
                if (compact)
                {
                    auto* out = reinterpret_cast<juce::int16*> (data) + (size_t) channel * (size_t) stride + (size_t) startFrame;

                    // Fills the 16 bits from the top: with a shift of 4, for 12-bit samples, 2047
                    // becomes 32752. It multiplies because a left shift of a negative number is
                    // undefined before C++20.
                    for (int i = 0; i < numSamples; ++i)
                        out[i] = (juce::int16) (samples[i] * (1 << shift));
                }
                else
                {
                    auto* out = reinterpret_cast<float*> (data) + (size_t) channel * (size_t) stride + (size_t) startFrame;

                    for (int i = 0; i < numSamples; ++i)
                        out[i] = (float) samples[i] * scale;
                }
            }

            bool framesWritten (int numFrames) noexcept override
            {
                // The release pairs with the acquire in StoredRecording::frames: a voice that sees
                // the count sees the samples too. It is null during a preparation, whose block no
                // voice can reach yet.
                if (published != nullptr)
                    published->store (numFrames, std::memory_order_release); // after the frames

                // False asks the decoder to stop, so that closing the store need not wait for a
                // whole recording.
                return ! stopping->load (std::memory_order_relaxed);
            }
        };

        // Guards the registry, which holds weak pointers: a store lives as long as somebody
        // outside uses it, not because it is listed here.
        std::mutex registryLock;
        std::map<juce::String, std::weak_ptr<SampleStore>> registry;
    }

    //==============================================================================
    StoredRecording::Frames StoredRecording::framesOf (const char* data, int stride, int available) const noexcept
    {
        Frames frames;

        for (int c = 0; c < numLayers && c < catalogue::layerCount; ++c)
            frames.layers[c] = data + (size_t) c * layerBytes (stride);

        frames.available = available;
        return frames;
    }

    StoredRecording::Frames StoredRecording::frames() const noexcept
    {
        // No worker drops the full copy while a voice uses it; one that joined while it
        // was being dropped plays the head until the flag is gone.
        if ((users.load (std::memory_order_acquire) & evictingFlag) == 0)
        {
            const auto decoded = decodedFrames.load (std::memory_order_acquire);

            // The copy is worth taking once it reaches beyond the head: with a head of 1000
            // frames, 800 decoded still plays the head and 1200 plays the copy. The second test
            // accepts a finished recording that is no longer than its head.
            if (decoded > headFrames || (decoded == numFrames && decoded > 0))
                if (const auto* data = full.load (std::memory_order_acquire))
                    return framesOf (data, numFrames, decoded);
        }

        return framesOf (head.get(), headFrames, headFrames);
    }

    bool StoredRecording::isComplete() const noexcept
    {
        // A recording no longer than its head is complete without a full copy, so it is never
        // queued for streaming.
        return headFrames == numFrames || decodedFrames.load (std::memory_order_acquire) == numFrames;
    }

    //==============================================================================
    std::shared_ptr<SampleStore> SampleStore::open (const juce::File& archive, const juce::String& key)
    {
        if (! isArchivePresent (archive))
            return nullptr;

        // The same file with the same key is one store; a file written anew is another.
        const auto identity = archive.getFullPathName() + "\n" + juce::String (archive.getSize()) + "\n"
                              + juce::String (archive.getLastModificationTime().toMilliseconds()) + "\n" + key;

        // Held until the new store is listed, the reading of the index included, so two
        // simultaneous calls for one archive cannot build two stores.
        const std::lock_guard<std::mutex> sl (registryLock);

        // The lookup adds an empty entry for a new identity; it is filled below.
        if (auto existing = registry[identity].lock())
            return existing;

        // Only the index is read: the stream decrypts the chunks it passes and no more.
        ArchiveIndex index;
        {
            ArchiveInputStream plaintext (archive, key);
            readArchiveIndex (plaintext, index);
        }

        auto store = std::make_shared<SampleStore> (archive, key, index);
        registry[identity] = store;

        // Drops the entries of stores that are gone. The one just made survives because the local
        // pointer holds it.
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second.expired() ? registry.erase (it) : std::next (it);

        return store;
    }

    SampleStore::SampleStore (const juce::File& a, const juce::String& k, const ArchiveIndex& index)
        : archive (a), key (k)
    {
        const auto catalogue = makeInstrumentCatalogue();

        for (int row = 0; row < numInstruments; ++row)
        {
            auto& instrument = instruments[(size_t) row];
            instrument.info = catalogue[(size_t) row];
            const auto lowest = instrument.info.lowestNote, highest = instrument.info.highestNote;

            // Transitions first, then the plain recordings; each entry serves its note
            // and the note above.
            for (int round = 0; round < 2; ++round)
            {
                // Steps of two: with notes 50 to 53, entry 50 serves 50 and 51, and entry 52
                // serves 52 and 53. If the highest is 52, its entry serves that note alone.
                for (int n = lowest; n <= highest && n < 128; n += 2)
                {
                    auto recording = std::make_unique<StoredRecording>();
                    recording->name = entryName (instrument.info.samplePrefix, lowest, n, round == 0);
                    // An entry missing from the index gets -1, which decodeEntry refuses, so it
                    // shows as a failed preparation rather than as an error here.
                    recording->offset = index.contains (recording->name) ? index[recording->name] : -1;
                    recording->instrument = row;

                    auto& notes = round == 0 ? instrument.legato : instrument.plain;
                    // The note tables borrow the pointer; entries owns the recording, which stays
                    // at its address when that vector grows.
                    notes[(size_t) n] = recording.get();

                    if (n + 1 <= highest && n + 1 < 128)
                        notes[(size_t) n + 1] = recording.get();

                    instrument.entries.push_back (std::move (recording));
                }
            }

            const auto count = instrument.entries.size();
            // One slot for each entry, under the index that nextJob hands out.
            instrument.finished.assign (count, false);
            instrument.failed.assign (count, false);
            instrument.why.assign (count, {});
        }

        // The semaphore must exist before the first worker waits on it, and the instruments above
        // must be filled before a worker looks through them.
        sem_init (&wakeUp, 0, 0);

        for (int w = 0; w < numWorkers; ++w)
        {
            try
            {
                workers.emplace_back ([this] { workerLoop(); });
            }
            catch (const std::system_error&)
            {
                break; // those who wait do the work themselves
            }
        }
    }

    SampleStore::~SampleStore()
    {
        // Set before the posts, so that a woken worker finds it and leaves its loop. One post for
        // each worker is enough, and the semaphore goes only after the last has been joined.
        stopping.store (true);

        for (size_t w = 0; w < workers.size(); ++w)
            sem_post (&wakeUp);

        // A decoding under way stops at its next frame.
        for (auto& worker : workers)
            worker.join();

        sem_destroy (&wakeUp);
    }

    //==============================================================================
    void SampleStore::wake() noexcept
    {
        // Posting takes none of the store's locks, so a voice can wake a worker without waiting
        // for one.
        sem_post (&wakeUp);
    }

    void SampleStore::prepare (int instrument)
    {
        if (instrument < 0 || instrument >= numInstruments)
            return;

        auto expected = (int) State::unprepared;

        // Succeeds only from unprepared, so repeated calls start nothing twice and an instrument
        // that has failed is not tried again.
        if (instruments[(size_t) instrument].state.compare_exchange_strong (expected, (int) State::preparing))
            for (int w = 0; w < numWorkers; ++w)
                wake();
    }

    void SampleStore::prepareAll()
    {
        for (int i = 0; i < numInstruments; ++i)
            prepare (i);
    }

    void SampleStore::prefer (int instrument) noexcept
    {
        if (instrument >= 0 && instrument < numInstruments)
        {
            // A count, not a flag, because several users may choose the same instrument. The
            // wake-up lets a worker start on its full copies, the last choice in nextJob.
            instruments[(size_t) instrument].preferredBy.fetch_add (1);
            wake();
        }
    }

    void SampleStore::unprefer (int instrument) noexcept
    {
        // Drops nothing by itself: at a count of zero the copies merely become the first that
        // makeRoom gives up.
        if (instrument >= 0 && instrument < numInstruments)
            instruments[(size_t) instrument].preferredBy.fetch_sub (1);
    }

    SampleStore::State SampleStore::state (int instrument) const noexcept
    {
        if (instrument < 0 || instrument >= numInstruments)
            return State::failed;

        // The acquire pairs with the release in finishPreparation: whoever reads ready also sees
        // the heads and lengths, and whoever reads failed sees the reason.
        return (State) instruments[(size_t) instrument].state.load (std::memory_order_acquire);
    }

    float SampleStore::progress (int instrument) const noexcept
    {
        return instrument >= 0 && instrument < numInstruments ? instruments[(size_t) instrument].progress.load() : 0.0f;
    }

    juce::String SampleStore::failedEntry (int instrument) const
    {
        if (state (instrument) != State::failed || instrument < 0 || instrument >= numInstruments)
            return {};

        return instruments[(size_t) instrument].failedEntry; // fixed once failed
    }

    juce::String SampleStore::whyFailed (int instrument) const
    {
        if (state (instrument) != State::failed || instrument < 0 || instrument >= numInstruments)
            return {};

        return instruments[(size_t) instrument].whyFailed;
    }

    const StoredRecording* SampleStore::recordingFor (int instrument, int note, bool legato) const noexcept
    {
        // Nothing is handed out before the instrument is ready, because until then its heads may
        // still be being written.
        if (! isReady (instrument) || note < 0 || note >= 128)
            return nullptr;

        const auto& slot = instruments[(size_t) instrument];
        return (legato ? slot.legato : slot.plain)[(size_t) note];
    }

    //==============================================================================
    void SampleStore::startUsing (const StoredRecording& r) noexcept
    {
        auto& recording = const_cast<StoredRecording&> (r);
        // Joining comes first: a count above zero keeps makeRoom from choosing this copy and makes
        // the exchange in dropFull fail.
        recording.users.fetch_add (1, std::memory_order_acq_rel);
        // Stamps grow with each use. The smallest marks both the copy to drop first and the
        // request to serve first.
        recording.lastUsed.store (clock.fetch_add (1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        if (! recording.isComplete())
        {
            recording.wanted.store (true, std::memory_order_release);
            wake();
        }
    }

    void SampleStore::stopUsing (const StoredRecording& r) noexcept
    {
        // The copy stays in the cache after its last voice, until room is needed or dropUnused is
        // called.
        const_cast<StoredRecording&> (r).users.fetch_sub (1, std::memory_order_acq_rel);
    }

    void SampleStore::holdStreaming (bool hold)
    {
        // Preparation goes on while streaming is held. Requests made meanwhile keep their wanted
        // flag, so letting go needs no more than waking the workers.
        streamingHeld.store (hold);

        if (! hold)
            for (int w = 0; w < numWorkers; ++w)
                wake();
    }

    void SampleStore::dropUnused()
    {
        const std::lock_guard<std::mutex> sl (lock);

        // A busy entry is left alone because a decoder is writing into its storage. The lock is
        // what makes the busy flag reliable here, and dropFull expects it to be held.
        for (auto& instrument : instruments)
            for (auto& entry : instrument.entries)
                if (! entry->busy && entry->full.load() != nullptr && entry->users.load() == 0)
                    dropFull (*entry);
    }

    //==============================================================================
    bool SampleStore::waitUntilPrepared (int instrument, int timeoutMilliseconds, const std::function<bool()>& shouldStop)
    {
        if (instrument < 0 || instrument >= numInstruments)
            return false;

        prepare (instrument);
        const auto start = juce::Time::getMillisecondCounter();

        for (;;)
        {
            // Read afresh on each turn, since a worker or this thread's own job may have ended the
            // preparation.
            const auto s = state (instrument);

            if (s == State::ready || s == State::failed)
                return s == State::ready;

            // A negative timeout sets no limit. The unsigned difference survives the counter's
            // wrap: from 4294967290 to 10 is 16 ms. Both conditions are looked at between jobs, so
            // a decoding begun here can outlast the timeout.
            if ((shouldStop && shouldStop())
                || (timeoutMilliseconds >= 0 && juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeoutMilliseconds))
                return false;

            // Help with this instrument; when every one of its entries is taken, wait
            // for the others to end theirs.
            if (! runOneJob (instrument))
            {
                std::unique_lock<std::mutex> sl (lock);
                // The wait is short because runOneJob notifies without holding the lock: a
                // notification sent just before this wait is missed, and the next turn then finds
                // the change.
                changed.wait_for (sl, std::chrono::milliseconds (5));
            }
        }
    }

    bool SampleStore::waitForFrames (const StoredRecording& r, int frames, int timeoutMilliseconds)
    {
        auto& recording = const_cast<StoredRecording&> (r);
        const auto start = juce::Time::getMillisecondCounter();

        for (;;)
        {
            // A request beyond the end is met by the whole recording: 5000 frames of a 3000-frame
            // one are there at 3000.
            if (recording.frames().available >= std::min (frames, recording.numFrames))
                return true;

            {
                const std::lock_guard<std::mutex> sl (lock);

                if (recording.streamFailed || stopping.load())
                    return false;
            }

            if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeoutMilliseconds)
                return false;

            // Asked again on each turn: nextJob clears the flag when it takes the recording, and
            // the copy may be dropped again later.
            recording.wanted.store (true);
            wake();

            // The workers decode it; this thread (an offline render's audio thread) only
            // waits, allocating nothing, unless there are no workers at all.
            if (! workers.empty() || ! runOneJob (-1, &recording))
            {
                std::unique_lock<std::mutex> sl (lock);
                changed.wait_for (sl, std::chrono::milliseconds (1));
            }
        }
    }

    //==============================================================================
    void SampleStore::workerLoop()
    {
        while (! stopping.load())
        {
            // Looks for more work at once after a job, and sleeps only when there was none.
            if (runOneJob())
                continue;

            // Nothing to do: sleep until woken (a voice, a preference, a preparation);
            // the timeout only guards against a lost wake-up.
            timespec until {};
            // sem_timedwait takes an absolute time on this clock, hence now plus one second and
            // not a duration.
            clock_gettime (CLOCK_REALTIME, &until);
            until.tv_sec += 1;
            // Posts made while the worker was busy are still counted, so this returns at once and
            // the worker looks again.
            sem_timedwait (&wakeUp, &until);
        }
    }

    // Takes one job and runs it on the calling thread, worker or waiter; false means that there
    // was none, not that a job failed. The lock covers the choice alone, so a long decoding does
    // not hold up other threads.
    bool SampleStore::runOneJob (int onlyInstrument, const StoredRecording* onlyRecording)
    {
        Job job;
        {
            const std::lock_guard<std::mutex> sl (lock);
            job = nextJob (onlyInstrument, onlyRecording);
        }

        if (job.kind == Job::Kind::none)
            return false;

        runJob (job);
        changed.notify_all();
        return true;
    }

    // Chooses the next job, with the lock held by the caller. It marks what it takes, by the busy
    // flag or by moving the instrument's nextJob on, so no two threads get the same work.
    // onlyInstrument limits the preparing, not the streaming requests that come before it.
    SampleStore::Job SampleStore::nextJob (int onlyInstrument, const StoredRecording* onlyRecording)
    {
        if (stopping.load())
            return {};

        // First what voices play beyond their heads, oldest request first.
        if (! streamingHeld.load())
        {
            StoredRecording* oldest = nullptr;

            for (auto& instrument : instruments)
            {
                // Until then the lengths and heads are still being set by the preparation.
                if (instrument.state.load() != (int) State::ready)
                    continue;

                for (auto& entry : instrument.entries)
                {
                    auto& r = *entry;

                    if (onlyRecording != nullptr && &r != onlyRecording)
                        continue;

                    if (r.busy || r.streamFailed || r.isComplete() || ! r.wanted.load())
                        continue;

                    if (oldest == nullptr || r.lastUsed.load() < oldest->lastUsed.load())
                        oldest = &r;
                }
            }

            if (oldest != nullptr)
            {
                // Cleared before the decoding starts, so that a request made from here on counts
                // as a new one.
                oldest->wanted.store (false);
                oldest->busy = true;
                return { Job::Kind::stream, &instruments[(size_t) oldest->instrument], 0, oldest };
            }
        }

        if (onlyRecording != nullptr)
            return {};

        // Then the instruments to prepare, those processors have chosen first.
        Instrument* preparing = nullptr;

        for (int i = 0; i < numInstruments; ++i)
        {
            auto& instrument = instruments[(size_t) i];

            // Passes over an instrument after its first failure, or when its last entry has been
            // handed out even if some are still being decoded.
            if ((onlyInstrument >= 0 && i != onlyInstrument) || instrument.state.load() != (int) State::preparing
                || instrument.stopped || instrument.nextJob >= instrument.entries.size())
                continue;

            // A chosen instrument displaces one that is not; among equals the lower row keeps its
            // place.
            if (preparing == nullptr || (instrument.preferredBy.load() > 0 && preparing->preferredBy.load() <= 0))
                preparing = &instrument;
        }

        if (preparing != nullptr)
            return { Job::Kind::prepare, preparing, preparing->nextJob++, nullptr };

        // A thread waiting for one instrument does not spend its time on copies nobody has asked
        // for yet.
        if (onlyInstrument >= 0 || streamingHeld.load())
            return {};

        // Last, the chosen instruments' full copies while the cache has room for them
        // without dropping what another chosen instrument keeps.
        for (auto& instrument : instruments)
        {
            if (instrument.preferredBy.load() <= 0 || instrument.state.load() != (int) State::ready)
                continue;

            for (auto& entry : instrument.entries)
            {
                auto& r = *entry;

                if (r.busy || r.streamFailed || r.isComplete() || r.full.load() != nullptr)
                    continue;

                // Not allowed to drop chosen copies, or two chosen instruments could keep pushing
                // each other out. The first copy that does not fit ends the search for this pass.
                if (! makeRoom ((size_t) r.numLayers * r.layerBytes (r.numFrames), &r, false))
                    return {};

                r.busy = true;
                return { Job::Kind::stream, &instrument, 0, &r };
            }
        }

        return {};
    }

    // Drops copies until the new bytes fit, with the lock held by the caller. With a bound of 100,
    // 90 cached and 30 asked for, it goes on until 70 or less remain. False means nothing more
    // could go; what was dropped by then stays dropped.
    bool SampleStore::makeRoom (size_t bytes, const StoredRecording* keep, bool mayDropChosen)
    {
        while (cached.load() + bytes > cacheBytes)
        {
            // The least recently played copy that no voice uses, another instrument's
            // before a chosen one's.
            StoredRecording* victim = nullptr;
            bool victimChosen = false;

            for (auto& instrument : instruments)
            {
                const auto chosen = instrument.preferredBy.load() > 0;

                if (chosen && ! mayDropChosen)
                    continue;

                for (auto& entry : instrument.entries)
                {
                    auto& r = *entry;

                    // Keeps out the recording the room is meant for, copies still being written
                    // and copies in use.
                    if (&r == keep || r.busy || r.full.load() == nullptr || r.users.load() != 0)
                        continue;

                    // Being chosen weighs more than age: an unchosen copy stamped 9 goes before a
                    // chosen one stamped 3, and between two unchosen ones the lower stamp goes.
                    if (victim == nullptr || (victimChosen && ! chosen)
                        || (victimChosen == chosen && r.lastUsed.load() < victim->lastUsed.load()))
                    {
                        victim = &r;
                        victimChosen = chosen;
                    }
                }
            }

            if (victim == nullptr)
                return false;

            dropFull (*victim);
        }

        return true;
    }

    // Frees a full copy while voices may be joining; the caller holds the lock and has checked
    // that it is not busy. Count and flag share one atomic, so the exchange from 0 tests that no
    // voice is there and announces the drop in a single step.
    void SampleStore::dropFull (StoredRecording& r)
    {
        auto none = 0;

        // A voice may take it up at this very moment: then it stays.
        if (! r.users.compare_exchange_strong (none, StoredRecording::evictingFlag))
        {
            r.lastUsed.store (clock.fetch_add (1) + 1); // and is not the first candidate again
            return;
        }

        // The count and the pointer are withdrawn before the memory goes, so neither still leads
        // to it.
        r.decodedFrames.store (0);
        r.full.store (nullptr);
        // The same product that was added when the copy was stored, since a recording's layers and
        // length stay as its preparation set them.
        cached.fetch_sub ((size_t) r.numLayers * r.layerBytes (r.numFrames));
        r.fullStorage.free();
        numEvictions.fetch_add (1);

        // A voice that joined meanwhile plays the head and asks again.
        if ((r.users.fetch_and (~StoredRecording::evictingFlag) & ~StoredRecording::evictingFlag) != 0)
            r.wanted.store (true);
    }

    //==============================================================================
    void SampleStore::runJob (const Job& job)
    {
        auto& instrument = *job.instrument;

        if (job.kind == Job::Kind::prepare)
        {
            // Needs no busy flag: nextJob hands out each index once, and streaming passes over an
            // instrument that is not ready.
            auto& r = *instrument.entries[job.index];
            juce::String why;
            const auto ok = decodeEntry (r, true, why);

            const std::lock_guard<std::mutex> sl (lock);
            finishPreparation (instrument, job.index, ok, why);
            return;
        }

        auto& r = *job.recording;
        juce::String why;
        const auto ok = decodeEntry (r, false, why);

        const std::lock_guard<std::mutex> sl (lock);
        // Cleared under the lock, because nextJob and makeRoom read it there.
        r.busy = false;

        // A decoding cut short by the store's closing is not a failure. A real one is final:
        // nextJob passes the recording over and waitForFrames gives up on it.
        if (! ok && ! stopping.load())
            r.streamFailed = true; // the frames decoded so far stay; the rest plays silent
    }

    // Decodes one entry on the calling thread, which must not hold the lock. When preparing, it
    // sets the recording's figures, decodes into a private block and keeps the head; otherwise it
    // decodes into a copy that voices can read while it fills. On false, why tells the reason, or
    // stays empty for an entry the index lacks.
    bool SampleStore::decodeEntry (StoredRecording& r, bool preparing, juce::String& why)
    {
        if (r.offset < 0)
            return false; // not in the index: the name alone tells it

        // A stream of its own for each decoding, since two threads may read the archive at once.
        auto stream = std::make_unique<ArchiveInputStream> (archive, key);

        if (! stream->openedOk() || ! stream->setPosition (r.offset))
        {
            why = "the archive could not be read";
            return false;
        }

        EntryDecoder decoder (std::move (stream), instruments[(size_t) r.instrument].info.gain);

        if (! decoder.isGood())
        {
            why = decoder.whyRefused();
            return false;
        }

        const auto bits = decoder.getBitsPerSample();

        if (preparing)
        {
            r.numFrames = decoder.getNumFrames();
            r.numLayers = decoder.getNumChannels();
            r.compact = bits <= 16;
            // A recording shorter than the usual head is all head.
            r.headFrames = std::min (r.numFrames, headFrames);
        }
        else if (decoder.getNumFrames() != r.numFrames || decoder.getNumChannels() != r.numLayers || (bits <= 16) != r.compact)
        {
            why = "an entry changed since it was first read";
            return false;
        }

        const auto bytes = (size_t) r.numLayers * r.layerBytes (r.numFrames);
        juce::HeapBlock<char> storage;

        // At least one byte, so that a null pointer means a lack of memory and not an empty
        // recording.
        storage.allocate (std::max<size_t> (bytes, 1), false);

        if (storage == nullptr)
        {
            why = "no memory for " + juce::String (r.numFrames) + " frames";
            return false;
        }

        LayerSink sink;
        sink.data = storage.get();
        sink.stride = r.numFrames;
        sink.compact = r.compact;
        sink.shift = r.compact ? 16 - bits : 0;
        // For 24 bits this is 1 / 8388608, so a sample of 4194304 becomes 0.5.
        sink.scale = (float) (1.0 / std::ldexp (1.0, bits - 1));
        sink.stopping = &stopping;

        if (! preparing)
        {
            // Published before its first frame is: a voice reads it once decodedFrames
            // passes its head.
            const std::lock_guard<std::mutex> sl (lock);
            makeRoom (bytes, &r, true); // a voice needs it: over the bound if it must
            // Zero first, so that frames() stays with the head until the new count has passed it.
            r.decodedFrames.store (0);
            r.fullStorage.swapWith (storage);
            r.full.store (r.fullStorage.get(), std::memory_order_release);
            cached.fetch_add (bytes);
            sink.data = r.fullStorage.get();
            // From here the sink publishes its count as it goes, which is what lets a voice play
            // the copy before it is complete.
            sink.published = &r.decodedFrames;
            numDecodes.fetch_add (1);
        }

        if (! decoder.decodeInto (sink))
        {
            why = decoder.whyRefused();
            return false;
        }

        if (! preparing)
            return true;

        // The head stays; the whole copy too when the instrument is chosen and the cache
        // has room for it (the decoding is then already done).
        r.head.allocate (std::max<size_t> ((size_t) r.numLayers * r.layerBytes (r.headFrames), 1), false);

        if (r.head == nullptr)
        {
            why = "no memory for its head";
            return false;
        }

        // Copied layer by layer because the strides differ: with 48000 frames and a head of 1000,
        // layer 2, counting from 0, moves from frame 96000 to frame 2000.
        for (int c = 0; c < r.numLayers; ++c)
            std::memcpy (r.head.get() + (size_t) c * r.layerBytes (r.headFrames), storage.get() + (size_t) c * r.layerBytes (r.numFrames),
                         r.layerBytes (r.headFrames));

        // Heads are tallied apart from the cache and do not count towards its bound.
        heads.fetch_add ((size_t) r.numLayers * r.layerBytes (r.headFrames));

        const std::lock_guard<std::mutex> sl (lock);

        if (r.headFrames < r.numFrames && instruments[(size_t) r.instrument].preferredBy.load() > 0 && makeRoom (bytes, &r, false))
        {
            r.fullStorage.swapWith (storage);
            r.full.store (r.fullStorage.get(), std::memory_order_release);
            // Stored whole at once, so the recording is complete and needs no second decoding when
            // first played. If the copy is not kept, the block is freed on return.
            r.decodedFrames.store (r.numFrames, std::memory_order_release);
            cached.fetch_add (bytes);
        }

        return true;
    }

    // Records how one entry ended and settles the instrument's state once that can be known; the
    // caller holds the lock. Entries may end out of order, since several threads decode them.
    void SampleStore::finishPreparation (Instrument& instrument, size_t job, bool ok, const juce::String& why)
    {
        instrument.finished[job] = true;
        instrument.failed[job] = ! ok;
        instrument.why[job] = why;
        ++instrument.finishedJobs;

        size_t inOrder = 0;

        // Counts the unbroken run of good entries from the start: with 0, 1 and 3 of four done it
        // is 2, so the progress shows 0.5 until entry 2 ends.
        while (inOrder < instrument.entries.size() && instrument.finished[inOrder] && ! instrument.failed[inOrder])
            ++inOrder;

        // A failure ends the preparation: no entry after it is started.
        if (! ok)
            instrument.stopped = true;

        const auto total = instrument.entries.size();

        if (inOrder == total)
        {
            instrument.progress.store (1.0f);
            instrument.state.store ((int) State::ready, std::memory_order_release);
            return;
        }

        instrument.progress.store (total > 0 ? (float) inOrder / (float) total : 1.0f);

        // Other threads may still be writing heads that are freed below. If entry 5 fails while 4
        // is being decoded, 5 jobs have ended of 6 started, so it waits; should 4 fail as well, it
        // is the one reported.
        if (instrument.finishedJobs < instrument.nextJob
            || std::find (instrument.failed.begin(), instrument.failed.end(), true) == instrument.failed.end())
            return; // entries under way, or more to come

        // Every entry started has ended: the first failure in load order is the one told.
        for (size_t i = 0; i < total; ++i)
        {
            if (instrument.failed[i])
            {
                instrument.failedEntry = instrument.entries[i]->name;
                instrument.whyFailed = instrument.why[i];
                break;
            }
        }

        // What was prepared of it is of no use.
        for (auto& entry : instrument.entries)
        {
            if (entry->head != nullptr)
            {
                // Takes back what decodeEntry added for this head, so the tally covers the heads
                // still held.
                heads.fetch_sub ((size_t) entry->numLayers * entry->layerBytes (entry->headFrames));
                entry->head.free();
            }
        }

        // Stored last: a reader that sees failed may then read the name and the reason without the
        // lock.
        instrument.state.store ((int) State::failed, std::memory_order_release);
    }
}
