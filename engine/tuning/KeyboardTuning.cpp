/*
 * Works out, for each of the 128 keys, which recorded note sounds and by what ratio it is
 * stretched. setScala() and clearScala() put offsets in cents into atomics and then raise a
 * generation count; update() sees the new count and rebuilds its two tables. The scale's texts
 * stay behind a mutex that update() never takes.
 */
#include "engine/tuning/KeyboardTuning.h"

#include <cmath>
#include <limits>

namespace sonabrix
{
    KeyboardTuning::KeyboardTuning()
    {
        for (int k = 0; k < 128; ++k)
        {
            scalaOffsets[(size_t) k].store (0.0, std::memory_order_relaxed);
            sounding[(size_t) k] = k;
            ratios[(size_t) k] = 1.0;
        }
    }

    juce::String KeyboardTuning::setScala (const juce::String& scaleText, const juce::String& mappingText, const juce::String& name)
    {
        // Scale, mapping and offsets are all worked out before anything is stored, so an error
        // leaves the scale in use as it was.
        const auto scale = parseScala (scaleText);

        if (! scale.ok())
            return "The scale " + name + " cannot be used (" + scale.error + ").";

        auto mapping = standardMapping();

        if (mappingText.isNotEmpty())
        {
            const auto read = parseKeyboardMapping (mappingText);

            if (! read.ok())
                return "The keyboard mapping for " + name + " cannot be used (" + read.error + ").";

            mapping = read.value;
        }

        const auto offsets = keyboardOffsets (scale.value, mapping);

        if (! offsets.ok())
            return "The scale " + name + " cannot be used (" + offsets.error + ").";

        {
            const std::lock_guard<std::mutex> lock (fileLock);
            file = { scaleText, mappingText, name };
            description = scale.value.description.isNotEmpty() ? scale.value.description : name;
        }

        for (int k = 0; k < 128; ++k)
            scalaOffsets[(size_t) k].store (offsets.value[(size_t) k], std::memory_order_relaxed);

        scalaAbsolute.store (mapping.ownReference, std::memory_order_relaxed);
        // Raised last, with release, to pair with the acquire in update(): whoever sees the new
        // count sees the new offsets. A rebuild that caught only some of them is done again, as
        // the count has moved on.
        scalaGeneration.fetch_add (1, std::memory_order_release);
        return {};
    }

    void KeyboardTuning::clearScala()
    {
        {
            const std::lock_guard<std::mutex> lock (fileLock);
            file = {};
            description = {};
        }

        for (auto& offset : scalaOffsets)
            offset.store (0.0, std::memory_order_relaxed);

        scalaAbsolute.store (false, std::memory_order_relaxed);
        scalaGeneration.fetch_add (1, std::memory_order_release);
    }

    KeyboardTuning::ScalaFile KeyboardTuning::scalaFile() const
    {
        const std::lock_guard<std::mutex> lock (fileLock);
        return file;
    }

    juce::String KeyboardTuning::scalaDescription() const
    {
        const std::lock_guard<std::mutex> lock (fileLock);
        return description;
    }

    void KeyboardTuning::update (Temperament temperament, int key, double tuningRatio) noexcept
    {
        const auto generation = scalaGeneration.load (std::memory_order_acquire);

        // The tuning ratio matters only to a Scala scale, so a change of tuning alone rebuilds
        // nothing for the others.
        if (temperament == temperamentSeen && key == keySeen && generation == generationSeen
            && (temperament != Temperament::scala || tuningRatio == tuningSeen))
            return;

        temperamentSeen = temperament;
        keySeen = key;
        tuningSeen = tuningRatio;
        generationSeen = generation;

        if (temperament == Temperament::equal)
        {
            for (int k = 0; k < 128; ++k)
            {
                sounding[(size_t) k] = k;
                ratios[(size_t) k] = 1.0;
            }

            return;
        }

        // A temperament is one pattern of twelve offsets repeated in every octave, while a Scala
        // scale has an offset for each key.
        std::array<double, 12> pitchClassOffsets {};

        if (temperament != Temperament::scala)
            pitchClassOffsets = temperamentOffsets (temperament, key);

        // A mapping's own reference frequency holds whatever the "Tuning" is: the tuning
        // ratio the voices apply to every note is taken back out here.
        const auto absolute = temperament == Temperament::scala && scalaAbsolute.load (std::memory_order_relaxed);
        // A tuning of 442/440 gives about 7.85 cents, taken off every key.
        const auto tuningCents = absolute ? 1200.0 * std::log2 (tuningRatio) : 0.0;

        for (int k = 0; k < 128; ++k)
        {
            const auto cents = temperament == Temperament::scala ? scalaOffsets[(size_t) k].load (std::memory_order_relaxed) - tuningCents
                                                                 : pitchClassOffsets[(size_t) (k % 12)];

            // The nearest note's recording, stretched by what is left (at most half a
            // semitone either way).
            const auto shift = std::isfinite (cents) ? (int) std::lround (cents / 100.0) : std::numeric_limits<int>::min() / 2;
            const auto note = k + shift;

            // An offset that is not finite gives a shift of half the lowest int: far below 0, yet
            // adding k cannot overflow. Such a key, like one pushed outside 0..127, gets -1 for no
            // note.
            if (note < 0 || note >= 128)
            {
                sounding[(size_t) k] = -1;
                ratios[(size_t) k] = 1.0;
                continue;
            }

            sounding[(size_t) k] = note;
            // For key 60 at 170 cents, shift is 2: note 62 sounds, 30 cents lower, a ratio of
            // about 0.983.
            ratios[(size_t) k] = std::pow (2.0, (cents - 100.0 * shift) / 1200.0);
        }
    }
}
