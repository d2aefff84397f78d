// Every host creates the processor through JUCE's plug-in factory: the standalone app
// with the desktop program's behaviour and its takes, LV2 and VST3 hosts with a
// plug-in's (no boxes, loading in the background, the archive from the plug-in's own
// bundle, no recorder: the host records).

#include "engine/ClarinetAudioProcessor.h"
#include "engine/takes/TakeService.h"

namespace
{
    /** The app's takes: the journal in the user's data folder ($XDG_DATA_HOME, else
        ~/.local/share), saved takes in the music folder (XDG_MUSIC_DIR, else ~/Music). */
    sonabrix::takes::TakeService::Folders takeFolders()
    {
        const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        const auto data = (juce::File::isAbsolutePath (dataHome) ? juce::File (dataHome)
                                                                 : juce::File ("~/.local/share"))
                              .getChildFile ("Sonabrix").getChildFile ("takes");
        const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Sonabrix");
        return { data, music };
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's wrappers set the format they build before calling us.
    const auto wrapper = juce::PluginHostType::getPluginLoadedAs();

    if (wrapper == juce::AudioProcessor::wrapperType_Standalone)
    {
        auto* processor = new ClarinetAudioProcessor();
        processor->takes = std::make_shared<sonabrix::takes::TakeService> (*processor, takeFolders());
        return processor;
    }

    return new ClarinetAudioProcessor (ClarinetAudioProcessor::Environment::forPlugin (wrapper));
}
