#pragma once

// The voice kernel: how one voice turns its recording into output frames over a pass.
// It knows nothing of the processor, MIDI or the reverb, so a benchmark or a test can
// drive it with a recording and a blend of its own. Audio thread: no locks, no
// allocation.

#include "engine/CatalogueData.h"
#include "engine/Voice.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace sonabrix::kernel
{
    /** The longest pass: the per-frame stores (dynamics, blend) hold this many frames. */
    inline constexpr int maxPassFrames = 4096;

    /** The blend of the four recorded layers at a dynamics level (0..127): the softest
        layer never above half weight, only the loudest at 127. At most two neighbouring
        layers have weight at any level, so a frame's blend is a layer pair (0-1, 1-2 or
        2-3) and the pair's two weights. */
    struct LayerBlend
    {
        int pair = 0;              // the lower layer of the two
        double lower = 0, upper = 0;
    };

    /** The level at which each layer has its greatest weight, evenly spaced. */
    inline constexpr double layerPeakLevels[catalogue::layerCount] { 10.0, 49.0, 88.0, 127.0 };
    inline constexpr double layerSpacing = 39.0;

    /** The softest layer's greatest weight. */
    inline constexpr double softestLayerWeight = 0.5;

    inline LayerBlend layerBlend (double level) noexcept
    {
        if (level <= layerPeakLevels[0])
            return { 0, softestLayerWeight * level / layerPeakLevels[0], 0.0 };

        if (level <= layerPeakLevels[1])
        {
            const auto t = (level - layerPeakLevels[0]) / layerSpacing;
            return { 0, softestLayerWeight * (1.0 - t), t };
        }

        if (level <= layerPeakLevels[2])
        {
            const auto t = (level - layerPeakLevels[1]) / layerSpacing;
            return { 1, 1.0 - t, t };
        }

        const auto t = (level - layerPeakLevels[2]) / layerSpacing;
        return { 2, 1.0 - t, t };
    }

    /** The layer blend of each frame of a pass, worked out once and shared by all voices. */
    struct PassBlend
    {
        juce::uint8 pair[maxPassFrames] {};
        double lower[maxPassFrames] {};
        double upper[maxPassFrames] {};

        /** From the dynamics level of each of count frames (count <= maxPassFrames). */
        void set (const float* dynamicsPerFrame, int count) noexcept;
    };

    /** One voice's recording as a pass reads it, and where the pass writes: right is
        null when only the left channel is written (mono output, or a right channel
        that is copied from the left afterwards).

        The layers hold 16-bit integers (compact: s for s / 32768, the sound set's) or
        floats; a missing layer is null. Frames from available up to length are not in
        memory yet: they play as silence and are counted. */
    struct RecordingView
    {
        const void* const* layers; // layerCount pointers
        int numLayers;
        bool compact;
        int length;
        int available;
        float* left;
        float* right;
        double gain;       // the instrument's
        double increment;  // recording frames per output frame, at the pass's first frame
        double incrementStep = 0.0; // added to the increment after each frame (a vibrato's glide)

        /** A view of float layers held whole in a buffer (tests, benchmarks). */
        static RecordingView of (const juce::AudioBuffer<float>& recording, const void* (&layers)[catalogue::layerCount],
                                 float* left, float* right, double gain, double increment) noexcept;
    };

    /** Adds count frames of the voice into the view's outputs, moving its position and
        envelope on, and its state: a fade that has ended leaves it idle or sounding, and
        so does a recording that is empty or has run out. Returns the frames that played
        silent because their recording frames were not in memory. */
    int renderVoice (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept;
}
