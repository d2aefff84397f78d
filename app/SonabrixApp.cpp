// The application: JUCE's stock standalone app, with these additions.
//  - Its own main answers --help and --version, refuses what it does not know, and says
//    so when there is no display to open, all before JUCE starts (JUCE's start-up on a
//    machine without a display ends in a crash).
//  - The settings are read through the settings guard, never by a parser that a damaged
//    file could crash: a file that cannot be read is set aside (or, where it cannot be
//    moved, left alone and not written over), the user is told, and the app starts
//    from its defaults.
//  - The settings are written a moment after each change, whole or not at all, and a
//    write that fails is told, so a crash, a kill or a full disk loses nothing unsaid.
//  - A quit from the system (a signal) is a quit like any other: the state is saved first.

#include "app/QuitSignals.h"
#include "app/SettingsFile.h"
#include "app/SettingsGuard.h"
#include "ui/WindowLookAndFeel.h"

// JUCE's stock app class is compiled here rather than in JUCE's wrapper, so that this
// file can derive from it (the wrapper is built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#ifndef SONABRIX_VERSION
 #error "SONABRIX_VERSION comes from the build (app/CMakeLists.txt)"
#endif

namespace
{
    /** Shown in a box that waits for nobody, and written on the standard error (one
        line) for whoever started the app from a terminal. */
    void tellUser (const juce::String& message)
    {
        std::fprintf (stderr, "Sonabrix: %s\n", message.replace ("\n", " ").toRawUTF8());
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning", message);
    }

    class SonabrixApp final : public juce::StandaloneFilterApp
    {
    public:
        juce::StandaloneFilterWindow* createWindow() override
        {
           #ifdef JucePlugin_PreferredChannelConfigurations
            juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
           #endif

            // The stock window, on the settings read here instead of the host's own reader.
            return new juce::StandaloneFilterWindow (getApplicationName(),
                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                     settings.get(), false, {}, nullptr
                                                    #ifdef JucePlugin_PreferredChannelConfigurations
                                                     , juce::Array<juce::StandalonePluginHolder::PluginInOuts> (channels, juce::numElementsInArray (channels))
                                                    #else
                                                     , {}
                                                    #endif
                                                     );
        }

        void initialise (const juce::String& commandLine) override
        {
            const auto file = appProperties.getStorageParameters().getDefaultFile();
            const auto setAside = sonabrix::setAsideUnreadableSettings (file);
            settings = std::make_unique<sonabrix::SettingsFile> (file);

            // The app's boxes (its warnings, the progress window) in the window's style.
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

            juce::StandaloneFilterApp::initialise (commandLine);
            quitSignals = std::make_unique<sonabrix::QuitSignals> ([this] { systemRequestedQuit(); });

            if (settings->couldNotBeRead())
            {
                // Its folder does not let it be moved: it stays as it is, and is not
                // written over either.
                tellUser ("The settings file\n" + file.getFullPathName()
                          + "\ncould not be read, nor set aside (its folder is read-only), and is left as it is.\n"
                            "Sonabrix starts with its default settings and keeps no changes to them this time.");
                return;
            }

            if (setAside != juce::File())
                tellUser ("The settings file could not be read and was kept as\n" + setAside.getFullPathName()
                          + "\nSonabrix starts with its default settings.");

            saver = std::make_unique<sonabrix::SettingsSaver> (*settings, [this] { captureState(); }, [file] (const juce::String& reason)
            {
                tellUser ("Sonabrix could not save its settings to\n" + file.getFullPathName() + "\n(" + reason
                          + ").\nThe file keeps the settings saved before; Sonabrix tries again after the next change and when it quits.");
            });
        }

        void shutdown() override
        {
            saver.reset();
            quitSignals.reset();

            // The window writes its place and the audio setup as it goes.
            mainWindow = nullptr;

            if (settings != nullptr && ! settings->couldNotBeRead() && settings->hasUnsavedChanges())
            {
                const auto result = settings->save();

                if (result.failed())
                    std::fprintf (stderr, "Sonabrix: the settings could not be saved to %s (%s); the file keeps the settings saved before\n",
                                  settings->getFile().getFullPathName().toRawUTF8(), result.getErrorMessage().toRawUTF8());
            }

            juce::StandaloneFilterApp::shutdown();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

    private:
        /** The settings as the host writes them when it quits. */
        void captureState()
        {
            if (mainWindow == nullptr || mainWindow->pluginHolder == nullptr)
                return;

            auto& holder = *mainWindow->pluginHolder;
            holder.savePluginState();
            holder.saveAudioDeviceState();
            settings->setValue ("windowX", mainWindow->getX());
            settings->setValue ("windowY", mainWindow->getY());
        }

        std::unique_ptr<sonabrix::SettingsFile> settings;
        std::unique_ptr<sonabrix::QuitSignals> quitSignals;
        std::unique_ptr<sonabrix::SettingsSaver> saver;
        WindowLookAndFeel lookAndFeel;
    };

    //==============================================================================
    void printUsage (std::FILE* stream, const char* name)
    {
        std::fprintf (stream, "usage: %s [--help | --version]\n", name);
        std::fputs ("Plays its instruments in a window on the desktop, from a MIDI keyboard or\n"
                    "wind controller. It keeps its settings in ~/.config/Sonabrix.settings.\n", stream);
    }

    /** The program's name as it was started. */
    const char* programName (const char* argv0)
    {
        if (argv0 == nullptr || *argv0 == 0)
            return "sonabrix";

        const auto* slash = std::strrchr (argv0, '/');
        return slash != nullptr ? slash + 1 : argv0;
    }

    /** Answers the command line; -1 when the app is to start. */
    int answerCommandLine (int argc, char* argv[])
    {
        const auto* name = programName (argc > 0 ? argv[0] : nullptr);

        for (int i = 1; i < argc; ++i)
        {
            if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
            {
                printUsage (stdout, name);
                return 0;
            }

            if (std::strcmp (argv[i], "--version") == 0)
            {
                std::printf ("%s %s\n", name, SONABRIX_VERSION);
                return 0;
            }
        }

        if (argc > 1)
        {
            std::fprintf (stderr, "%s: %s '%s'\n", name, argv[1][0] == '-' ? "unknown option" : "unexpected argument", argv[1]);
            printUsage (stderr, name);
            return 2;
        }

        return -1;
    }

    /** Whether the X display that DISPLAY names can be opened; says why not on the
        standard error otherwise. libX11 is loaded as JUCE loads it. */
    bool displayCanBeOpened (const char* name)
    {
        const auto* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
        {
            std::fprintf (stderr, "%s: needs a graphical session, and DISPLAY is not set\n", name);
            return false;
        }

        // Left loaded: JUCE loads it again at once.
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (x11 == nullptr)
            x11 = ::dlopen ("libX11.so", RTLD_LAZY | RTLD_LOCAL);

        if (x11 == nullptr)
        {
            std::fprintf (stderr, "%s: needs a graphical session, and libX11 cannot be loaded to open DISPLAY=%s\n", name, display);
            return false;
        }

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
        const auto closeDisplay = reinterpret_cast<CloseDisplay> (::dlsym (x11, "XCloseDisplay"));

        if (openDisplay == nullptr || closeDisplay == nullptr)
            return true; // JUCE's own attempt decides

        // As JUCE does, a second try (and a third) where the first fails now and then.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (auto* opened = openDisplay (nullptr))
            {
                closeDisplay (opened);
                return true;
            }

            ::usleep (200 * 1000);
        }

        std::fprintf (stderr, "%s: needs a graphical session, and the display DISPLAY=%s cannot be opened\n", name, display);
        return false;
    }
}

JUCE_CREATE_APPLICATION_DEFINE (SonabrixApp)

// JUCE's wrapper leaves its own main out (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT).
int main (int argc, char* argv[])
{
    if (const auto status = answerCommandLine (argc, argv); status >= 0)
        return status;

    if (! displayCanBeOpened (programName (argc > 0 ? argv[0] : nullptr)))
        return 1;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
