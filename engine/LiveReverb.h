#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sonabrix
{
    /** The reverb stage's convolution for a device: zero latency for blocks of any size,
        changing from call to call, at a small and steady cost per frame.

        The response's first headFrames frames are convolved directly, frame by frame. The
        rest goes to zita-convolver's non-uniform partitioned convolution, fed in quanta of
        headFrames: the quantum that has just been completed is convolved at once (its
        shortest partitions on the calling thread, the longer ones on the library's worker
        threads, which run ahead of need), and what comes out belongs headFrames later,
        which is exactly where the rest of the response begins. So the sum answers every
        frame in the call that brings it, whatever the calls' sizes.

        Threads: construction, reset() and destruction on the message thread (they start and
        stop the workers); process() on the audio thread. The workers get real-time priority
        where the process may give it, below the audio thread's usual one, and ordinary
        priority otherwise (the choice is silent; workersRunInRealTime() tells it). */
    class LiveReverb
    {
    public:
        /** Channel c (0 and 1) is convolved with the response's channel c, or its last one.
            Throws std::runtime_error when the library cannot be set up (memory). */
        explicit LiveReverb (const juce::AudioBuffer<float>& response);

        /** Stops the workers and waits until each has ended. */
        ~LiveReverb();

        /** Replaces channels [0, min (2, numChannels)) over numFrames frames with their
            convolution with the response. sync: wait for the workers wherever their part is
            due (offline rendering, at any speed); otherwise never wait, and a worker that is
            late (an overloaded machine) leaves its part of that quantum out. Allocates
            nothing, takes no lock. */
        void process (float* const* channels, int numChannels, int numFrames, bool sync) noexcept;

        /** Forgets all input: the workers are stopped and started afresh. Not while process()
            runs. */
        void reset();

        /** The response's length in frames. */
        int getLength() const noexcept;

        bool workersRunInRealTime() const noexcept;

        /** Frames of the response convolved directly; the library's quantum and its shortest
            partition. */
        static constexpr int headFrames = 64;

        /** The library's longest partition. Every partition is a power of two up to it, so
            the whole computation repeats its arithmetic every this many frames: fed this many
            more zeros while silent, it gives the same output to the bit. */
        static constexpr int longestPartition = 4096;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (LiveReverb)
    };
}
