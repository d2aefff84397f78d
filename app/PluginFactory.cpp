// The standalone host creates the one processor through JUCE's plug-in factory.
// Everything else about the application (its window, settings file and menus) is
// JUCE's stock standalone app, configured by the build.

#include "engine/ClarinetAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ClarinetAudioProcessor();
}
