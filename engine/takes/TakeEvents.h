// What the recorder keeps of a performance, and how it leaves the audio thread.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace sonabrix::takes
{
    /** One thing that happened to the sound, at the frame of the block stream where the
        engine took it: a MIDI message (from the controller, the on-screen keyboard or the
        computer keys, as the engine received them) or a parameter's new value. */
    struct Event
    {
        enum class Kind : std::uint8_t { midi, parameter, mark };

        juce::int64 frame = 0;
        Kind kind = Kind::midi;
        std::uint8_t size = 0;        // MIDI bytes used
        std::array<std::uint8_t, 3> bytes {};
        std::int16_t parameter = -1;  // the processor's parameter index
        float value = 0.0f;           // the parameter's normalised value

        static Event midi (juce::int64 frame, const std::uint8_t* data, int numBytes) noexcept;
        static Event parameterChange (juce::int64 frame, int index, float normalised) noexcept;

        /** The player's mark: the first starts a take there, the next ends it. */
        static Event mark (juce::int64 frame) noexcept;

        bool isNoteOn() const noexcept  { return kind == Kind::midi && size == 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0; }
        bool isNoteOff() const noexcept { return kind == Kind::midi && size == 3 && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0)); }
    };

    /** From the audio thread to the message thread: a fixed ring of events. Pushing never
        blocks or allocates; when the ring is full the event is dropped and counted. One
        writer (the audio thread), one reader (the message thread). */
    class EventQueue
    {
    public:
        static constexpr int capacity = 1 << 15;

        /** Audio thread. False (and counted) when full. */
        bool push (const Event& event) noexcept;

        /** Message thread: takes up to maxEvents, oldest first; returns how many. */
        int pop (Event* destination, int maxEvents) noexcept;

        /** Events dropped because the ring was full. */
        std::atomic<std::uint64_t> overflows { 0 };

    private:
        juce::AbstractFifo fifo { capacity };
        std::array<Event, (size_t) capacity> ring {};
    };

    /** A take rendered for listening: the audio thread adds it to the blocks' output
        from its start to its end. Filled before it is handed over and never changed
        after; its owner keeps it until no block can still be reading it. */
    struct Preview
    {
        juce::AudioBuffer<float> audio;
        std::atomic<int> position { 0 };      // the next frame to play (audio thread)
        std::atomic<bool> finished { false }; // played to its end
    };
}
