#pragma once

// Where the archive lives beside the program. Its format is read and written by
// engine/archive/.

#include <juce_core/juce_core.h>

/** The folder "Resources" two levels above the running executable (for a bundle,
    Contents/Resources). The executable is located through its real file, so starting
    the app through PATH or a symbolic link finds the same folder. */
juce::File getResourcesFolder();

namespace sonabrix
{
    inline constexpr const char* resourcesFolderName = "Resources";
    inline constexpr const char* archiveFileName = "Quovintel";

    /** The archive where the app looks for it. */
    juce::File defaultArchiveFile();

    /** The archive counts as present when it exists and is not a directory. */
    bool isArchivePresent (const juce::File& archive);
}
