#pragma once

// Numbers in the tools' text (command lines, SFZ files, reports) read and written the
// same way whatever locale the process runs in: a host or a preloaded library may set
// the C locale (setlocale) or the C++ one (std::locale::global) to one whose decimal
// separator is a comma, which strtod, printf and iostreams all follow. Plain C++, so the
// tools built without JUCE use it too.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace sonabrix::tools
{
    /** The whole text as one finite number in the C notation: an optional sign, digits
        with an optional '.' and exponent ("442.0", "-2", "+1.5e2", ".5"); false for
        anything else ("442,0", "12abc", "0x10", "nan", "1e999", ""). */
    inline bool readNumber (std::string_view text, double& value)
    {
        // from_chars takes a minus sign only; strtod, which these readers used before,
        // also took a plus.
        if (text.size() > 1 && text.front() == '+' && text[1] != '-')
            text.remove_prefix (1);

        double parsed = 0;
        const auto* const end = text.data() + text.size();
        const auto [stop, error] = std::from_chars (text.data(), end, parsed);

        if (text.empty() || error != std::errc() || stop != end || ! std::isfinite (parsed))
            return false;

        value = parsed;
        return true;
    }

    /** The text without the ASCII blanks (space, tab, line ends) around it; other
        spaces count as text, whatever the locale calls them. */
    inline std::string_view withoutBlanks (std::string_view text)
    {
        constexpr std::string_view blanks = " \t\n\v\f\r";
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (blanks)));
        text.remove_suffix (text.size() - (text.find_last_not_of (blanks) + 1));
        return text;
    }

    /** A number with a fixed count of decimals and a '.' for the point, as printf's
        "%.*f" writes it in the C locale ("-3.50"). */
    inline std::string fixedNumber (double value, int decimals)
    {
        char text[400]; // the longest double in fixed notation, with room for decimals
        const auto [end, error] = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
        return error == std::errc() ? std::string (text, end) : std::string();
    }
}
