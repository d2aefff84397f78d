// The app's recorder, always on: every event the engine took since the start, cut into
// takes at the silences between them.
#pragma once

#include "engine/takes/TakeEvents.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace sonabrix::takes
{
    /** A stretch of playing between silences. Frames count the engine's block stream
        from the recorder's start. */
    struct Take
    {
        int id = 0;
        juce::Time started;              // the wall clock at its first note
        juce::int64 firstFrame = 0;      // its first note-on
        juce::int64 lastFrame = 0;       // its last event
        bool finished = false;           // a silence longer than the gap followed it (or its end was marked)
        bool marked = false;             // its start and end are the player's marks, not silences
        int notes = 0;
        int instrument = 0;              // at its start
        std::vector<std::pair<float, int>> picture; // (seconds from its start, note) of each note-on, for a small drawing

        double seconds (double sampleRate) const noexcept { return (double) (lastFrame - firstFrame) / sampleRate; }
    };

    /** What a take is made of, ready to render or write: its events from its first note
        (frame 0) with the controllers already set before it at frame 0, and every
        parameter's value at its start. */
    struct TakeData
    {
        Take take;
        double sampleRate = 44100.0;
        juce::MemoryBlock baseState;         // the processor's state when recording began
        std::vector<float> startParameters;  // normalised, by parameter index, at the take's first note
        std::vector<Event> events;           // rebased to the take's first note
        juce::int64 lengthFrames = 0;        // from the first note to the last event

        /** The processor's whole state at the take's start (see startStateOf); filled in
            before the take is written. */
        juce::MemoryBlock startState;
    };

    /** Message thread, except queue (the audio thread pushes into it).

        The recorder keeps the events of the last hour (keepSeconds) in memory. Parameter
        values and controllers older than that are folded into where it starts from, so
        any take still held can be rebuilt exactly. */
    class Recorder
    {
    public:
        struct Options
        {
            double gapSeconds = 4.0;      // a silence longer than this ends a take
            double keepSeconds = 3600.0;  // events kept in memory
        };

        Recorder();
        explicit Recorder (Options options);

        /** Where recording starts from: the processor's state and parameter values, the
            frame of the block stream and its rate. Clears everything kept before. */
        void begin (const juce::MemoryBlock& state, std::vector<float> parameters, juce::int64 frame, double sampleRate,
                    juce::Time wallClock = juce::Time::getCurrentTime());

        /** The rate of the block stream's frames. */
        double getSampleRate() const noexcept { return sampleRate; }

        /** Moves what the audio thread handed over into the history, and ends a take a
            long enough silence follows. now is the block stream's current frame. True
            when the list of takes changed. */
        bool drain (juce::int64 now);

        /** Adds events directly (for restoring a journal, and tests). */
        void add (const Event& event);

        /** Whether the player's mark has started a take that is not yet ended. */
        bool isMarking() const noexcept { return ! takes.empty() && takes.back().marked && ! takes.back().finished; }

        /** Ends the take going on (a journal read back: the run it came from has ended). */
        void finishAll();

        /** The takes still held, oldest first (the last one may still be going on). */
        const std::vector<Take>& getTakes() const noexcept { return takes; }

        /** The take with this id, if held. */
        const Take* find (int id) const noexcept;

        /** Everything needed to render or write a take. Empty events when not held. */
        TakeData dataFor (int id) const;

        /** Forgets a take (its events stay for the takes around it). */
        void remove (int id);

        /** Every event kept, oldest first, and where they start from (for the journal). */
        const std::deque<Event>& getHistory() const noexcept { return history; }
        const juce::MemoryBlock& getBaseState() const noexcept { return baseState; }
        const std::vector<float>& getBaseParameters() const noexcept { return baseParameters; }
        juce::int64 getBaseFrame() const noexcept { return baseFrame; }
        juce::Time getBaseTime() const noexcept { return baseTime; }

        /** Events taken since begin(), including those let go of since. */
        std::uint64_t getEventsTaken() const noexcept { return eventsTaken; }

        /** The frame the wall clock matches: the recorder's start plus the frames since. */
        juce::Time timeOf (juce::int64 frame) const noexcept;

        EventQueue queue;

        /** Events the audio thread could not hand over (the ring was full). */
        std::uint64_t lostEvents() const noexcept { return queue.overflows.load (std::memory_order_relaxed); }

        /** Instrument parameter index (its program changes go into MIDI files). */
        int instrumentParameter = 1;
        int numInstruments = 5;

    private:
        void take (const Event& event);
        void startTake (juce::int64 frame, bool marked);
        void forgetOlderThan (juce::int64 frame);
        int instrumentAt (const std::vector<float>& parameters) const;

        Options options;
        double sampleRate = 44100.0;
        juce::int64 baseFrame = 0;
        juce::Time baseTime;
        juce::MemoryBlock baseState;
        std::vector<float> baseParameters;
        std::vector<float> currentParameters;

        // Controllers, wheels and pressures before the history's first event, by
        // (status byte & 0xf0 | channel) and controller number (0 for wheel and pressure).
        std::map<std::pair<int, int>, Event> baseControllers;

        std::deque<Event> history;
        std::vector<Take> takes;
        std::vector<Event> scratch = std::vector<Event> ((size_t) EventQueue::capacity);

        // Notes held now, by channel and note.
        std::map<std::pair<int, int>, int> held;
        juce::int64 lastSound = -1;  // the last frame a note sounded or was released
        int nextId = 1;
        std::uint64_t eventsTaken = 0;
    };
}
