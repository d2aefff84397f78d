// The reverb stage: the mix rule, channel layouts, block sizes and re-preparing.

#include "tests/EngineHarness.h"

#include <gtest/gtest.h>

using fixtures::Engine;

namespace
{
    /** A short phrase rendered with the given amount and block size; channel 0. */
    std::vector<float> phrase (float amount, int blockSize = 512, double rate = 44100.0)
    {
        Engine engine (fixtures::constantLayers, rate, blockSize);
        engine.processor->applyReverberation (amount);
        return engine.render (20000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                                       { 6000, juce::MidiMessage::noteOff (1, 60) } }, blockSize);
    }

    double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        double m = 0;

        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            m = std::max (m, std::abs ((double) a[i] - (double) b[i]));

        return m;
    }
}

TEST (Reverb, AmountMixesTenTimesTheWetSignalWithTheDry)
{
    const auto dry = phrase (-100.0f);
    const auto wetOnly = phrase (100.0f);   // 10 x reverb, dry cleared
    const auto even = phrase (0.0f);        // 10 x reverb + dry
    const auto preset = phrase (-50.0f);    // 5 x reverb + dry

    // -100 is the dry voices exactly: the reverberated part is cleared, not scaled.
    EXPECT_EQ (dry[100], (float) ((double) 0.7f * fixtures::q24 (0.4)));
    EXPECT_EQ (dry[19000], 0.0f);

    EXPECT_GT (std::abs (wetOnly[19000]), 1.0e-6f);  // the tail outlives the note
    EXPECT_LT (maxDifference (even, [&] { auto s = dry; for (size_t i = 0; i < s.size(); ++i) s[i] += wetOnly[i]; return s; }()), 1.0e-5);
    EXPECT_LT (maxDifference (preset, [&] { auto s = dry; for (size_t i = 0; i < s.size(); ++i) s[i] += 0.5f * wetOnly[i]; return s; }()), 1.0e-5);
}

TEST (Reverb, LargeDeviceBlocksSoundLikeSmallOnes)
{
    // The convolution never sees more than it was prepared for, and the per-frame
    // stores never more than 4,096 frames.
    const auto small = phrase (-50.0f, 512);

    for (int blockSize : { 1024, 5000 })
        EXPECT_LT (maxDifference (small, phrase (-50.0f, blockSize)), 1.0e-5) << blockSize;
}

TEST (Reverb, MonoOutputUsesChannelZeroOnly)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    ASSERT_TRUE (p.setBusesLayout ({ {}, { juce::AudioChannelSet::mono() } }));
    p.applyReverberation (-50.0f);

    juce::AudioBuffer<float> mono (1, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);

    for (int i = 0; i < 8; ++i)
    {
        p.processBlock (mono, midi);
        midi.clear();
    }

    EXPECT_GT (mono.getMagnitude (0, 0, 512), 0.1f);
    EXPECT_TRUE (std::isfinite (mono.getSample (0, 511)));
}

TEST (Reverb, IsPreparedAgainOnlyWhenTheRateChanges)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    p.applyReverberation (100.0f);
    engine.render (6000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) }, { 100, juce::MidiMessage::noteOff (1, 60) } });

    // Reopening at the same rate keeps the tail ringing: the reverb was left alone.
    p.prepareToPlay (44100.0, 256);
    EXPECT_GT (std::abs (engine.render (1)[0]), 1.0e-6f);

    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.preparedSampleRate, 48000.0f);
    EXPECT_FALSE (p.instrumentLoading.load()); // no second load either
}
