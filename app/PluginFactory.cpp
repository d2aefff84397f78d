// Every host creates the processor through JUCE's plug-in factory: the standalone app
// with the desktop program's behaviour, LV2 and VST3 hosts with a plug-in's (no boxes,
// loading in the background, the archive from the plug-in's own bundle).

#include "engine/ClarinetAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's wrappers set the format they build before calling us.
    const auto wrapper = juce::PluginHostType::getPluginLoadedAs();

    if (wrapper == juce::AudioProcessor::wrapperType_Standalone)
        return new ClarinetAudioProcessor();

    return new ClarinetAudioProcessor (ClarinetAudioProcessor::Environment::forPlugin (wrapper));
}
