#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace sonabrix
{
    /** How the twelve notes of the octave are tuned. Equal is twelve equal semitones;
        the historical ones come from their cycles of fifths (or, for just intonation,
        whole-number ratios) over a tonic, the "Temperament key"; a Scala file brings
        its own scale and keyboard mapping. */
    enum class Temperament
    {
        equal,
        quarterCommaMeantone,
        werckmeisterIII,
        kirnbergerIII,
        vallotti,
        just,
        scala
    };

    constexpr int numTemperaments = 7;

    /** Names as hosts and the settings panel show them, in enum order. */
    juce::StringArray temperamentNames();

    /** The words saved state writes for them, in enum order. */
    const char* temperamentWord (Temperament temperament) noexcept;

    /** Note names for the temperament's key, C to B. */
    juce::StringArray temperamentKeyNames();

    /** The twelve notes of a historical temperament over its tonic: cents above the
        tonic, pitch class 0 (the tonic) to 11. Equal (and Scala, which has no fixed
        pattern) give 0, 100, 200 ... 1100. */
    std::array<double, 12> temperamentPattern (Temperament temperament) noexcept;

    /** Each pitch class's distance from equal temperament in cents (C = 0 to B = 11)
        with the tonic on `key`, A kept where equal temperament has it, so A4 sounds at
        the "Tuning" frequency in every temperament. Any thread; no allocation. */
    std::array<double, 12> temperamentOffsets (Temperament temperament, int key) noexcept;
}
