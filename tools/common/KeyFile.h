#pragma once

#include <juce_core/juce_core.h>

namespace sonabrix::tools
{
    /** The archive key the build was configured with. */
    juce::String buildKey();

    /** Reads a key from a file (a trailing line break is not part of it); an empty file
        means "no key". */
    bool readKeyFile (const juce::File& file, juce::String& key, juce::String& error);
}
