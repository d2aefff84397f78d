#pragma once

// The instrument catalogue as plain constants, with no framework types, so that the
// player and the tool that renders its sound set read the very same rows and entry
// naming.

#include <array>

namespace sonabrix::catalogue
{
    struct Row
    {
        const char* name;
        int lowestNote;
        int highestNote;          // inclusive
        const char* samplePrefix;
        const char* backgroundImage;
        double gain;              // the player uses the float nearest to it
    };

    inline constexpr std::array<Row, 5> rows { {
        { "Clarinet",  50, 94, "wonRIDA",    "back2x_png",  0.7 },
        { "Tenor Sax", 44, 84, "wonBEMUK",   "back22x_png", 1.0 },
        { "Trumpet",   52, 93, "wonGL",      "back32x_png", 5.6 },
        { "Flute",     47, 86, "wonPASIROK", "back42x_png", 1.4 },
        { "Viola",     48, 84, "wonZETHUM",  "back52x_png", 1.0 },
    } };

    /** The number N in the name of note n's entry: neighbouring notes share the lower
        one's recording, numbered from 10 up in twos. */
    constexpr int entryNumber (int lowestNote, int note) noexcept
    {
        return ((note - lowestNote) + 10) / 2 * 2;
    }

    inline constexpr const char* legatoInfix = "-realleg-vels_";
    inline constexpr const char* plainInfix = "-vels_";
    inline constexpr const char* entrySuffix = "aligned-adjusted.flac";
}
