#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace sonabrix
{
    /** A Scala scale (.scl): its degrees in cents above the first, the last being the
        period (usually the octave). */
    struct ScalaScale
    {
        juce::String description;
        std::vector<double> degrees; // degrees 1 .. n; degree 0 (0 cents) is implied
    };

    /** A Scala keyboard mapping (.kbm). An empty mapping maps every key to the next
        degree, as the format says. */
    struct KeyboardMapping
    {
        int firstNote = 0, lastNote = 127;
        int middleNote = 60;       // the key that plays degree 0
        int referenceNote = 69;    // the key tuned to referenceHertz
        double referenceHertz = 440.0;
        bool ownReference = false; // read from a file: its reference frequency holds
        int octaveDegree = 0;      // the degree of the period; 0: the scale's last
        std::vector<int> mapping;  // per key of the pattern: a degree, or -1 for none
    };

    /** A reading's outcome: the error is short and names the line ("line 4: ..."). */
    template <typename Value>
    struct Parsed
    {
        Value value {};
        juce::String error;
        bool ok() const noexcept { return error.isEmpty(); }
    };

    /** The largest file of either kind that is read, and the most degrees or keys. */
    constexpr size_t maxScalaFileBytes = 16 * 1024;
    constexpr int maxScalaNotes = 1024;

    /** Reads a .scl text. Refuses (with the line) a missing count, a count outside
        1..maxScalaNotes, fewer pitches than the count, a pitch that is neither cents
        (a number with a point) nor a positive ratio (a/b or a whole number), a value
        that is not finite or lies outside +-100 octaves, and a period that is not
        above 0 cents. Text after a pitch is a comment. Any thread. */
    Parsed<ScalaScale> parseScala (const juce::String& text);

    /** Reads a .kbm text: map size, first and last note, middle note, reference note,
        reference frequency, octave degree, then one degree (or x) per key of the map.
        Refuses notes outside 0..127, a map larger than maxScalaNotes, a frequency that
        is not positive and finite, and missing entries. */
    Parsed<KeyboardMapping> parseKeyboardMapping (const juce::String& text);

    /** Each MIDI key's distance from equal temperament in cents (A4 at 440 Hz when the
        mapping has its own reference, else at the "Tuning" frequency), or NaN for a key
        the mapping leaves out. Checks that the mapping's degrees lie within the scale;
        a key further than 60 semitones from any note gives NaN too. */
    Parsed<std::array<double, 128>> keyboardOffsets (const ScalaScale& scale, const KeyboardMapping& mapping);

    /** The default mapping: key 60 plays degree 0, A4 (69) at the "Tuning" frequency. */
    KeyboardMapping standardMapping();
}
