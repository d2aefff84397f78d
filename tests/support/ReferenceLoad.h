#pragma once

#include "engine/InstrumentCatalogue.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace reference
{
    using SampleArray = juce::AudioBuffer<float>[128];

    /** The straightforward load, kept to compare against: the whole archive decrypted in
        memory, then every note of both rounds decoded from it on its own. */
    bool loadInstrument (const juce::File& archive, const juce::String& key, const InstrumentInfo& instrument,
                         SampleArray& legatoSamples, SampleArray& noteSamples);
}
