#include "engine/VoiceKernel.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace sonabrix::kernel
{
    namespace
    {
        constexpr int loopStartFrame = catalogue::loopStartFrame;
        constexpr int layerCount = catalogue::layerCount;

        /** How a voice's gain moves over a pass. */
        enum class Envelope { none, rising, falling };

        /** The mix of one frame: ((L1·w1 + L0·w0) + L2·w2) + L3·w3, summed in that order.
            Layers without weight add exact zeros, so only the pair is computed: the
            result is the same number. */
        inline double blendFrame (double lower, double upper, const LayerBlend& b) noexcept
        {
            // The order is fixed, not left to taste: another order can differ in the last bit,
            // and renders must stay bit-identical to the full four-layer sum and to earlier
            // builds. Layer 1 comes first when it is the upper layer of the first pair.
            return b.pair == 0 ? upper * b.upper + lower * b.lower
                               : lower * b.lower + upper * b.upper;
        }

        /** A layer's sample as the voice reads it: compact layers hold the stream's
            integers, and their scale (2^-15) is folded into the gain, which changes no
            bit of the result (a power of two scales every step exactly). */
        template <typename Sample>
        inline double sampleAt (const void* layer, int i) noexcept
        {
            return (double) static_cast<const Sample*> (layer)[i];
        }

        template <typename Sample, Envelope envelope, bool gliding>
        int renderFrames (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept
        {
            const auto length = view.length;
            const auto available = std::min (view.available, length);

            // Missing layers are silent; recordings too short to hold the loop play once.
            const void* layer[layerCount] {};

            for (int c = 0; c < layerCount; ++c)
                layer[c] = c < view.numLayers ? view.layers[c] : nullptr;

            const bool complete = view.numLayers >= layerCount;
            const bool loops = length > loopStartFrame;
            const double gain = std::is_same_v<Sample, juce::int16> ? view.gain * (1.0 / 32768.0) : view.gain;
            auto position = voice.position;
            auto increment = view.increment;
            auto envelopeGain = voice.gain;
            int missing = 0;

            // The largest increment the pass reaches: what the unchecked stretches allow for.
            const auto largestIncrement = std::max (view.increment, view.increment + view.incrementStep * count);

            // One output frame. Without checks it may only run where the next recording
            // frame exists and the position cannot pass the end, with every layer present.
            auto renderFrame = [&] (int frame, auto checked) -> bool
            {
                constexpr bool withChecks = decltype (checked)::value;
                const auto i = (int) position;
                auto j = i + 1;
                bool inMemory = true;

                if constexpr (withChecks)
                {
                    if (i >= length) // only a recording without a loop runs out
                        return false;

                    if (j >= length)
                        j = loops ? loopStartFrame : i;

                    inMemory = i < available && j < available;
                }

                const auto f = position - i;
                const auto pair = blend.pair[frame];
                const auto* lowerLayer = layer[pair];
                const auto* upperLayer = layer[pair + 1];
                double lower = 0.0, upper = 0.0;

                if (! withChecks || (lowerLayer != nullptr && inMemory))
                    lower = sampleAt<Sample> (lowerLayer, i) * (1.0 - f) + sampleAt<Sample> (lowerLayer, j) * f;

                if (! withChecks || (upperLayer != nullptr && inMemory))
                    upper = sampleAt<Sample> (upperLayer, i) * (1.0 - f) + sampleAt<Sample> (upperLayer, j) * f;

                if (! inMemory)
                    ++missing;

                auto out = gain * blendFrame (lower, upper, { pair, blend.lower[frame], blend.upper[frame] });

                if constexpr (envelope == Envelope::rising)
                {
                    out *= envelopeGain;
                    envelopeGain = juce::jmin (1.0f, envelopeGain + voice.gainStep);
                }
                else if constexpr (envelope == Envelope::falling)
                {
                    out *= envelopeGain;
                    envelopeGain = juce::jmax (0.0f, envelopeGain + voice.gainStep);
                }

                view.left[frame] = (float) ((double) view.left[frame] + out);

                if (view.right != nullptr)
                    view.right[frame] = (float) ((double) view.right[frame] + out);

                position += increment;

                if constexpr (gliding)
                    increment += view.incrementStep;

                if constexpr (withChecks)
                    if (loops)
                        while ((int) position >= length)
                            position = position - length + loopStartFrame;

                return true;
            };

            for (int frame = 0; frame < count;)
            {
                // The frames that stay at least two recording frames clear of the end of
                // what is in memory need no checks.
                const auto room = complete ? ((double) (available - 2) - position) / largestIncrement - 1.0 : 0.0;
                const auto unchecked = room > 0.0 ? (int) std::min ((double) (count - frame), std::floor (room)) : 0;

                for (const auto end = frame + unchecked; frame < end; ++frame)
                    renderFrame (frame, std::false_type {});

                if (frame < count)
                {
                    if (! renderFrame (frame, std::true_type {}))
                    {
                        voice.state = idle;
                        break;
                    }

                    ++frame;
                }
            }

            voice.position = position;
            voice.gain = envelopeGain;
            return missing;
        }

        template <typename Sample>
        int renderAs (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept
        {
            const bool gliding = view.incrementStep != 0.0;

            switch (voice.state)
            {
                // A steady pitch (no vibrato's glide) keeps the loop as lean as it was.
                case fadingIn:  return gliding ? renderFrames<Sample, Envelope::rising, true> (voice, view, blend, count)
                                               : renderFrames<Sample, Envelope::rising, false> (voice, view, blend, count);
                case fadingOut: return gliding ? renderFrames<Sample, Envelope::falling, true> (voice, view, blend, count)
                                               : renderFrames<Sample, Envelope::falling, false> (voice, view, blend, count);
                default:        return gliding ? renderFrames<Sample, Envelope::none, true> (voice, view, blend, count)
                                               : renderFrames<Sample, Envelope::none, false> (voice, view, blend, count);
            }
        }
    }

    RecordingView RecordingView::of (const juce::AudioBuffer<float>& recording, const void* (&layers)[catalogue::layerCount],
                                     float* left, float* right, double gain, double increment) noexcept
    {
        const auto numLayers = std::min (recording.getNumChannels(), layerCount);

        for (int c = 0; c < layerCount; ++c)
            layers[c] = c < numLayers ? recording.getReadPointer (c) : nullptr;

        return { layers, numLayers, false, recording.getNumSamples(), recording.getNumSamples(), left, right, gain, increment };
    }

    void PassBlend::set (const float* dynamicsPerFrame, int count) noexcept
    {
        jassert (count <= maxPassFrames);

        for (int frame = 0; frame < count; ++frame)
        {
            const auto b = layerBlend ((double) dynamicsPerFrame[frame]);
            pair[frame] = (juce::uint8) b.pair;
            lower[frame] = b.lower;
            upper[frame] = b.upper;
        }
    }

    int renderVoice (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept
    {
        if (voice.state == idle)
            return 0;

        if (view.layers == nullptr || view.length <= 0)
        {
            voice.state = idle;
            return 0;
        }

        const auto missing = view.compact ? renderAs<juce::int16> (voice, view, blend, count)
                                          : renderAs<float> (voice, view, blend, count);

        if (voice.state == fadingOut && voice.gain <= 0.0f)
            voice.state = idle;
        else if (voice.state == fadingIn && voice.gain >= 1.0f)
            voice.state = sounding;

        return missing;
    }
}
