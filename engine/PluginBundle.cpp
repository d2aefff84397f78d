#include "engine/PluginBundle.h"

#include "engine/ResourceArchive.h"

#include <dlfcn.h>

namespace sonabrix
{
    juce::File loadedModuleFile()
    {
        // Any function of ours will do: dladdr names the object it was loaded from.
        Dl_info info {};

        if (dladdr (reinterpret_cast<void*> (&loadedModuleFile), &info) == 0 || info.dli_fname == nullptr)
            return {};

        // Hosts open plug-ins by absolute paths; a relative name is taken against the
        // working folder, right as long as the host has not changed it since.
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname));
    }

    juce::File pluginResourcesFolder (const juce::File& binary, juce::AudioProcessor::WrapperType wrapper)
    {
        const auto folder = binary.getParentDirectory();
        const auto bundleTop = wrapper == juce::AudioProcessor::wrapperType_VST3 ? folder.getParentDirectory() : folder;
        return bundleTop.getChildFile (resourcesFolderName);
    }
}
