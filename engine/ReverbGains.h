#pragma once

#include <atomic>

/** The reverb stage's two gains, always stored and read together so the audio thread
    never mixes a new wet gain with an old dry gain. */
struct ReverbGains
{
    float wetGain = 0.5f;
    float dryGain = 1.0f;

    /** The amount rule: below 0 the wet part rises from 0 to 1 with a full dry part;
        from 0 on the wet part stays full and the dry part falls. Not clamped. */
    static ReverbGains forAmount (float amount) noexcept
    {
        const auto v = static_cast<double> (amount);

        if (v < 0.0)
            return { static_cast<float> ((v + 100.0) / 100.0), 1.0f };

        return { 1.0f, static_cast<float> ((100.0 - v) / 100.0) };
    }
};

static_assert (std::atomic<ReverbGains>::is_always_lock_free, "the gain pair must be one lock-free atomic");
