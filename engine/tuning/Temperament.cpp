// The historical temperaments, each built from its cycle of fifths: the twelve fifths
// from C (C-G, G-D, ... F-C), each a pure fifth narrowed by its share of a comma. They
// add up to seven octaves, so the cycle closes. Just intonation is the usual 5-limit
// chromatic scale of whole-number ratios.

#include "engine/tuning/Temperament.h"

#include <cmath>

namespace sonabrix
{
    namespace
    {
        double cents (double ratio) noexcept { return 1200.0 * std::log2 (ratio); }

        const double pureFifth = cents (3.0 / 2.0);
        const double pythagoreanComma = cents (531441.0 / 524288.0);
        const double syntonicComma = cents (81.0 / 80.0);
        const double schisma = pythagoreanComma - syntonicComma;

        /** The twelve notes from the twelve fifths C-G, G-D, D-A, A-E, E-B, B-F#, F#-C#,
            C#-G#, G#-D#, D#-A#, A#-F, F-C, given as their narrowing from pure. */
        std::array<double, 12> fromFifths (const std::array<double, 12>& narrowing) noexcept
        {
            std::array<double, 12> pattern {};
            double above = 0.0; // the chain so far, in cents above C
            int pitchClass = 0;

            for (int k = 0; k < 11; ++k)
            {
                above += pureFifth - narrowing[(size_t) k];
                pitchClass = (pitchClass + 7) % 12;
                pattern[(size_t) pitchClass] = above - 1200.0 * std::floor (above / 1200.0);
            }

            return pattern;
        }
    }

    juce::StringArray temperamentNames()
    {
        return { "Equal", "Quarter-comma meantone", "Werckmeister III", "Kirnberger III", "Vallotti",
                 "Just intonation", "Scala file" };
    }

    const char* temperamentWord (Temperament temperament) noexcept
    {
        static constexpr const char* words[] { "equal", "meantone", "werckmeister3", "kirnberger3", "vallotti", "just", "scala" };
        return words[juce::jlimit (0, numTemperaments - 1, (int) temperament)];
    }

    juce::StringArray temperamentKeyNames()
    {
        return { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    }

    std::array<double, 12> temperamentPattern (Temperament temperament) noexcept
    {
        const auto q = pythagoreanComma / 4.0, s = syntonicComma / 4.0, v = pythagoreanComma / 6.0;

        switch (temperament)
        {
            case Temperament::quarterCommaMeantone:
            {
                // Eb to G# in fifths a quarter syntonic comma narrow; the wolf G#-Eb takes the rest.
                std::array<double, 12> narrowing;
                narrowing.fill (s);
                narrowing[8] = pureFifth - (8400.0 - 11.0 * (pureFifth - s)); // G#-D#, the wolf
                return fromFifths (narrowing);
            }

            case Temperament::werckmeisterIII:
                return fromFifths ({ q, q, q, 0, 0, q, 0, 0, 0, 0, 0, 0 });

            case Temperament::kirnbergerIII:
                return fromFifths ({ s, s, s, s, 0, 0, schisma, 0, 0, 0, 0, 0 });

            case Temperament::vallotti:
                return fromFifths ({ v, v, v, v, v, 0, 0, 0, 0, 0, 0, v });

            case Temperament::just:
            {
                constexpr double ratios[12] { 1.0, 16.0 / 15.0, 9.0 / 8.0, 6.0 / 5.0, 5.0 / 4.0, 4.0 / 3.0,
                                              45.0 / 32.0, 3.0 / 2.0, 8.0 / 5.0, 5.0 / 3.0, 9.0 / 5.0, 15.0 / 8.0 };
                std::array<double, 12> pattern {};

                for (int p = 0; p < 12; ++p)
                    pattern[(size_t) p] = cents (ratios[p]);

                return pattern;
            }

            case Temperament::equal:
            case Temperament::scala:
            default:
                break;
        }

        std::array<double, 12> equal {};

        for (int p = 0; p < 12; ++p)
            equal[(size_t) p] = 100.0 * p;

        return equal;
    }

    std::array<double, 12> temperamentOffsets (Temperament temperament, int key) noexcept
    {
        const auto pattern = temperamentPattern (temperament);
        key = ((key % 12) + 12) % 12;

        const auto fromEqual = [&] (int pitchClass)
        {
            const auto degree = (pitchClass - key + 12) % 12;
            return pattern[(size_t) degree] - 100.0 * degree;
        };

        const auto a = fromEqual (9);
        std::array<double, 12> offsets {};

        for (int p = 0; p < 12; ++p)
            offsets[(size_t) p] = fromEqual (p) - a;

        return offsets;
    }
}
