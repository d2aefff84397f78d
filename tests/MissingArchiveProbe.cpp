// Builds the processor the way the app does, but with the archive at the path given
// and the warning printed instead of shown, so a test can watch the program end.

#include "engine/ClarinetAudioProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;

    auto environment = ClarinetAudioProcessor::Environment::forApp();
    environment.archive = juce::File (juce::String::fromUTF8 (argv[1]));
    environment.showWarning = [] (const juce::String& title, const juce::String& message)
    {
        std::cout << title << '|' << message << std::endl;
    };

    ClarinetAudioProcessor processor (environment);
    std::cout << "still running" << std::endl;
    return 1;
}
