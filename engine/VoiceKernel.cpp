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

        template <Envelope envelope>
        void renderFrames (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept
        {
            const auto* recording = view.recording;
            const auto length = recording->getNumSamples();

            // Missing layers are silent; recordings too short to hold the loop play once.
            const float* layer[layerCount] {};

            for (int c = 0; c < layerCount; ++c)
                layer[c] = c < recording->getNumChannels() ? recording->getReadPointer (c) : nullptr;

            const bool complete = recording->getNumChannels() >= layerCount;
            const bool loops = length > loopStartFrame;
            auto position = voice.position;
            auto envelopeGain = voice.gain;

            // One output frame. Without checks it may only run where the next recording
            // frame exists and the position cannot pass the end, with every layer present.
            auto renderFrame = [&] (int frame, auto checked) -> bool
            {
                constexpr bool withChecks = decltype (checked)::value;
                const auto i = (int) position;
                auto j = i + 1;

                if constexpr (withChecks)
                {
                    if (i >= length) // only a recording without a loop runs out
                        return false;

                    if (j >= length)
                        j = loops ? loopStartFrame : i;
                }

                const auto f = position - i;
                const auto pair = blend.pair[frame];
                const auto* lowerLayer = layer[pair];
                const auto* upperLayer = layer[pair + 1];
                double lower = 0.0, upper = 0.0;

                if (! withChecks || lowerLayer != nullptr)
                    lower = (double) lowerLayer[i] * (1.0 - f) + (double) lowerLayer[j] * f;

                if (! withChecks || upperLayer != nullptr)
                    upper = (double) upperLayer[i] * (1.0 - f) + (double) upperLayer[j] * f;

                auto out = view.gain * blendFrame (lower, upper, { pair, blend.lower[frame], blend.upper[frame] });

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

                position += view.increment;

                if constexpr (withChecks)
                    if (loops)
                        while ((int) position >= length)
                            position = position - length + loopStartFrame;

                return true;
            };

            for (int frame = 0; frame < count;)
            {
                // The frames that stay at least two recording frames clear of the end need no checks.
                const auto room = complete ? ((double) (length - 2) - position) / view.increment - 1.0 : 0.0;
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
        }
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

    void renderVoice (Voice& voice, const RecordingView& view, const PassBlend& blend, int count) noexcept
    {
        if (voice.state == idle)
            return;

        if (view.recording == nullptr || view.recording->getNumSamples() <= 0)
        {
            voice.state = idle;
            return;
        }

        switch (voice.state)
        {
            case fadingIn:  renderFrames<Envelope::rising> (voice, view, blend, count); break;
            case fadingOut: renderFrames<Envelope::falling> (voice, view, blend, count); break;
            default:        renderFrames<Envelope::none> (voice, view, blend, count); break;
        }

        if (voice.state == fadingOut && voice.gain <= 0.0f)
            voice.state = idle;
        else if (voice.state == fadingIn && voice.gain >= 1.0f)
            voice.state = sounding;
    }
}
