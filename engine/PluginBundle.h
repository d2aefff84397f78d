#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sonabrix
{
    /** The binary that holds this code, as the dynamic loader opened it: inside a
        host, the plug-in's shared object rather than the host's executable. */
    juce::File loadedModuleFile();

    /** The resources folder of the plug-in bundle that binary belongs to. An LV2
        bundle keeps its binary at the top (Sonabrix.lv2/Sonabrix.so, resources in
        Sonabrix.lv2/Resources); a VST3 bundle keeps it in Contents/<arch>-linux
        (resources in Contents/Resources, where VST3 hosts expect them). */
    juce::File pluginResourcesFolder (const juce::File& binary, juce::AudioProcessor::WrapperType wrapper);
}
