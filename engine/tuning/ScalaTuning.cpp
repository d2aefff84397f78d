// Scala's scale and keyboard-mapping files, read defensively: a bounded text, bounded
// counts, every number checked, and an error that names its line.

#include "engine/tuning/ScalaTuning.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace sonabrix
{
    namespace
    {
        // The limit is inclusive and applies to single pitches as they are read; the offsets
        // worked out for the keys have a tighter one, 6000 cents.
        constexpr double largestCents = 120000.0; // 100 octaves either way

        /** The lines that carry data: comments (from '!') skipped, each with its line
            number. A text that is too large is refused before it is split. */
        struct Lines
        {
            // Each pair is a line's number, counted from 1 over comments and blank lines too, and
            // its text without the line ending.
            std::vector<std::pair<int, std::string>> items;
            size_t next = 0;

            // When the data has run out, line and number keep what the previous call gave them, so
            // a message built after that carries the number of the last line read.
            bool take (std::string& line, int& number)
            {
                if (next >= items.size())
                    return false;

                number = items[next].first;
                line = items[next++].second;
                return true;
            }
        };

        // A line is a comment only if '!' is its very first character; after a space it counts as
        // data. Blank lines are dropped, except a first one when keepFirstBlank is set.
        Lines dataLines (const std::string& utf8, bool keepFirstBlank)
        {
            Lines lines;
            size_t start = 0;
            int number = 0;

            // With <= an empty text, or the empty piece after a final newline, still passes
            // through once as a line; the break below then ends the loop.
            while (start <= utf8.size())
            {
                auto end = utf8.find ('\n', start);

                if (end == std::string::npos)
                    end = utf8.size();

                auto line = utf8.substr (start, end - start);
                ++number;

                // Windows line endings leave a '\r' behind. Left in place, it would make a blank
                // line look like data and cling to the last word of a line.
                if (! line.empty() && line.back() == '\r')
                    line.pop_back();

                // The first data line of a scale is its description, which may be empty.
                if (! (line.size() > 0 && line[0] == '!') && (keepFirstBlank && lines.items.empty() ? true : line.find_first_not_of (" \t") != std::string::npos))
                    lines.items.emplace_back (number, line);

                if (end == utf8.size())
                    break;

                start = end + 1;
            }

            return lines;
        }

        // Only spaces and tabs separate words: "  5/4 major third" gives "5/4". A blank line gives
        // an empty word, which both number readers refuse.
        std::string firstWord (const std::string& line)
        {
            const auto from = line.find_first_not_of (" \t");

            if (from == std::string::npos)
                return {};

            const auto to = line.find_first_of (" \t", from);
            return line.substr (from, to == std::string::npos ? std::string::npos : to - from);
        }

        // Eighteen characters always fit a long long, so no value can overflow. The whole word
        // must be used up, so "12a" fails, though value may already hold 12 by then. A minus sign
        // passes, which is why the callers check the range.
        bool readWhole (const std::string& word, long long& value)
        {
            if (word.empty() || word.size() > 18)
                return false;

            const auto* end = word.data() + word.size();
            const auto [stop, error] = std::from_chars (word.data(), end, value);
            return error == std::errc() && stop == end;
        }

        // from_chars ignores the locale, so the decimal separator is a point on every system. It
        // also accepts words such as "inf" and "nan"; the isfinite test turns those away.
        bool readDecimal (const std::string& word, double& value)
        {
            if (word.empty() || word.size() > 40)
                return false;

            auto text = word;

            // from_chars takes no leading plus, so "+7.5" is read as "7.5". A lone "+" becomes an
            // empty text and fails.
            if (text.front() == '+')
                text.erase (0, 1);

            const auto* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars (text.data(), end, value);
            return error == std::errc() && stop == end && std::isfinite (value);
        }

        /** One pitch of a scale in cents: "701.955", "3/2" or "2". */
        bool readPitch (const std::string& word, double& cents)
        {
            // The point alone decides between cents and ratio: "2.0" is 2 cents, while "2" is the
            // ratio 2/1, or 1200 cents. Negative cents are allowed.
            if (word.find ('.') != std::string::npos)
                return readDecimal (word, cents) && std::abs (cents) <= largestCents;

            // Without a slash, substr (0, npos) is the whole word and the denominator stays 1.
            // With two, as in "3/2/1", the second lands in the denominator's text, which readWhole
            // refuses.
            const auto slash = word.find ('/');
            long long numerator = 0, denominator = 1;

            if (! readWhole (word.substr (0, slash), numerator)
                || (slash != std::string::npos && ! readWhole (word.substr (slash + 1), denominator))
                || numerator <= 0 || denominator <= 0)
                return false;

            // An octave is a doubling, hence log2: 3/2 gives 1200 * log2 (1.5), about 701.955
            // cents.
            cents = 1200.0 * std::log2 ((double) numerator / (double) denominator);
            return std::isfinite (cents) && std::abs (cents) <= largestCents;
        }

        juce::String at (int line, const juce::String& what) { return "line " + juce::String (line) + ": " + what; }

        /** The text's bytes, or an error: too large, or not UTF-8 (a string of bytes that
            are not is read no further, as JUCE's own text functions would overrun it). */
        bool readableBytes (const juce::String& text, std::string& bytes, juce::String& error)
        {
            bytes = text.toStdString(); // the bytes as stored, up to the terminating zero

            // Checking the size first keeps the cast to int in the next test within range. A text
            // of exactly 16384 bytes is still accepted.
            if (bytes.size() > maxScalaFileBytes)
                error = "the file is larger than " + juce::String ((int) (maxScalaFileBytes / 1024)) + " KB";
            else if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
                error = "the file is not text in UTF-8";

            // The result is judged by the error text, so error must be empty on entry; both
            // parsers pass that of a fresh result.
            return error.isEmpty();
        }
    }

    // On an error the value can be half filled, with the description and some degrees already in
    // place, so it may be used only when ok() holds.
    Parsed<ScalaScale> parseScala (const juce::String& text)
    {
        Parsed<ScalaScale> result;
        std::string bytes;

        if (! readableBytes (text, bytes, result.error))
            return result;

        auto lines = dataLines (bytes, true);
        std::string line;
        int number = 0;

        // A text of blanks alone would still yield one line, kept as an empty description, so the
        // bytes are looked at directly. The take fails when no line was kept at all, as for a
        // single comment with no newline after it.
        if (bytes.find_first_not_of (" \t\r\n") == std::string::npos || ! lines.take (line, number))
        {
            result.error = "the file is empty";
            return result;
        }

        // The cut to 200 counts characters after decoding, so it cannot split a multi-byte one.
        result.value.description = juce::String::fromUTF8 (line.data(), (int) line.size()).trim().substring (0, 200);

        long long count = 0;

        if (! lines.take (line, number))
        {
            result.error = "the number of notes is missing";
            return result;
        }

        if (! readWhole (firstWord (line), count) || count < 1 || count > maxScalaNotes)
        {
            result.error = at (number, "the number of notes must be a whole number from 1 to " + juce::String (maxScalaNotes));
            return result;
        }

        // Exactly count notes are read; whatever follows them in the file is ignored.
        for (long long k = 0; k < count; ++k)
        {
            if (! lines.take (line, number))
            {
                result.error = "the file ends after " + juce::String ((int) k) + " of its " + juce::String ((int) count) + " notes";
                return result;
            }

            double cents = 0.0;

            if (! readPitch (firstWord (line), cents))
            {
                result.error = at (number, "a note must be cents (with a point) or a positive ratio");
                return result;
            }

            // Index k holds degree k + 1, since degree 0 has no entry. keyboardOffsets relies on
            // this shift.
            result.value.degrees.push_back (cents);
        }

        // A count of at least 1 guarantees a last element. The notes before it are not compared:
        // they may be negative, out of order or above the period.
        if (! (result.value.degrees.back() > 0.0))
            result.error = at (number, "the last note (the period) must lie above the first");

        return result;
    }

    Parsed<KeyboardMapping> parseKeyboardMapping (const juce::String& text)
    {
        Parsed<KeyboardMapping> result;
        std::string bytes;

        if (! readableBytes (text, bytes, result.error))
            return result;

        // A mapping has no description line, so here a blank first line is dropped like the
        // others.
        auto lines = dataLines (bytes, false);
        std::string line;
        int number = 0;
        long long fields[5] {};
        static constexpr const char* names[] { "the map size", "the first note", "the last note", "the middle note", "the reference note" };

        for (int f = 0; f < 5; ++f)
        {
            if (! lines.take (line, number))
            {
                result.error = juce::String (names[f]) + " is missing";
                return result;
            }

            // Field 0 is the size of the map; the other four are MIDI notes, so they end at 127.
            const auto limit = f == 0 ? maxScalaNotes : 127;

            if (! readWhole (firstWord (line), fields[f]) || fields[f] < 0 || fields[f] > limit)
            {
                result.error = at (number, juce::String (names[f]) + " must be a whole number from 0 to " + juce::String (limit));
                return result;
            }
        }

        // The first note is not compared with the last. If it lies above it, no key is in range
        // and keyboardOffsets refuses the mapping because its reference note is left out.
        auto& mapping = result.value;
        mapping.firstNote = (int) fields[1];
        mapping.lastNote = (int) fields[2];
        mapping.middleNote = (int) fields[3];
        mapping.referenceNote = (int) fields[4];
        mapping.ownReference = true;

        // No point is needed here, unlike in a scale: "440" and "440.0" are the same frequency.
        if (! lines.take (line, number) || ! readDecimal (firstWord (line), mapping.referenceHertz)
            || ! (mapping.referenceHertz > 0.0) || mapping.referenceHertz > 100000.0)
        {
            result.error = at (number, "the reference frequency must be a number of hertz above 0");
            return result;
        }

        long long octaveDegree = 0;

        // Whether the scale has such a degree cannot be told without the scale; keyboardOffsets
        // checks that.
        if (! lines.take (line, number) || ! readWhole (firstWord (line), octaveDegree) || octaveDegree < 0 || octaveDegree > maxScalaNotes)
        {
            result.error = at (number, "the octave degree must be a whole number from 0 to " + juce::String (maxScalaNotes));
            return result;
        }

        mapping.octaveDegree = (int) octaveDegree;

        for (long long k = 0; k < fields[0]; ++k)
        {
            long long degree = -1;

            if (! lines.take (line, number))
            {
                result.error = "the file ends after " + juce::String ((int) k) + " of its " + juce::String ((int) fields[0]) + " keys";
                return result;
            }

            const auto word = firstWord (line);

            // For an x, readWhole is not called, so degree keeps its -1, the mark of a silent key.
            if (word != "x" && word != "X" && (! readWhole (word, degree) || degree < 0 || degree > maxScalaNotes))
            {
                result.error = at (number, "a key must be a scale degree from 0 to " + juce::String (maxScalaNotes) + ", or x");
                return result;
            }

            mapping.mapping.push_back ((int) degree);
        }

        return result;
    }

    // The member defaults of KeyboardMapping are the standard mapping, so changing them changes
    // this too.
    KeyboardMapping standardMapping()
    {
        return {};
    }

    // pitchOf first places each key on the scale; the last loop then shifts all of them so that
    // the reference key lands on its pitch, and subtracts equal temperament.
    Parsed<std::array<double, 128>> keyboardOffsets (const ScalaScale& scale, const KeyboardMapping& mapping)
    {
        Parsed<std::array<double, 128>> result;
        // Silence is the default: a key skipped below keeps its NaN, and so does the whole table
        // on an error.
        result.value.fill (std::numeric_limits<double>::quiet_NaN());

        const auto size = (int) scale.degrees.size();

        if (size == 0)
        {
            result.error = "the scale has no notes";
            return result;
        }

        const auto octaveDegree = mapping.octaveDegree == 0 ? size : mapping.octaveDegree;

        // This must come before degreeCents (octaveDegree), which would otherwise index past the
        // end of degrees.
        if (octaveDegree > size)
        {
            result.error = "the mapping's octave degree " + juce::String (octaveDegree) + " is beyond the scale's "
                           + juce::String (size) + " notes";
            return result;
        }

        const auto degreeCents = [&] (int degree) { return degree == 0 ? 0.0 : scale.degrees[(size_t) degree - 1]; };
        const auto period = degreeCents (octaveDegree);

        // parseScala vouches only for the scale's last note; a mapping can name an earlier one as
        // its octave, and that may be 0 or negative.
        if (! (period > 0.0))
        {
            result.error = "the mapping's octave lies at or below the first note";
            return result;
        }

        for (auto degree : mapping.mapping)
        {
            // Keys may name degrees 0 to size - 1. The -1 of a silent key passes.
            if (degree >= size)
            {
                result.error = "the mapping names degree " + juce::String (degree) + " of a scale of " + juce::String (size) + " notes";
                return result;
            }
        }

        // Cents above the middle key's degree 0, or NaN for a key left out.
        const auto pitchOf = [&] (int key)
        {
            if (key < mapping.firstNote || key > mapping.lastNote)
                return std::numeric_limits<double>::quiet_NaN();

            const auto offset = key - mapping.middleNote;

            if (mapping.mapping.empty())
            {
                // floor rounds down below the middle key too, where integer division would round
                // towards zero. With twelve equal notes, key 59 has offset -1, so octaves is -1
                // and the degree 11: -1200 + 1100 = -100 cents. The repeat is the scale's last
                // degree, whatever octave degree the mapping names.
                const auto octaves = (int) std::floor ((double) offset / size);
                return octaves * degreeCents (size) + degreeCents (offset - octaves * size);
            }

            const auto pattern = (int) mapping.mapping.size();
            // The same split, by the pattern's length: with 12 keys and middle note 60, key 50 has
            // offset -10, so octaves is -1 and the index 2.
            const auto octaves = (int) std::floor ((double) offset / pattern);
            const auto degree = mapping.mapping[(size_t) (offset - octaves * pattern)];

            if (degree < 0)
                return std::numeric_limits<double>::quiet_NaN();

            return octaves * period + degreeCents (degree);
        };

        // Every offset is measured from this pitch, so a silent reference key would turn them all
        // into NaN.
        const auto reference = pitchOf (mapping.referenceNote);

        if (! std::isfinite (reference))
        {
            result.error = "the mapping leaves out its own reference note " + juce::String (mapping.referenceNote);
            return result;
        }

        // Where the reference key sounds against equal temperament at A4 = 440 Hz (own
        // reference) or at the "Tuning" frequency (the standard mapping's A4).
        const auto referenceOffset = mapping.ownReference
                                         ? 1200.0 * std::log2 (mapping.referenceHertz / 440.0) - 100.0 * (mapping.referenceNote - 69)
                                         : 0.0;

        for (int key = 0; key < 128; ++key)
        {
            const auto pitch = pitchOf (key);

            if (! std::isfinite (pitch))
                continue;

            // With twelve equal notes and the standard mapping, key 60 gives 0 - 900 + 0 + 900 =
            // 0. A mapping that sets key 69 to 432 Hz has a referenceOffset of about -31.8, which
            // lowers every key by that much.
            const auto offset = pitch - reference + referenceOffset - 100.0 * (key - mapping.referenceNote);

            // Further than five octaves from its key, no recording could be stretched so far.
            if (std::abs (offset) <= 6000.0)
                result.value[(size_t) key] = offset;
        }

        return result;
    }
}
