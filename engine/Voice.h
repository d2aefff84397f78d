#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sonabrix { class StoredRecording; }

/** States of a voice. Stored as plain ints in the voice record. */
enum VoiceState : juce::int32
{
    idle = 0,
    sounding = 1,
    fadingOut = 2,
    fadingIn = 3
};

/** One playing recording. Owned by the processor's fixed pool and touched only by
    the audio thread. A voice keeps the instrument it started on: its recording, its
    gain and its pitch stay when another instrument is chosen. */
struct Voice
{
    juce::int32 note = 60;
    const sonabrix::StoredRecording* sample = nullptr; // the store's; used while not idle
    double position = 0.0;                      // read position in recording frames
    juce::int32 state = idle;
    float gain = 0.0f;                          // envelope, used while fading
    float gainStep = 0.0f;                      // per output frame
    float instrumentGain = 1.0f;                // its instrument's level
    bool semitoneHigher = false;                // plays its entry a semitone up
    juce::int32 channel = 1;                    // its note-on's MIDI channel (1 to 16): an MPE note's own bend
};
