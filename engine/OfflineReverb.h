#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sonabrix
{
    /** The hall's impulse response as the live convolution prepares it for a rate: at most
        two channels, brought from its own rate with JUCE's resampler when the rates differ,
        and normalised to the same scale (the loudest channel's energy to 1/64). */
    juce::AudioBuffer<float> prepareImpulseResponse (const juce::AudioBuffer<float>& response,
                                                     double responseRate, double sampleRate);

    /** Decodes an impulse response file held in memory; empty on failure. */
    juce::AudioBuffer<float> decodeImpulseResponse (const void* data, size_t size, double& sampleRate);

    /** The reverb stage for rendering offline: the same convolution with the same response
        as the live stage, worked out in large uniform partitions with FFTW, and mixed like
        it, wet (the convolution) plus dry (the input). Where the live stage answers every
        frame at once, this one answers a partition later: both parts come out delayed by
        getLatency() frames, and the caller renders that much longer and drops as much at
        the start.

        A partition whose input is silent costs no transform, and the products of silent
        partitions are skipped, so the silences of a performance cost almost nothing.

        Not for a device's audio thread: it is built for a renderer's pace, though
        process() itself allocates nothing. One thread at a time. */
    class OfflineReverb
    {
    public:
        /** numChannels (1 or 2) channels: channel c is convolved with the response's channel
            c, or its last one. partitionFrames is a power of two. */
        OfflineReverb (const juce::AudioBuffer<float>& impulseResponse, int numChannels, int partitionFrames);
        ~OfflineReverb();

        int getLatency() const noexcept;
        int getNumChannels() const noexcept;

        /** Replaces channels [0, getNumChannels()) of buffer with
            wet * (input convolved with the response) + dry * input, both delayed by
            getLatency() frames. Channels beyond are left alone. */
        void process (juce::AudioBuffer<float>& buffer, float wet, float dry) noexcept;

        /** Silences what it has heard, as the live stage's silenceTail does: from the next
            frame fed, the wet part fades out over fadeFrames frames, the convolution then
            leaves out everything before that frame, and the wet part fades back in over
            fadeFrames. The fades and the cut land on their frames in the delayed output.
            A call while a cut is under way changes nothing. */
        void silenceTail (int fadeFrames) noexcept;

        /** Forgets all input so far. */
        void reset() noexcept;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
    };
}
