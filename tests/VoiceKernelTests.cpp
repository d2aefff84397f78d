// The voice kernel on its own: a recording, a blend and a voice, no processor.

#include "engine/VoiceKernel.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace sonabrix::kernel;

namespace
{
    constexpr int loopStart = sonabrix::catalogue::loopStartFrame;

    /** Layer c holds the constant 2^c, except where shape gives a frame its own value. */
    juce::AudioBuffer<float> steps (int numFrames, const std::function<float (int, int)>& shape = {})
    {
        return fixtures::makeAudio (4, numFrames, [&] (int c, int i) { return shape ? shape (c, i) : (float) (1 << c); });
    }

    struct Pass
    {
        PassBlend blend;
        juce::AudioBuffer<float> out { 2, 64 };

        Pass (float level, int count = 64)
        {
            std::vector<float> dynamics ((size_t) count, level);
            blend.set (dynamics.data(), count);
            out.clear();
        }

        RecordingView view (const juce::AudioBuffer<float>& recording, double increment = 1.0, bool stereo = true)
        {
            return RecordingView::of (recording, layers, out.getWritePointer (0), stereo ? out.getWritePointer (1) : nullptr, 1.0, increment);
        }

        const void* layers[sonabrix::catalogue::layerCount] {};
    };
}

TEST (VoiceKernel, EachLevelPlaysItsPairOfLayersInTheirWeights)
{
    const auto recording = steps (loopStart + 1000);

    // Layer values 1, 2, 4, 8: the expected mix of each level by hand.
    const struct { float level; double expected; } cases[] {
        { 0.0f,   0.0 },                           // layer 0 at weight 0
        { 10.0f,  0.5 * 1 },                       // the softest at half weight
        { 49.0f,  2.0 },                           // layer 1 alone
        { 68.5f,  0.5 * 2 + 0.5 * 4 },             // halfway from 1 to 2
        { 88.0f,  4.0 },                           // layer 2 alone
        { 127.0f, 8.0 },                           // the loudest alone
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        Pass pass (c.level);
        Voice voice { 60, nullptr, 100.0, sounding, 1.0f, 0.0f };
        renderVoice (voice, pass.view (recording), pass.blend, 64);

        EXPECT_FLOAT_EQ (pass.out.getSample (0, 0), (float) c.expected);
        EXPECT_FLOAT_EQ (pass.out.getSample (1, 63), (float) c.expected);
        EXPECT_EQ (voice.state, sounding);
        EXPECT_DOUBLE_EQ (voice.position, 164.0);
    }
}

TEST (VoiceKernel, TheLoopJoinsItsEndToItsStartAndAShortRecordingRunsOut)
{
    // Layer 1 (alone at level 49) counts its frames; the loop is 8 frames long.
    const auto looped = steps (loopStart + 8, [] (int, int i) { return (float) i; });
    Pass pass (49.0f);
    Voice voice { 60, nullptr, (double) (loopStart + 6), sounding, 1.0f, 0.0f };
    renderVoice (voice, pass.view (looped, 0.5), pass.blend, 6);

    // Frames 6, 6.5, 7, then 7.5 interpolates toward the loop's start, and on from there.
    const float expected[] { loopStart + 6.0f, loopStart + 6.5f, loopStart + 7.0f,
                             0.5f * (loopStart + 7.0f) + 0.5f * loopStart, (float) loopStart, loopStart + 0.5f };

    for (int frame = 0; frame < 6; ++frame)
        EXPECT_FLOAT_EQ (pass.out.getSample (0, frame), expected[frame]) << frame;

    EXPECT_DOUBLE_EQ (voice.position, loopStart + 1.0);

    // Without room for the loop the recording plays once and the voice ends, the rest silent.
    const auto once = steps (10);
    Pass second (49.0f);
    Voice shortVoice { 60, nullptr, 8.0, sounding, 1.0f, 0.0f };
    renderVoice (shortVoice, second.view (once), second.blend, 8);
    EXPECT_EQ (shortVoice.state, idle);
    EXPECT_FLOAT_EQ (second.out.getSample (0, 1), 2.0f);
    EXPECT_EQ (second.out.getSample (0, 2), 0.0f);
}

TEST (VoiceKernel, FadesMoveTheGainPerFrameAndEndInTheirState)
{
    const auto recording = steps (loopStart + 1000);

    // Falling by a quarter per frame: 1, 0.75, 0.5, 0.25, then idle and silent.
    Pass falling (49.0f);
    Voice fadingVoice { 60, nullptr, 0.0, fadingOut, 1.0f, -0.25f };
    renderVoice (fadingVoice, falling.view (recording, 1.0, false), falling.blend, 8);
    const float expectedFall[] { 2.0f, 1.5f, 1.0f, 0.5f, 0.0f, 0.0f };

    for (int frame = 0; frame < 6; ++frame)
        EXPECT_FLOAT_EQ (falling.out.getSample (0, frame), expectedFall[frame]) << frame;

    EXPECT_EQ (fadingVoice.state, idle);
    EXPECT_EQ (falling.out.getMagnitude (1, 0, 64), 0.0f); // a mono view leaves the right channel alone

    // Rising from 0 by a half per frame: 0, 0.5, then full, and the voice sounds on.
    Pass rising (49.0f);
    Voice risingVoice { 60, nullptr, 0.0, fadingIn, 0.0f, 0.5f };
    renderVoice (risingVoice, rising.view (recording), rising.blend, 4);
    const float expectedRise[] { 0.0f, 1.0f, 2.0f, 2.0f };

    for (int frame = 0; frame < 4; ++frame)
        EXPECT_FLOAT_EQ (rising.out.getSample (0, frame), expectedRise[frame]) << frame;

    EXPECT_EQ (risingVoice.state, sounding);

    // An idle voice or an empty recording adds nothing.
    const juce::AudioBuffer<float> empty;
    Pass none (49.0f);
    Voice idleVoice { 60, nullptr, 0.0, idle, 1.0f, 0.0f };
    Voice emptyVoice { 60, nullptr, 0.0, sounding, 1.0f, 0.0f };
    renderVoice (idleVoice, none.view (recording), none.blend, 64);
    renderVoice (emptyVoice, none.view (empty), none.blend, 64);
    EXPECT_EQ (none.out.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (emptyVoice.state, idle);
}

TEST (VoiceKernel, SixteenBitLayersPlayTheSameBitsAsTheirFloatsAndMissingFramesPlaySilent)
{
    // The same recording as 16-bit integers and as the floats JUCE makes of them
    // (s / 32768): every output bit the same, through a fade, a loop and odd speeds.
    constexpr int length = loopStart + 700;
    std::vector<juce::int16> samples ((size_t) length * 4);
    juce::AudioBuffer<float> floats (4, length);
    juce::Random random (7);

    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto s = (juce::int16) (random.nextInt (65536) - 32768);
            samples[(size_t) c * length + (size_t) i] = s;
            floats.setSample (c, i, (float) s * (1.0f / 32768.0f));
        }

    const void* compactLayers[4];

    for (int c = 0; c < 4; ++c)
        compactLayers[c] = samples.data() + (size_t) c * length;

    for (const double increment : { 1.0, 0.7317, 1.0594630943592953 })
    {
        for (const float level : { 5.0f, 60.0f, 127.0f })
        {
            Pass a (level), b (level);
            Voice x { 60, nullptr, (double) loopStart + 600.0, fadingOut, 1.0f, -0.01f };
            Voice y = x;
            renderVoice (x, a.view (floats, increment), a.blend, 64);
            const RecordingView compact { compactLayers, 4, true, length, length, b.out.getWritePointer (0), b.out.getWritePointer (1), 1.0, increment };
            EXPECT_EQ (renderVoice (y, compact, b.blend, 64), 0);

            EXPECT_EQ (0, std::memcmp (a.out.getReadPointer (0), b.out.getReadPointer (0), sizeof (float) * 64)) << increment << " " << level;
            EXPECT_EQ (x.position, y.position);
        }
    }

    // Only the first 100 frames in memory: the voice moves on, silent and counted
    // beyond them, and plays again once they come.
    Pass pass (127.0f);
    Voice voice { 60, nullptr, 90.0, sounding, 1.0f, 0.0f };
    RecordingView partial { compactLayers, 4, true, length, 100, pass.out.getWritePointer (0), nullptr, 1.0, 1.0 };
    EXPECT_EQ (renderVoice (voice, partial, pass.blend, 64), 64 - 9);
    EXPECT_NE (pass.out.getSample (0, 8), 0.0f);
    EXPECT_EQ (pass.out.getMagnitude (0, 9, 55), 0.0f);
    EXPECT_EQ (voice.position, 154.0);
    EXPECT_EQ (voice.state, sounding);

    partial.available = length;
    std::fill (partial.left, partial.left + 64, 0.0f);
    EXPECT_EQ (renderVoice (voice, partial, pass.blend, 64), 0);
    EXPECT_GT (*std::max_element (partial.left, partial.left + 64), 0.0f);
}
