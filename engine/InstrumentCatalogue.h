#pragma once

#include "engine/CatalogueData.h"

#include <juce_core/juce_core.h>

#include <array>

/** One row of the instrument catalogue. The row number is the instrument's index
    everywhere (current instrument, saved state, the editor's buttons). */
struct InstrumentInfo
{
    juce::String name;
    int lowestNote = 0;
    int highestNote = -1;      // inclusive
    juce::String samplePrefix; // first part of the instrument's archive entry names
    juce::String backgroundImage;
    float gain = 1.0f;
};

namespace sonabrix
{
    inline constexpr int numInstruments = (int) catalogue::rows.size();

    using InstrumentCatalogue = std::array<InstrumentInfo, numInstruments>;

    /** The five rows: clarinet, tenor sax, trumpet, flute, viola. */
    InstrumentCatalogue makeInstrumentCatalogue();

    /** The rows' display names, in row order. */
    inline juce::StringArray instrumentNames (const InstrumentCatalogue& catalogue)
    {
        juce::StringArray names;

        for (const auto& info : catalogue)
            names.add (info.name);

        return names;
    }

    /** Archive entry name of note n for a row's prefix and lowest note. */
    inline juce::String entryName (const juce::String& prefix, int lowest, int note, bool legato)
    {
        return prefix + (legato ? catalogue::legatoInfix : catalogue::plainInfix) + juce::String (catalogue::entryNumber (lowest, note))
               + catalogue::entrySuffix;
    }

    /** Fills a table of seconds from its units (each the float nearest to M / 88200). */
    template <size_t N>
    void fillLegatoTimes (float (&seconds)[N], const std::array<int, N>& units) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            seconds[i] = static_cast<float> (units[i] / catalogue::legatoTimeUnitsPerSecond);
    }
}
