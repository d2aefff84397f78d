// The application: JUCE's stock standalone app, with two additions. Before the host
// reads its settings file, a file that cannot be read is set aside, so a damaged file
// never keeps the program from starting; the user is told where it went. And a quit
// from the system (a signal) is a quit like any other: the state is saved first.

#include "app/QuitSignals.h"
#include "app/SettingsGuard.h"

// JUCE's stock app class is compiled here rather than in JUCE's wrapper, so that this
// file can derive from it (the wrapper is built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

namespace
{
    class SonabrixApp final : public juce::StandaloneFilterApp
    {
    public:
        void initialise (const juce::String& commandLine) override
        {
            const auto settings = appProperties.getStorageParameters().getDefaultFile();
            const auto setAside = sonabrix::setAsideUnreadableSettings (settings);

            juce::StandaloneFilterApp::initialise (commandLine);
            quitSignals = std::make_unique<sonabrix::QuitSignals> ([this] { systemRequestedQuit(); });

            if (setAside != juce::File())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning",
                                                        "The settings file could not be read and was kept as\n"
                                                            + setAside.getFullPathName()
                                                            + "\nSonabrix starts with its default settings.");
        }

        void shutdown() override
        {
            quitSignals.reset();
            juce::StandaloneFilterApp::shutdown();
        }

    private:
        std::unique_ptr<sonabrix::QuitSignals> quitSignals;
    };
}

JUCE_CREATE_APPLICATION_DEFINE (SonabrixApp)
