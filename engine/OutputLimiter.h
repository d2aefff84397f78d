#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sonabrix
{
    /** The last stage before the device: holds every frame at or below ceiling, and
        changes nothing while the signal stays there (the gain is then exactly 1, so the
        output is the input to the bit).

        A frame louder than the ceiling is turned down at once, with no look-ahead (an
        instrument played live cannot wait); the gain then comes back toward 1 over
        releaseSeconds. Both channels share one gain, so the image does not move. The
        loudest legitimate playing never reaches it; a damaged recording or an extreme
        setting meets it rather than the player's ears.

        Threads: prepare() and reset() on the message thread while no block runs;
        process() on the audio thread (no allocation, no lock). */
    class OutputLimiter
    {
    public:
        /** -1.1 dBFS: a little below -1 dBFS, the headroom the loudest playing keeps. */
        static constexpr float ceiling = 0.88f;
        static constexpr double releaseSeconds = 0.08;

        void prepare (double sampleRate) noexcept;
        void reset() noexcept { gain = 1.0; }

        void process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;

        /** The gain after the last frame processed (1: not limiting). */
        float currentGain() const noexcept { return (float) gain; }

    private:
        // In double: near 1, a float's steps are coarser than the release's, and the
        // gain would stop short of 1 for good.
        double gain = 1.0;
        double releaseCoefficient = 0.0;
    };
}
