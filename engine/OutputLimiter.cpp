#include "engine/OutputLimiter.h"

#include <cmath>

namespace sonabrix
{
    namespace
    {
        // Close enough to 1 that the step left is below what anyone hears: from here
        // the gain is exactly 1 again and the output the input.
        constexpr double nearlyOne = 0.99999;
    }

    void OutputLimiter::prepare (double sampleRate) noexcept
    {
        releaseCoefficient = sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (releaseSeconds * sampleRate)) : 1.0;
    }

    void OutputLimiter::process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
    {
        numChannels = juce::jmin (numChannels, buffer.getNumChannels());

        if (numChannels <= 0)
            return;

        const auto numFrames = buffer.getNumSamples();
        auto* const* channels = buffer.getArrayOfWritePointers();

        // While nothing is over the ceiling and the gain is at rest, nothing is touched. A
        // value that is not a number fails the comparison, so it counts as over.
        if (gain == 1.0)
        {
            bool over = false;

            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < numFrames; ++i)
                    over |= ! (std::abs (channels[c][i]) <= ceiling);

            if (! over)
                return;
        }

        for (int i = 0; i < numFrames; ++i)
        {
            float peak = 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                auto& x = channels[c][i];

                // Nothing that is not a number may reach the device.
                if (! std::isfinite (x))
                    x = 0.0f;

                peak = juce::jmax (peak, std::abs (x));
            }

            if (gain < 1.0)
            {
                gain += (1.0 - gain) * releaseCoefficient;

                if (gain > nearlyOne)
                    gain = 1.0;
            }

            if (peak * gain > ceiling)
                gain = ceiling / (double) peak;

            if (gain != 1.0)
            {
                const auto g = (float) gain;

                for (int c = 0; c < numChannels; ++c)
                    channels[c][i] = juce::jlimit (-ceiling, ceiling, channels[c][i] * g);
            }
        }
    }
}
