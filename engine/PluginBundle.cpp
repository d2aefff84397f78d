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

        // A relative name (a host that opened the plug-in by one) is relative to the
        // working folder the host had then, which is still its working folder now.
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname));
    }

    juce::File pluginResourcesFolder (const juce::File& binary, juce::AudioProcessor::WrapperType wrapper)
    {
        const auto folder = binary.getParentDirectory();
        const auto bundleTop = wrapper == juce::AudioProcessor::wrapperType_VST3 ? folder.getParentDirectory() : folder;
        return bundleTop.getChildFile (resourcesFolderName);
    }
}
