#pragma once

#include "tests/support/Fixtures.h"

namespace fixtures
{
    /** A clarinet made of fixture recordings, loaded and ready to render, with the drift
        held still and the reverb out of the way (-100 passes the dry mix exactly).
        Rendering offline (isNonRealtime()): blocks come faster than real time, so the
        reverb waits for its workers. */
    struct Engine
    {
        using Recording = std::function<juce::AudioBuffer<float> (bool legato, int number)>;

        using ReverbPath = ClarinetAudioProcessor::Environment::ReverbPath;

        explicit Engine (const Recording& recording, double sampleRate = 44100.0, int blockSize = 512,
                         ReverbPath reverbPath = ReverbPath::live);

        /** Renders blocks of blockSize frames (the last one shorter), handing each event
            to the block that holds its frame; returns channel 0. */
        std::vector<float> render (int numFrames, const std::vector<std::pair<int, juce::MidiMessage>>& events = {},
                                   int blockSize = 512);

        /** As render, keeping every channel of blocks numChannels wide. */
        juce::AudioBuffer<float> renderChannels (int numFrames, const std::vector<std::pair<int, juce::MidiMessage>>& events,
                                                 int blockSize, int numChannels = 2);

        /** Sets expression and the smoothed dynamics to level, so no ramp is running. */
        void holdDynamicsAt (int level);

        TempFolder temp;
        Reports reports;
        std::unique_ptr<ClarinetAudioProcessor> processor;
    };

    /** Plain recordings with constant layers 0.1, 0.2, 0.3, 0.4; transition recordings
        with -(0.1 + N/100) on every layer, N the entry number. */
    juce::AudioBuffer<float> constantLayers (bool legato, int number);
}
