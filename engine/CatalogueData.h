#pragma once

// The instrument catalogue as plain constants, with no framework types: the player,
// the tool that renders its sound set and the command-line renderer all read their
// rows, entry naming, recording layout and legato tables from here.

#include <array>
#include <cstddef>

namespace sonabrix::catalogue
{
    //==============================================================================
    // How every recording is laid out.

    /** Frames per second of every recording (their own stated rate is not consulted). */
    inline constexpr int recordingRate = 44100;

    /** Dynamic layers per recording, channel 0 the softest, time-aligned. */
    inline constexpr int layerCount = 4;

    /** Frames before this one play once; from here to the end is the sustain loop. */
    inline constexpr int loopStartFrame = 22050;

    /** Legato crossfade times are stored as whole numbers of 1/88200 s. */
    inline constexpr double legatoTimeUnitsPerSecond = 88200.0;

    //==============================================================================
    // Crossfade times per playable note, lowest note first, in 1/88200 s.

    inline constexpr std::array<int, 45> clarinetLegatoUnits {
        1630, 1478, 1146, 1166, 1218, 1694, 1384, 1422, 2126, 982, 1690, 1290, 1238, 934, 1528,
        622, 864, 1060, 1254, 2446, 1058, 926, 706, 890, 1352, 842, 802, 1040, 1030, 1346,
        2068, 900, 314, 1096, 490, 1466, 1530, 528, 330, 906, 3130, 664, 664, 1686, 1182
    };

    inline constexpr std::array<int, 41> tenorSaxLegatoUnits {
        1643, 1982, 2128, 1536, 2222, 1307, 1419, 1990, 1324, 1887, 1034, 1489, 836, 1232,
        1524, 1503, 1384, 1386, 945, 1373, 1328, 1405, 1476, 1735, 956, 1188, 1052, 1138,
        931, 955, 958, 975, 463, 1334, 1206, 1188, 1188, 1177, 1102, 962, 961
    };

    inline constexpr std::array<int, 40> fluteLegatoUnits {
        1200, 817, 1215, 1062, 1097, 733, 770, 770, 883, 769, 740, 797, 697, 626, 598, 811,
        737, 652, 652, 681, 613, 613, 572, 477, 531, 531, 463, 626, 844, 667, 776, 531, 858,
        886, 681, 536, 706, 630, 725, 839
    };

    inline constexpr std::array<int, 37> violaLegatoUnits {
        2905, 2761, 3582, 2367, 1756, 2556, 6735, 2229, 2274, 2380, 1877, 2380, 2405, 1515,
        2388, 1358, 1679, 1070, 1413, 1847, 887, 910, 2374, 1622, 766, 1673, 1080, 1446, 1316,
        2156, 865, 1417, 843, 1546, 1019, 739, 760
    };

    inline constexpr std::array<int, 42> trumpetLegatoUnits {
        2561, 2344, 2190, 2985, 3384, 2844, 2570, 2935, 2056, 2081, 2705, 1476, 2378, 1696,
        1607, 3499, 1304, 2102, 1562, 1520, 1687, 1564, 1154, 1193, 2715, 1808, 1221, 3142,
        1066, 1611, 1607, 1825, 1396, 1813, 1821, 1270, 1729, 1729, 1729, 1729, 1729, 1729
    };

    //==============================================================================
    /** One row; its index is the instrument's number everywhere (current instrument,
        saved state, the editor's buttons, the renderer's --instrument). */
    struct Row
    {
        const char* name;
        int lowestNote;
        int highestNote;          // inclusive
        const char* samplePrefix;
        const char* backgroundImage;
        double gain;              // the player uses the float nearest to it
        const int* legatoUnits;   // one per note from lowestNote to highestNote
        std::size_t legatoUnitCount;
        const char* commandName;  // as the command-line tools accept it
        int gmProgram;            // 1-based General MIDI program the sound set is rendered from
    };

    inline constexpr std::array<Row, 5> rows { {
        { "Clarinet",  50, 94, "wonRIDA",    "back2x_png",  0.7, clarinetLegatoUnits.data(), clarinetLegatoUnits.size(), "clarinet",  72 },
        { "Tenor Sax", 44, 84, "wonBEMUK",   "back22x_png", 1.0, tenorSaxLegatoUnits.data(), tenorSaxLegatoUnits.size(), "tenor-sax", 67 },
        { "Trumpet",   52, 93, "wonGL",      "back32x_png", 5.6, trumpetLegatoUnits.data(),  trumpetLegatoUnits.size(),  "trumpet",   57 },
        { "Flute",     47, 86, "wonPASIROK", "back42x_png", 1.4, fluteLegatoUnits.data(),    fluteLegatoUnits.size(),    "flute",     74 },
        { "Viola",     48, 84, "wonZETHUM",  "back52x_png", 1.0, violaLegatoUnits.data(),    violaLegatoUnits.size(),    "viola",     42 },
    } };

    constexpr bool legatoTablesFitTheirRows() noexcept
    {
        for (const auto& row : rows)
            if (row.legatoUnitCount != (std::size_t) (row.highestNote - row.lowestNote + 1))
                return false;

        return true;
    }

    static_assert (legatoTablesFitTheirRows(), "every legato table has one time per playable note of its row");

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
