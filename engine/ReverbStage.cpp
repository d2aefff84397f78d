// The last stage of every block: the dry mix through the convolution reverb, mixed
// back with the dry signal by the reverb amount. Audio thread.

#include "engine/ClarinetAudioProcessor.h"

void ClarinetAudioProcessor::applyReverb (juce::AudioBuffer<float>& buffer)
{
    const auto numFrames = buffer.getNumSamples();
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());

    if (numChannels == 0)
        return;

    // One pair for the whole block, so wet and dry always come from the same amount.
    const auto gains = reverbGains.load (std::memory_order_relaxed);
    const auto wet = gains.wetGain * wetLevel;
    const auto dry = gains.dryGain;

    // The convolution must never see more frames than it was prepared for (512).
    constexpr int maxPiece = 512;
    juce::dsp::AudioBlock<float> block (buffer);

    for (int start = 0; start < numFrames; start += maxPiece)
    {
        const auto n = juce::jmin (maxPiece, numFrames - start);

        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, start, n);

        auto piece = block.getSubBlock ((size_t) start, (size_t) n).getSubsetChannelBlock (0, (size_t) numChannels);
        reverb->process (juce::dsp::ProcessContextReplacing<float> (piece));

        for (int c = 0; c < numChannels; ++c)
        {
            buffer.applyGain (c, start, n, wet);
            dryBuffer.applyGain (c, 0, n, dry);
            buffer.addFrom (c, start, dryBuffer, c, 0, n);
        }
    }
}

bool ClarinetAudioProcessor::waitUntilReverbReady (int timeoutMilliseconds)
{
    // The convolution installs a freshly loaded response inside process(); feed it
    // silence until it has one, then let its engine crossfade finish and forget it all.
    juce::AudioBuffer<float> silence (2, 512);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    auto pump = [&]
    {
        silence.clear();
        juce::dsp::AudioBlock<float> block (silence);
        reverb->process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    while (reverb->getCurrentIRSize() == 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        pump();
        juce::Thread::sleep (1);
    }

    for (int i = 0; i < 64; ++i)
        pump();

    reverb->reset();
    return true;
}
