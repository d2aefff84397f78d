#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace sonabrix::tools
{
    /** A slow crescendo as a player makes it: one held note (the middle of the row's
        range), half a second at CC11 10, then CC11 rising steadily to 127 over
        sweepSeconds, then half a second at 127. Rendered dry (reverb -100) through the
        processor from the given archive at 44,100 Hz, with the drift seeded. Mono
        (channel 0); empty with a message on failure. */
    juce::AudioBuffer<float> renderCrescendo (const juce::File& archive, int row, double sweepSeconds, juce::String& error);

    /** Level and brightness of a rendering in quarter-second windows every 50 ms (long
        enough that a recording's own vibrato averages out), from startSeconds to
        endSeconds (window centres). */
    struct CurvePoint
    {
        double seconds;
        double levelDb;
        double brightnessHz; // power-weighted spectral centroid below 10 kHz
    };

    std::vector<CurvePoint> measureCurve (const juce::AudioBuffer<float>& audio, double sampleRate,
                                          double startSeconds, double endSeconds);

    /** The rate a crescendo is rendered at. */
    constexpr double crescendoRate = 44100.0;

    /** When the sweep begins in a crescendo's rendering. */
    constexpr double crescendoLeadSeconds = 0.5;
}
