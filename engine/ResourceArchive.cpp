#include "engine/ResourceArchive.h"

juce::File getResourcesFolder()
{
    // The real file, whatever name the program was started by. On Linux JUCE builds
    // both invokedExecutableFile and currentExecutableFile from argv[0] and the working
    // folder, which points nowhere when the program is started through a link on the
    // PATH; the running process's own image (/proc/self/exe) is the executable itself.
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath)
               .getParentDirectory()
               .getParentDirectory()
               .getChildFile (sonabrix::resourcesFolderName);
}

namespace sonabrix
{
    juce::File defaultArchiveFile()
    {
        return getResourcesFolder().getChildFile (archiveFileName);
    }

    bool isArchivePresent (const juce::File& archive)
    {
        return archive.existsAsFile();
    }
}
