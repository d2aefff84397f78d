// sonabrix-render: bounces a standard MIDI file through the player's own processor to a
// 32-bit float stereo WAV file, with no display and no audio device.
//
//   sonabrix-render --midi IN.mid --out OUT.wav [--instrument 0-4|clarinet|tenor-sax|trumpet|flute|viola]
//                   [--reverb AMOUNT] [--rate HZ] [--block FRAMES] [--state FILE]
//                   [--archive FILE] [--key-file FILE] [--seed N] [--live-reverb] [--timings]

#include "tools/common/CommandLine.h"
#include "engine/InstrumentCatalogue.h"
#include "tools/render/OfflineRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <string>

namespace
{
    const std::string usage = []
    {
        auto instruments = "0-" + std::to_string (sonabrix::numInstruments - 1);

        for (const auto& row : sonabrix::catalogue::rows)
            instruments += std::string ("|") + row.commandName;

        return "sonabrix-render --midi IN.mid --out OUT.wav [--instrument " + instruments + "]\n"
               "                       [--reverb AMOUNT] [--rate HZ] [--block FRAMES] [--state FILE]\n"
               "                       [--archive FILE] [--key-file FILE] [--seed N] [--live-reverb] [--timings]";
    }();

    const sonabrix::tools::CommandLineHelp help { "sonabrix-render", usage.c_str() };
}

int main (int argc, char* argv[])
{
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    sonabrix::tools::RenderSettings settings;
    juce::String error;

    if (! sonabrix::tools::parseRenderArguments (args, settings, error))
        return sonabrix::tools::usageError (help, error.toRawUTF8());

    if (! sonabrix::tools::render (settings, error))
    {
        std::cerr << "sonabrix-render: " << error << std::endl;
        return sonabrix::tools::exitFailure;
    }

    return 0;
}
