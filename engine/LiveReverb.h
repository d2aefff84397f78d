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
        shortest partitions on the calling thread, the longer ones on worker threads, which
        run ahead of need), and what comes out belongs headFrames later,
        which is exactly where the rest of the response begins. So the sum answers every
        frame in the call that brings it, whatever the calls' sizes.

        Threads: construction, reset() and destruction on the message thread (they start and
        stop the workers, and wait for none to start); process() on the audio thread. The
        workers get real-time priority where pthread_create grants it, below the calling
        audio thread's own and ordinary priority while that one has it (JUCE's ALSA thread, a
        renderer's); without the permission they run at ordinary priority, and the standard
        error says once how to grant it. Where no thread can be created at all, the audio
        thread computes the longer partitions itself. Nothing here throws. */
    class LiveReverb
    {
    public:
        /** Channel c (0 and 1) is convolved with the response's channel c, or its last one.
            Where the library cannot be set up (memory), the head alone is convolved. */
        explicit LiveReverb (const juce::AudioBuffer<float>& response);

        /** Stops the workers and waits until each has ended, for a second at most: a worker
            still running after that keeps its memory, which is then never freed. */
        ~LiveReverb();

        /** Replaces channels [0, min (2, numChannels)) over numFrames frames with their
            convolution with the response. sync: wait for the workers wherever their part is
            due (offline rendering, at any speed); otherwise never wait, and a worker that is
            late (an overloaded machine) leaves its part of that quantum out. Allocates
            nothing, takes no lock; the first call from a thread reads that thread's
            scheduling (two system calls) where the workers may have real-time priority. */
        void process (float* const* channels, int numChannels, int numFrames, bool sync) noexcept;

        /** Silences what it has heard, for All Sound Off, without a click. From the next frame
            processed the output fades to silence over fadeFrames frames, still hearing the
            input; then the convolution forgets all input in place (offline at once; in real
            time as soon as the cycles its workers have under way are done, usually within a
            block, silent and deaf until then) and hears the input afresh from that frame,
            its output fading in over fadeFrames. A call while a cut is under way changes
            nothing. Allocates nothing, takes no lock. Audio thread. */
        void silenceTail (int fadeFrames) noexcept;

        /** Forgets all input: the workers are stopped and started afresh. Not while process()
            runs. */
        void reset() noexcept;

        /** The response's length in frames. */
        int getLength() const noexcept;

        /** Whether the workers compute at real-time priority: the process may give it, and
            the last thread to call process() has it too (before any call: whether it may). */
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
