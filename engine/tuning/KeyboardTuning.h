#pragma once

#include "engine/tuning/ScalaTuning.h"
#include "engine/tuning/Temperament.h"

#include <array>
#include <atomic>
#include <mutex>

namespace sonabrix
{
    /** What each key plays under the chosen temperament: the note whose recording it
        sounds and the ratio that takes that recording to the key's pitch.

        The message thread gives it a Scala scale (setScala); the audio thread asks for
        the tables with the temperament, key and tuning of its block (update), and reads
        them (soundingNote, ratio). At equal temperament every key plays its own note at
        a ratio of exactly 1, so nothing it plays changes by a bit. */
    class KeyboardTuning
    {
    public:
        KeyboardTuning();

        //==============================================================================
        /** Message thread (or any but the audio thread). Takes a scale and its optional
            mapping (empty: the standard one, A4 at the "Tuning" frequency), as texts of
            .scl and .kbm files. On an error nothing changes and the error says why. */
        juce::String setScala (const juce::String& scaleText, const juce::String& mappingText, const juce::String& name);

        /** Forgets the Scala scale: its keys play as in equal temperament. */
        void clearScala();

        struct ScalaFile
        {
            juce::String scale, mapping, name;
        };

        /** The scale's texts and its name as given, empty when none. */
        ScalaFile scalaFile() const;

        /** The scale's description line, or its name; empty when none is loaded. */
        juce::String scalaDescription() const;

        //==============================================================================
        /** Audio thread: the tables for this block's temperament, key and tuning (the
            ratio of "Tuning" to 440 Hz). Rebuilt only when one of them or the Scala scale
            has changed; allocates nothing, takes no lock. */
        void update (Temperament temperament, int key, double tuningRatio) noexcept;

        /** The note whose recording key k plays, or -1: a key the temperament leaves
            silent (a Scala mapping's x, or beyond MIDI's range). Audio thread. */
        int soundingNote (int key) const noexcept { return (unsigned) key < 128u ? sounding[(size_t) key] : -1; }

        /** The ratio from that note's equal-tempered pitch to the key's. Audio thread. */
        double ratio (int key) const noexcept { return (unsigned) key < 128u ? ratios[(size_t) key] : 1.0; }

    private:
        // Shared: the Scala scale's offsets in cents (NaN: silent), whether they hold an
        // absolute reference (a mapping's own frequency), and a count raised with each.
        std::array<std::atomic<double>, 128> scalaOffsets;
        std::atomic<bool> scalaAbsolute { false };
        std::atomic<juce::uint32> scalaGeneration { 0 };

        mutable std::mutex fileLock; // the texts; never taken on the audio thread
        ScalaFile file;
        juce::String description;

        // The audio thread's.
        std::array<int, 128> sounding {};
        std::array<double, 128> ratios {};
        Temperament temperamentSeen = Temperament::equal;
        int keySeen = 0;
        double tuningSeen = 1.0;
        juce::uint32 generationSeen = 0;
    };
}
