// A take written out: as a Standard MIDI File, and as audio rendered offline through
// the engine from the take's events and starting state.
#pragma once

#include "engine/takes/Recorder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <optional>

namespace sonabrix::takes
{
    /** The seed of the engine's random stream (its slow drift) in every take rendered:
        a render of a take's MIDI file with its state and this seed is the same audio. */
    constexpr juce::int64 renderSeed = 1;

    /** Frames rendered after a take's last event, for the last release and the room. */
    constexpr double tailSeconds = 2.2;

    /** Blocks of a take's render (the engine's drift moves once a block). */
    constexpr int renderBlockSize = 512;

    enum class AudioFormat { flac, wav };

    struct AudioSettings
    {
        AudioFormat format = AudioFormat::flac;
        int bitsPerSample = 24;          // 16 or 24; 32 (WAV only) writes the engine's floats
    };

    /** The take's events as a Standard MIDI File (format 1, one track): times in ticks
        that are whole frames at the take's rate, the controllers set before its first
        note at its start, and each change of instrument as a program change on
        channel 1. The take's starting state (data.startState) rides along as a
        sequencer-specific event, so the renderer plays the file as the take began. */
    juce::MidiFile toMidiFile (const TakeData& data);

    /** The processor's state at the take's start (its state when recording began, with
        every parameter at the take's first note). Builds an offline processor: message
        thread or a worker, never the audio thread. */
    juce::MemoryBlock startStateOf (const TakeData& data, const juce::File& archive, const juce::String& key);

    /** Renders the take through an offline processor (the archive and key as the app's),
        from data.startState (worked out here when empty), into an audio file, calling progress (0..1) now and then; cancelled when cancel
        becomes true. Written whole or not at all: a temporary file in the same folder,
        renamed at the end. A worker thread. */
    juce::Result renderToFile (const TakeData& data, const juce::File& archive, const juce::String& key,
                               const AudioSettings& settings, const juce::File& destination,
                               const std::function<void (double)>& progress, const std::atomic<bool>& cancel);

    /** The take rendered as renderToFile renders it, into memory (for listening). */
    juce::Result renderToBuffer (const TakeData& data, const juce::File& archive, const juce::String& key,
                                 juce::AudioBuffer<float>& audio, const std::function<void (double)>& progress,
                                 const std::atomic<bool>& cancel);

    /** Writes the MIDI file whole or not at all. */
    juce::Result writeMidiFile (const TakeData& data, const juce::File& destination);

    /** "2026-12-18 21.04.37 Clarinet" : a name for a take's files (no extension). */
    juce::String fileNameFor (const Take& take, const juce::String& instrumentName);

    /** What a MIDI file written here carries besides its events: the take's starting
        state and the seed it was rendered with. */
    struct CarriedTake
    {
        juce::MemoryBlock state;
        juce::int64 seed = renderSeed;
    };

    std::optional<CarriedTake> takeCarriedBy (const juce::MidiFile& file);

    /** Writes through a temporary file beside destination and renames it; the write
        function gets the stream. On any failure nothing is left behind. */
    juce::Result writeWhole (const juce::File& destination, const std::function<juce::Result (juce::OutputStream&)>& write);
}
