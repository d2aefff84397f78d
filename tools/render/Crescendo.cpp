#include "tools/render/Crescendo.h"

#include "engine/ClarinetAudioProcessor.h"
#include "tools/soundset/SoundAnalysis.h"

namespace sonabrix::tools
{
    juce::AudioBuffer<float> renderCrescendo (const juce::File& archive, int row, double sweepSeconds, juce::String& error)
    {
        constexpr double rate = crescendoRate;
        constexpr int blockSize = 512;

        auto environment = ClarinetAudioProcessor::Environment::offline (archive);
        ClarinetAudioProcessor processor (environment);
        processor.stopTimer();
        processor.setNonRealtime (true); // as fast as the machine goes
        processor.random.setSeed (1);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.loadInstrument (row);

        if (! processor.instrumentReady())
        {
            error = "cannot load instrument " + juce::String (row) + " from " + archive.getFullPathName();
            return {};
        }

        processor.applyReverberation (-100.0f); // the instrument alone
        processor.prepareToPlay (rate, blockSize);

        if (! processor.waitUntilReverbReady (10000))
        {
            error = "the reverb did not get ready";
            return {};
        }

        const auto note = (processor.lowestNote.load() + processor.highestNote.load()) / 2;
        const auto numFrames = (int) ((2.0 * crescendoLeadSeconds + sweepSeconds) * rate);
        juce::AudioBuffer<float> out (1, numFrames), block (2, blockSize);
        juce::MidiBuffer midi;
        int lastValue = -1;

        for (int start = 0; start < numFrames; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, numFrames - start);
            block.setSize (2, n, false, false, true);
            midi.clear();

            const auto seconds = start / rate;
            const auto progress = juce::jlimit (0.0, 1.0, (seconds - crescendoLeadSeconds) / sweepSeconds);
            const auto value = (int) std::lround (10.0 + 117.0 * progress);

            if (value != lastValue)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, value), 0);

            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            lastValue = value;
            processor.processBlock (block, midi);
            out.copyFrom (0, start, block, 0, 0, n);
        }

        return out;
    }

    std::vector<CurvePoint> measureCurve (const juce::AudioBuffer<float>& audio, double sampleRate,
                                          double startSeconds, double endSeconds)
    {
        const auto window = (int) (0.25 * sampleRate);
        const auto hop = (int) (0.05 * sampleRate);
        std::vector<CurvePoint> curve;

        for (auto centre = (int) (startSeconds * sampleRate); centre <= (int) (endSeconds * sampleRate); centre += hop)
        {
            const auto first = centre - window / 2;

            if (first < 0 || first + window > audio.getNumSamples())
                continue;

            const auto* x = audio.getReadPointer (0, first);
            curve.push_back ({ centre / sampleRate,
                               analysis::toDb (analysis::rms (x, (size_t) window)),
                               analysis::brightnessHz (x, (size_t) window, sampleRate) });
        }

        return curve;
    }
}
