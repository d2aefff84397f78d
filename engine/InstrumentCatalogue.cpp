/*
 * Copies the compile-time catalogue rows into InstrumentInfo entries, each keeping its row number.
 */
#include "engine/InstrumentCatalogue.h"

namespace sonabrix
{
    InstrumentCatalogue makeInstrumentCatalogue()
    {
        InstrumentCatalogue result;

        for (size_t row = 0; row < result.size(); ++row)
        {
            const auto& r = catalogue::rows[row];
            // Filled by position, so the order must match InstrumentInfo's members.
            result[row] = { r.name, r.lowestNote, r.highestNote, r.samplePrefix, r.backgroundImage, (float) r.gain };
        }

        return result;
    }
}
