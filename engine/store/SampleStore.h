#pragma once

// The recordings of every instrument of one archive, shared by all the processors of a
// process that play it (a DAW's several tracks), and released with the last of them.
//
// How they are held. Every recording's head (its first headFrames frames) stays in
// memory once its instrument is prepared, so any note of any prepared instrument starts
// at once. The rest is decoded from the archive by the store's workers when a voice
// starts the recording, ahead of the voice, into a full copy that a bounded cache keeps
// while it is of use: the recordings of the instruments processors have chosen are
// decoded in advance while the cache has room, the least recently played of the others
// make room first, and a recording a voice plays is never dropped. Samples are kept as
// the stream's integers (16 bits in 16, wider in floats): exact, and half the memory of
// floats for the sound set.
//
// Threads: open(), prefer() and the waits on any thread but the audio thread (the
// offline audio thread may wait); startUsing(), stopUsing(), frames() and the readiness
// questions on the audio thread too (lock-free, no allocation). The workers are the
// store's own threads; a thread that waits helps them.

#include "engine/CatalogueData.h"
#include "engine/InstrumentCatalogue.h"
#include "engine/archive/ArchiveIndex.h"

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sonabrix
{
    class SampleStore;

    /** One archive entry as voices play it: its layers, planar, from frame 0. */
    class StoredRecording
    {
    public:
        int getNumFrames() const noexcept { return numFrames; }
        int getNumLayers() const noexcept { return numLayers; }

        /** Whether the layers are 16-bit integers (s, for s / 32768) rather than floats. */
        bool isCompact() const noexcept { return compact; }

        /** What a voice can read now: frames [0, available) of each layer (null for a
            layer the entry lacks). */
        struct Frames
        {
            const void* layers[catalogue::layerCount] {};
            int available = 0;
        };

        /** Audio thread, for a voice that uses the recording (startUsing). */
        Frames frames() const noexcept;

        /** Whether every frame is in memory. */
        bool isComplete() const noexcept;

    private:
        friend class SampleStore;

        juce::String name;
        juce::int64 offset = -1; // in the archive's plaintext; -1: not in the index
        int numFrames = 0, numLayers = 0, headFrames = 0;
        bool compact = true;

        size_t bytesPerSample() const noexcept { return compact ? sizeof (juce::int16) : sizeof (float); }
        size_t layerBytes (int frames) const noexcept { return (size_t) frames * bytesPerSample(); }
        Frames framesOf (const char* data, int stride, int available) const noexcept;

        juce::HeapBlock<char> head;         // numLayers x headFrames, after preparation
        juce::HeapBlock<char> fullStorage;  // numLayers x numFrames while cached (workers)
        std::atomic<const char*> full { nullptr };
        std::atomic<int> decodedFrames { 0 };

        // Voices using it, with evictingFlag while a worker drops the full copy (which it
        // only begins with no voice using it).
        std::atomic<int> users { 0 };
        static constexpr int evictingFlag = 1 << 30;

        std::atomic<juce::uint32> lastUsed { 0 };
        std::atomic<bool> wanted { false }; // a voice needs the frames beyond the head

        // Workers only, under the store's lock.
        bool busy = false, streamFailed = false;

        int instrument = 0; // its row, fixed at construction
    };

    class SampleStore
    {
    public:
        /** The store of the archive read with key, shared with every other holder of the
            same one in this process; null when the archive cannot be read. */
        static std::shared_ptr<SampleStore> open (const juce::File& archive, const juce::String& key);

        ~SampleStore();

        //==============================================================================
        /** Frames of each recording kept in memory from the start, about 0.28 s: more
            than a worker needs, on a busy machine, to decode ahead of a voice. */
        static constexpr int headFrames = 12288;

        /** The most memory full copies take while no voice plays them: room for the
            largest instrument whole and a few more. */
        static constexpr size_t cacheBytes = 48u * 1024u * 1024u;

        //==============================================================================
        enum class State { unprepared, preparing, ready, failed };

        /** Asks for an instrument's heads (and its entries checked); the workers take
            the preferred instruments first. Any thread but the audio thread. */
        void prepare (int instrument);
        void prepareAll();

        /** One more (or one fewer) processor has the instrument chosen: its recordings
            are prepared first and decoded whole while the cache has room. Any thread,
            the audio thread included (lock-free). */
        void prefer (int instrument) noexcept;
        void unprefer (int instrument) noexcept;

        State state (int instrument) const noexcept;
        bool isReady (int instrument) const noexcept { return state (instrument) == State::ready; }

        /** Progress of an instrument's preparation, 0 to 1. */
        float progress (int instrument) const noexcept;

        /** Why an instrument failed: the first entry in load order that could not be
            used, and why (empty for a name the index does not hold). */
        juce::String failedEntry (int instrument) const;
        juce::String whyFailed (int instrument) const;

        /** Waits, helping the workers, until the instrument is ready or has failed
            (true: ready); stops early when shouldStop says so or after the timeout. */
        bool waitUntilPrepared (int instrument, int timeoutMilliseconds = -1, const std::function<bool()>& shouldStop = {});

        //==============================================================================
        /** The recording a note plays (null when the instrument is not ready or has no
            such note), and whether it plays its entry a semitone higher. Any thread. */
        const StoredRecording* recordingFor (int instrument, int note, bool legato) const noexcept;
        static bool playsSemitoneHigher (int lowestNote, int note) noexcept { return (note - lowestNote) % 2 != 0; }

        /** A voice starts or stops playing a recording. Audio thread. */
        void startUsing (const StoredRecording& recording) noexcept;
        void stopUsing (const StoredRecording& recording) noexcept;

        /** Offline only (a render, a bounce): waits until frames [0, frames) of a
            recording a voice uses are in memory, helping the workers; false when they
            cannot come (the entry became unreadable) or after the timeout. */
        bool waitForFrames (const StoredRecording& recording, int frames, int timeoutMilliseconds);

        //==============================================================================
        /** Memory the full copies take now, and the heads. */
        size_t cachedBytes() const noexcept { return cached.load(); }
        size_t headBytes() const noexcept { return heads.load(); }

        /** Full copies decoded so far, and those dropped to make room. */
        juce::uint32 decodes() const noexcept { return numDecodes.load(); }
        juce::uint32 evictions() const noexcept { return numEvictions.load(); }

        /** Tests: holds the workers before each decoding of a full copy until released
            (a decoder that falls behind). Preparation is not held. */
        void holdStreaming (bool hold);

        /** Drops every full copy no voice uses (tests, and a host short of memory). */
        void dropUnused();

        SampleStore (const juce::File& archive, const juce::String& key, const ArchiveIndex& index);

    private:
        struct Instrument
        {
            InstrumentInfo info;
            std::vector<std::unique_ptr<StoredRecording>> entries; // load order
            std::array<StoredRecording*, 128> legato {}, plain {};
            std::atomic<int> state { (int) State::unprepared };
            std::atomic<float> progress { 0.0f };
            std::atomic<int> preferredBy { 0 };

            // Under the store's lock.
            size_t nextJob = 0, finishedJobs = 0; // entries started, ended
            bool stopped = false;                 // a failure: no more are started
            std::vector<bool> finished, failed;
            std::vector<juce::String> why;
            juce::String failedEntry, whyFailed;
        };

        struct Job
        {
            enum class Kind { none, prepare, stream } kind = Kind::none;
            Instrument* instrument = nullptr;
            size_t index = 0;
            StoredRecording* recording = nullptr;
        };

        Job nextJob (int onlyInstrument, const StoredRecording* onlyRecording);
        void runJob (const Job& job);
        void finishPreparation (Instrument& instrument, size_t job, bool ok, const juce::String& why);
        bool runOneJob (int onlyInstrument = -1, const StoredRecording* onlyRecording = nullptr);
        bool makeRoom (size_t bytes, const StoredRecording* keep, bool mayDropChosen);
        bool decodeEntry (StoredRecording& recording, bool preparing, juce::String& why);
        void dropFull (StoredRecording& recording);
        void workerLoop();
        void wake() noexcept;

        const juce::File archive;
        const juce::String key;
        std::array<Instrument, numInstruments> instruments;

        std::mutex lock;                    // the jobs and the cache (never the audio thread)
        std::condition_variable changed;    // a job ended (waiters)
        std::atomic<bool> stopping { false };
        std::atomic<bool> streamingHeld { false };
        sem_t wakeUp;                       // posted lock-free by the audio thread
        std::vector<std::thread> workers;

        std::atomic<size_t> cached { 0 }, heads { 0 };
        std::atomic<juce::uint32> clock { 0 }, numDecodes { 0 }, numEvictions { 0 };

        JUCE_DECLARE_NON_COPYABLE (SampleStore)
    };
}
