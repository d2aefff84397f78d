#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** States of a voice. Stored as plain ints in the voice record. */
enum VoiceState : juce::int32
{
    idle = 0,
    sounding = 1,
    fadingOut = 2,
    fadingIn = 3
};

/** One playing recording. Owned by the processor's fixed pool and touched only by
    the audio thread (and by the loader while the audio thread is kept out). */
struct Voice
{
    juce::int32 note = 60;
    juce::AudioBuffer<float>* sample = nullptr; // not owned
    double position = 0.0;                      // read position in recording frames
    juce::int32 state = idle;
    float gain = 0.0f;                          // envelope, used while fading
    float gainStep = 0.0f;                      // per output frame
};
