// The last stage of every block: the dry mix through the convolution reverb, mixed
// back with the dry signal by the reverb amount. Audio thread.
//
// Idle: once the convolution's input has been silent for longer than its impulse
// response plus its partitions, every buffer inside it holds zeros and its output is
// exactly zero, so a silent block is left as it is. What still differs from feeding it
// is where its partitions begin: the skipped frames are owed to it, and before the next
// sound an offline render feeds it that many zeros (modulo its longest partition), which
// puts it exactly where the full computation would be. A device's blocks start where
// they are: the partitions' phase changes how the sums are rounded, never what they sum,
// and the workers are never handed a backlog at the moment the sound resumes.

#include "engine/ClarinetAudioProcessor.h"
#include "engine/Silence.h"

#include <utility>

namespace
{
    // Silence beyond the impulse response after which nothing of the past is left in
    // the convolution: a longest partition gathered, worked out and read out over two
    // more, the head, and a spare partition.
    constexpr int settleFrames = 5 * sonabrix::LiveReverb::longestPartition + sonabrix::LiveReverb::headFrames;

    void convolve (sonabrix::LiveReverb& reverb, juce::AudioBuffer<float>& buffer, int start, int numFrames,
                   int numChannels, bool sync) noexcept
    {
        float* channels[2] {};

        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, start);

        reverb.process (channels, numChannels, numFrames, sync);
    }
}

void ClarinetAudioProcessor::applyReverb (juce::AudioBuffer<float>& buffer)
{
    const auto numFrames = buffer.getNumSamples();
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());

    // All Sound Off's cut lands on its event's frame.
    const auto cutFrame = juce::jmin (std::exchange (tailCutFrame, -1), numFrames - 1);
    const auto cutFadeFrames = juce::roundToInt (tailCutSeconds * getSampleRate());

    if (numChannels == 0)
        return;

    // Wet and dry always come from the same amount: one pair for the whole block, or a
    // straight glide from one pair to the next while the amount moves.
    const auto gains = nextGains (numFrames);
    const auto wet = gains.end.wetGain * wetLevel;
    const auto dry = gains.end.dryGain;
    const bool gliding = gains.start.wetGain != gains.end.wetGain || gains.start.dryGain != gains.end.dryGain;
    const auto wetAt = [&] (int frame) { return wetLevel * juce::jmap ((float) frame / (float) numFrames, gains.start.wetGain, gains.end.wetGain); };
    const auto dryAt = [&] (int frame) { return juce::jmap ((float) frame / (float) numFrames, gains.start.dryGain, gains.end.dryGain); };

    if (offlineReverb != nullptr)
    {
        if (cutFrame < 0)
        {
            offlineReverb->process (buffer, wet, dry);
            return;
        }

        // Both parts refer to the block's own channel pointers: nothing is allocated.
        juce::AudioBuffer<float> before (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, cutFrame);
        juce::AudioBuffer<float> after (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), cutFrame, numFrames - cutFrame);
        offlineReverb->process (before, wet, dry);
        offlineReverb->silenceTail (cutFadeFrames);
        offlineReverb->process (after, wet, dry);
        return;
    }

    // A cut is carried out whether or not the room is idle, so that skipping its silence
    // stays the same to the bit as computing it.
    if (cutFrame >= 0)
        reverbSilentFrames = 0;

    if (reverb == nullptr || reverbIsIdle (buffer, numChannels, dry))
        return;

    catchUpReverb (numChannels);

    for (int start = 0, n = 0; start < numFrames; start += n)
    {
        n = juce::jmin (reverbPieceFrames, numFrames - start);

        if (start < cutFrame)
            n = juce::jmin (n, cutFrame - start);
        else if (start == cutFrame)
            reverb->silenceTail (cutFadeFrames);

        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, start, n);

        convolve (*reverb, buffer, start, n, numChannels, isNonRealtime());

        for (int c = 0; c < numChannels; ++c)
        {
            if (gliding)
            {
                buffer.applyGainRamp (c, start, n, wetAt (start), wetAt (start + n));
                dryBuffer.applyGainRamp (c, 0, n, dryAt (start), dryAt (start + n));
            }
            else
            {
                buffer.applyGain (c, start, n, wet);
                dryBuffer.applyGain (c, 0, n, dry);
            }

            buffer.addFrom (c, start, dryBuffer, c, 0, n);
        }
    }
}

ClarinetAudioProcessor::GainSpan ClarinetAudioProcessor::nextGains (int numFrames) noexcept
{
    const auto target = reverbGains.load (std::memory_order_relaxed);
    const auto jumps = reverbGainJumps.load (std::memory_order_relaxed);

    // An amount set outside playback (a restored state, a render's setting) and the first
    // block after preparing take the gains at once, so renders start exactly where asked.
    if (jumps != reverbGainJumpsSeen || ! reverbGainsSettled)
    {
        reverbGainJumpsSeen = jumps;
        reverbGainsSettled = true;
        appliedGains = target;
        return { target, target };
    }

    // Otherwise each gain moves by at most a whole unit per glide time: automation and a
    // turned knob make no zipper noise.
    const auto maxChange = (float) ((double) numFrames / (reverbGlideSeconds * getSampleRate()));
    const auto toward = [maxChange] (float from, float to) { return from + juce::jlimit (-maxChange, maxChange, to - from); };

    const auto start = appliedGains;
    appliedGains = { toward (start.wetGain, target.wetGain), toward (start.dryGain, target.dryGain) };
    return { start, appliedGains };
}

bool ClarinetAudioProcessor::reverbIsIdle (const juce::AudioBuffer<float>& buffer, int numChannels, float dryGain) noexcept
{
    if (! skipWhenIdle)
        return false;

    const auto numFrames = buffer.getNumSamples();

    // A new response (another convolution put in place): silence counts from its arrival.
    const auto irSize = reverb->getLength();

    if (irSize != reverbIRSizeSeen)
    {
        reverbIRSizeSeen = irSize;
        reverbSilentFrames = 0;
    }

    bool silent = true;

    for (int c = 0; c < numChannels && silent; ++c)
        silent = sonabrix::holdsPositiveZeros (buffer.getReadPointer (c), numFrames);

    // +0 times a negative dry gain is -0, which the full mix could keep.
    const auto quiet = silent && irSize > 0 && ! std::signbit (dryGain)
                       && reverbSilentFrames >= (juce::int64) irSize + settleFrames;

    if (quiet)
    {
        reverbFramesOwed = (reverbFramesOwed + numFrames) % sonabrix::LiveReverb::longestPartition;
        idleFrames.store (idleFrames.load (std::memory_order_relaxed) + numFrames, std::memory_order_relaxed);
        return true;
    }

    reverbSilentFrames = silent ? juce::jmin (reverbSilentFrames + numFrames, (juce::int64) 1 << 40) : 0;
    return false;
}

void ClarinetAudioProcessor::catchUpReverb (int numChannels)
{
    if (reverbFramesOwed == 0)
        return;

    // Only where the workers may be waited for; a device's blocks go on from here.
    if (! isNonRealtime())
    {
        reverbFramesOwed = 0;
        return;
    }

    // dryBuffer serves as scratch: cleared before every piece, so the convolution is fed
    // exactly the +0.0 it would have been fed (its output may carry -0.0).
    while (reverbFramesOwed > 0)
    {
        const auto n = juce::jmin (reverbPieceFrames, reverbFramesOwed);

        for (int c = 0; c < numChannels; ++c)
            dryBuffer.clear (c, 0, n);

        convolve (*reverb, dryBuffer, 0, n, numChannels, true);
        reverbFramesOwed -= n;
    }
}

void ClarinetAudioProcessor::resetReverb() noexcept
{
    if (reverb != nullptr)
        reverb->reset();

    if (offlineReverb != nullptr)
        offlineReverb->reset();

    reverbSilentFrames = 0;
    reverbFramesOwed = 0;
    reverbGainsSettled = false;
    tailCutFrame = -1;
}

bool ClarinetAudioProcessor::waitUntilReverbReady (int)
{
    // Both paths build their convolution on the spot (construction, prepareToPlay).
    if (reverb == nullptr && offlineReverb == nullptr)
        return false;

    resetReverb();
    return true;
}
