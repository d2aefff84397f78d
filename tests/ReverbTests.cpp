// The reverb stage: the mix rule, channel layouts, block sizes and re-preparing.

#include "tests/support/EngineHarness.h"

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

TEST (Reverb, IdleBlocksSkipTheWorkAndStayTheSameToTheBit)
{
    // Phrases with long silences between them (longer than the hall's response), with
    // expression and bend moving in the silence and the drift running: the output with
    // idle blocks skipped must be the full computation's, sample for sample and bit for bit.
    const auto varied = [] (bool legato, int number)
    {
        return fixtures::makeAudio (4, 30000, [=] (int c, int i)
        {
            return fixtures::q24 ((legato ? 0.05 : 0.1) * (c + 1) / 4.0 * std::sin (0.013 * (number + 3) * i + c));
        });
    };

    struct Case { double rate; int blockSize; float amount; bool skips; };
    const Case cases[] {
        { 44100.0, 64, -50.0f, true },
        { 48000.0, 512, 0.0f, true },
        { 44100.0, 1000, 100.0f, true },
        { 96000.0, 37, -100.0f, true },
        { 44100.0, 256, 150.0f, false }, // a negative dry gain: silence would come out as -0
    };

    for (const auto& c : cases)
    {
        const auto at = [&] (double seconds) { return (int) (seconds * c.rate); };
        const std::vector<std::pair<int, juce::MidiMessage>> events {
            { at (0.05), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
            { at (0.35), juce::MidiMessage::noteOff (1, 60) },
            { at (3.2), juce::MidiMessage::controllerEvent (1, 11, 40) },
            { at (3.4), juce::MidiMessage::pitchWheel (1, 10000) },
            { at (4.0), juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90) },
            { at (4.2), juce::MidiMessage::noteOff (1, 67) },
            { at (7.5), juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) },
            { at (7.6), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
            { at (7.7), juce::MidiMessage::noteOff (1, 62) },
            { at (7.9), juce::MidiMessage::noteOff (1, 64) },
        };

        const auto render = [&] (bool skip, juce::int64& idle)
        {
            Engine engine (varied, c.rate, c.blockSize);
            auto& p = *engine.processor;
            p.skipWhenIdle = skip;
            p.applyReverberation (c.amount);
            p.random.setSeed (11);
            p.driftElapsed = 0.0f; // the drift walks on through the silences

            const auto out = engine.renderChannels (at (8.6), events, c.blockSize);
            idle = p.idleFrames.load();
            return out;
        };

        juce::int64 idleFull = 0, idleSkipping = 0;
        const auto full = render (false, idleFull);
        const auto skipping = render (true, idleSkipping);
        const auto what = juce::String (c.rate) + " Hz, " + juce::String (c.blockSize) + "-frame blocks, amount "
                          + juce::String (c.amount);

        EXPECT_EQ (idleFull, 0) << what;
        EXPECT_EQ (idleSkipping > 0, c.skips) << what;

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (full.getReadPointer (ch), skipping.getReadPointer (ch),
                                    sizeof (float) * (size_t) full.getNumSamples()), 0)
                << what << ", channel " << ch;

        // The phrases themselves were heard.
        EXPECT_GT (full.getMagnitude (0, at (7.5), at (0.4)), 1.0e-3f) << what;
    }
}

TEST (Reverb, OfflinePathAgreesWithTheLivePath)
{
    // The renderer's large-partition convolution against the app's zero-latency one: the
    // same phrase through each, the offline one a partition late, differs by less than
    // -100 dB of the phrase's peak at every amount, mono and stereo, at two rates.
    const auto varied = [] (bool legato, int number)
    {
        return fixtures::makeAudio (4, 30000, [=] (int c, int i)
        {
            return fixtures::q24 ((legato ? 0.05 : 0.1) * (c + 1) / 4.0 * std::sin (0.011 * (number + 5) * i + c));
        });
    };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto channels : { 1, 2 })
        {
            Engine live (varied, rate, 512, Engine::ReverbPath::live);
            Engine offline (varied, rate, 512, Engine::ReverbPath::offline);

            for (auto* engine : { &live, &offline })
            {
                auto& p = *engine->processor;
                ASSERT_TRUE (p.setBusesLayout ({ {}, { channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo() } }));
                p.prepareToPlay (rate, 512);
                ASSERT_TRUE (p.waitUntilReverbReady (10000));
            }

            const auto latency = offline.processor->getLatencySamples();
            ASSERT_GT (latency, 0);
            EXPECT_EQ (live.processor->getLatencySamples(), 0);

            const auto at = [&] (double seconds) { return (int) (seconds * rate); };
            const std::vector<std::pair<int, juce::MidiMessage>> events {
                { at (0.01), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                { at (0.3), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },  // legato
                { at (0.32), juce::MidiMessage::noteOff (1, 60) },
                { at (0.5), juce::MidiMessage::controllerEvent (1, 11, 30) },
                { at (0.9), juce::MidiMessage::noteOff (1, 64) },
            };

            for (const auto amount : { -100.0f, -50.0f, 0.0f, 25.0f, 100.0f, 150.0f })
            {
                const auto render = [&] (Engine& engine, int extra)
                {
                    auto& p = *engine.processor;
                    p.applyReverberation (amount);
                    p.resetReverb();
                    engine.holdDynamicsAt (127);

                    return engine.renderChannels (at (3.0) + extra, events, 512, channels);
                };

                const auto expected = render (live, 0);
                const auto got = render (offline, latency);
                const auto peak = expected.getMagnitude (0, expected.getNumSamples());
                ASSERT_GT (peak, 0.01f);

                double worst = 0.0;

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < expected.getNumSamples(); ++i)
                        worst = std::max (worst, std::abs ((double) expected.getSample (c, i) - (double) got.getSample (c, i + latency)));

                EXPECT_LT (worst, peak * 1.0e-5) << rate << " Hz, " << channels << " channel(s), amount " << amount
                                                  << ": " << juce::Decibels::gainToDecibels (worst / peak, -300.0) << " dB";
            }
        }
    }
}
