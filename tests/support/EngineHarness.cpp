/*
 * Packs test recordings into an archive, loads a processor from it, then feeds that processor MIDI
 * and collects its audio block by block. The constructor does all the preparation; each render
 * carries on from the state the last one left, so successive calls form one performance.
 */
#include "tests/support/EngineHarness.h"

namespace fixtures
{
    Engine::Engine (const Recording& recording, double sampleRate, int blockSize, ReverbPath reverbPath)
    {
        sonabrix::ArchiveWriter writer;
        addInstrumentEntries (writer, sonabrix::makeInstrumentCatalogue()[0],
                              [&] (bool legato, int number) { return flacOf (recording (legato, number)); });

        const auto archive = temp.file ("Quovintel");
        juce::String error;
        writer.writeTo (archive, testKey, error);

        auto env = environment (archive, testKey, reports);
        env.reverbPath = reverbPath;
        processor = std::make_unique<ClarinetAudioProcessor> (env);
        // From here the timer callback can't change the processor between renders.
        processor->stopTimer();
        processor->setNonRealtime (true); // rendered faster than real time, as a renderer does
        // Set before prepareToPlay, so that code asking the processor for its rate or block size
        // gets the same values.
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize); // loads the clarinet
        processor->waitUntilReverbReady (10000);
        processor->applyReverberation (-100.0f);

        processor->drift = 0.0f;
        processor->driftElapsed = -1.0e9f; // never reaches the update interval
        holdDynamicsAt (127);
    }

    void Engine::holdDynamicsAt (int level)
    {
        processor->expression = level;
        processor->dynamics = (float) level;
    }

    std::vector<float> Engine::render (int numFrames, const std::vector<std::pair<int, juce::MidiMessage>>& events, int blockSize)
    {
        const auto out = renderChannels (numFrames, events, blockSize);
        return { out.getReadPointer (0), out.getReadPointer (0) + numFrames };
    }

    juce::AudioBuffer<float> Engine::renderChannels (int numFrames, const std::vector<std::pair<int, juce::MidiMessage>>& events,
                                                     int blockSize, int numChannels)
    {
        juce::AudioBuffer<float> out (numChannels, numFrames), block (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < numFrames; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, numFrames - start);
            // The last argument keeps the memory already allocated when the final block is
            // shorter: 1000 frames in blocks of 512 make one of 512 and one of 488.
            block.setSize (numChannels, n, false, false, true);
            midi.clear();

            // The whole list is searched for each block, so events need not be sorted. With blocks
            // of 512, frame 600 falls in the second block at offset 88. An event at numFrames or
            // later is never sent.
            for (auto& [frame, message] : events)
                if (frame >= start && frame < start + n)
                    midi.addEvent (message, frame - start);

            processor->processBlock (block, midi);

            for (int c = 0; c < numChannels; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }

        return out;
    }

    juce::AudioBuffer<float> constantLayers (bool legato, int number)
    {
        return makeAudio (4, 30000, [=] (int c, int)
        {
            // The sign tells a transition from a plain recording: number 10 gives -0.2 on all four
            // layers, while plain channel 2 gives 0.3 for every number.
            return legato ? q24 (-(0.1 + number / 100.0)) : q24 (0.1 * (c + 1));
        });
    }
}
