// Scala scales and keyboard mappings from arbitrary bytes: the scale's text, then (after
// the first zero byte, when there is one) its mapping's. Nothing may crash or hang; a
// refused pair changes nothing, and an accepted one gives each key a finite ratio within
// half a semitone of its sounding note, or leaves the key silent.

#include "engine/tuning/KeyboardTuning.h"
#include "tests/fuzz/FuzzTarget.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerInitialize (int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto* zero = static_cast<const std::uint8_t*> (std::memchr (data, 0, size));
    const auto scaleSize = zero != nullptr ? (size_t) (zero - data) : size;
    const auto scale = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) scaleSize);
    const auto mapping = zero != nullptr ? juce::String::fromUTF8 (reinterpret_cast<const char*> (zero + 1), (int) (size - scaleSize - 1))
                                         : juce::String();

    sonabrix::KeyboardTuning tuning;
    const auto error = tuning.setScala (scale, mapping, "fuzzed.scl");
    fuzz::require (error.isEmpty() == (tuning.scalaFile().name == "fuzzed.scl"), "a refused scale changed nothing");
    fuzz::require (error.length() < 400, "an error stays short");

    for (const auto hertz : { 440.0, 415.0 })
    {
        tuning.update (sonabrix::Temperament::scala, 0, hertz / 440.0);

        for (int key = 0; key < 128; ++key)
        {
            const auto note = tuning.soundingNote (key);
            const auto ratio = tuning.ratio (key);
            fuzz::require (note >= -1 && note < 128, "a sounding note is a MIDI note or none");
            fuzz::require (std::isfinite (ratio) && std::abs (1200.0 * std::log2 (ratio)) <= 50.0 + 1.0e-6,
                           "a key's ratio stays within half a semitone");
        }
    }

    return 0;
}
