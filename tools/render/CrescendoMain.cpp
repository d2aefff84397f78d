// sonabrix-crescendo: a slow CC11 crescendo on each instrument, measured. Writes one CSV
// file per instrument (seconds, CC11, level in dB, brightness in Hz) for
// tools/soundset/plot-crescendo.py and the rendering beside it (WAV), and prints the
// span of each.
//
//   sonabrix-crescendo --out-dir DIR [--archive FILE] [--seconds 4]

#include "tools/render/Crescendo.h"

#include "engine/CatalogueData.h"
#include "engine/InstrumentCatalogue.h"
#include "tools/common/CommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    const sonabrix::tools::CommandLineHelp help {
        "sonabrix-crescendo",
        "sonabrix-crescendo --out-dir DIR [--archive FILE] [--seconds 4]"
    };
}

int main (int argc, char* argv[])
{
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File outDir, archive (SONABRIX_BUILT_ARCHIVE);
    double sweep = 4.0;

    const auto status = sonabrix::tools::readOptionValues (argc, argv, help, { "--out-dir", "--archive", "--seconds" },
                                                           [&] (const std::string& option, const char* value)
    {
        if (option == "--seconds")
            return sonabrix::tools::parseNumber (value, 1.0, 60.0, sweep);

        (option == "--out-dir" ? outDir : archive) = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
        return true;
    });

    if (status >= 0)
        return status;

    if (outDir == juce::File())
        return sonabrix::tools::usageError (help, "--out-dir DIR is required");

    if (! outDir.createDirectory())
    {
        std::cerr << "sonabrix-crescendo: cannot create " << outDir.getFullPathName() << std::endl;
        return sonabrix::tools::exitFailure;
    }

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        juce::String error;
        const auto audio = sonabrix::tools::renderCrescendo (archive, row, sweep, error);

        if (audio.getNumSamples() == 0)
        {
            std::cerr << "sonabrix-crescendo: " << error << std::endl;
            return sonabrix::tools::exitFailure;
        }

        const auto lead = sonabrix::tools::crescendoLeadSeconds;
        const auto curve = sonabrix::tools::measureCurve (audio, sonabrix::tools::crescendoRate, lead, lead + sweep);
        const juce::String name (sonabrix::catalogue::rows[(size_t) row].name);
        juce::String csv ("seconds,cc11,level_db,brightness_hz\n");

        for (const auto& p : curve)
            csv << juce::String (p.seconds - lead, 3) << ","
                << juce::String (10.0 + 117.0 * juce::jlimit (0.0, 1.0, (p.seconds - lead) / sweep), 1) << ","
                << juce::String (p.levelDb, 2) << "," << juce::String (p.brightnessHz, 1) << "\n";

        const auto file = outDir.getChildFile (name.toLowerCase().replace (" ", "-") + ".csv");

        if (! file.replaceWithText (csv))
        {
            std::cerr << "sonabrix-crescendo: cannot write " << file.getFullPathName() << std::endl;
            return sonabrix::tools::exitFailure;
        }

        // The rendering itself, to listen to.
        juce::WavAudioFormat wav;
        const auto wavFile = file.withFileExtension ("wav");
        wavFile.deleteFile();

        if (auto stream = wavFile.createOutputStream())
            if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), sonabrix::tools::crescendoRate, 1, 24, {}, 0) })
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }

        std::cout << name << ": level " << juce::String (curve.back().levelDb - curve.front().levelDb, 1) << " dB, brightness x"
                  << juce::String (curve.back().brightnessHz / curve.front().brightnessHz, 2) << " (" << file.getFileName() << ")"
                  << std::endl;
    }

    return 0;
}
