#include "tools/render/OfflineRender.h"

#include "engine/BoundedXml.h"
#include "engine/ClarinetAudioProcessor.h"
#include "engine/takes/TakeFiles.h"
#include "tools/common/KeyFile.h"
#include "tools/common/Numbers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace sonabrix::tools
{
    namespace
    {
        // Long enough for the last release and the impulse response (about 2 s) to die away.
        constexpr double tailSeconds = 2.2;

        juce::File argumentFile (const juce::String& path)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }

        /** The whole option value as one finite number, blanks around it allowed, read
            alike in every locale the process may run in. */
        bool parseNumber (const juce::String& text, double& value)
        {
            return readNumber (withoutBlanks (text.toStdString()), value);
        }

        /** All tracks merged, timestamps in seconds through the tempo map. */
        bool readMidi (const juce::File& file, juce::MidiMessageSequence& events, juce::String& error,
                       std::optional<takes::CarriedTake>& carried)
        {
            juce::FileInputStream in (file);
            juce::MidiFile midi;

            if (in.failedToOpen() || ! midi.readFrom (in, true))
            {
                error = "cannot read a standard MIDI file from " + file.getFullPathName();
                return false;
            }

            // A take saved by the app carries the state it began with and its seed.
            carried = takes::takeCarriedBy (midi);

            if (midi.getTimeFormat() == 0)
            {
                error = "the MIDI file has no time format";
                return false;
            }

            midi.convertTimestampTicksToSeconds();

            for (int t = 0; t < midi.getNumTracks(); ++t)
                events.addSequence (*midi.getTrack (t), 0.0);

            // An SMPTE time format with no ticks per frame makes every time infinite or NaN,
            // which no frame count can hold.
            for (auto* event : events)
            {
                const auto time = event->message.getTimeStamp();

                if (! std::isfinite (time) || time < 0.0)
                {
                    error = "the MIDI file has event times that are not finite (its time format is broken)";
                    return false;
                }
            }

            events.sort();
            return true;
        }
    }

    int parseInstrument (const juce::String& text)
    {
        for (int row = 0; row < numInstruments; ++row)
            if (text == juce::String (row) || text.equalsIgnoreCase (catalogue::rows[(size_t) row].commandName))
                return row;

        return -1;
    }

    bool parseRenderArguments (const juce::StringArray& args, RenderSettings& s, juce::String& error)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& option = args[i];

            if (option == "--live-reverb" || option == "--timings")
            {
                (option == "--live-reverb" ? s.liveReverb : s.printTimings) = true;
                continue;
            }

            static const juce::StringArray optionsWithValues { "--midi", "--out", "--state", "--archive", "--key-file",
                                                               "--instrument", "--reverb", "--rate", "--block", "--seed" };

            if (! optionsWithValues.contains (option))
            {
                error = "unknown option " + option;
                return false;
            }

            if (i + 1 >= args.size())
            {
                error = "missing value after " + option;
                return false;
            }

            const auto value = args[++i];
            double number = 0;

            if (option == "--midi")            s.midiFile = argumentFile (value);
            else if (option == "--out")        s.outFile = argumentFile (value);
            else if (option == "--state")      s.stateFile = argumentFile (value);
            else if (option == "--archive")    s.archive = argumentFile (value);
            else if (option == "--key-file")   s.keyFile = argumentFile (value);
            else if (option == "--instrument")
            {
                const auto row = parseInstrument (value);

                if (row < 0)
                {
                    juce::StringArray names;

                    for (const auto& r : catalogue::rows)
                        names.add (r.commandName);

                    error = "unknown instrument \"" + value + "\" (0-" + juce::String (numInstruments - 1) + ", "
                            + names.joinIntoString (", ") + ")";
                    return false;
                }

                s.instrument = row;
            }
            else if (option == "--reverb" && parseNumber (value, number))
                s.reverb = (float) number;
            else if (option == "--rate" && parseNumber (value, number) && number >= 8000 && number <= 384000)
                s.sampleRate = number;
            else if (option == "--block" && parseNumber (value, number) && number >= 1 && number <= 65536 && number == std::floor (number))
                s.blockSize = (int) number;
            else if (option == "--seed" && parseNumber (value, number) && number == std::floor (number))
                s.seed = (juce::int64) number;
            else
            {
                error = "bad option or value: " + option + " " + value;
                return false;
            }
        }

        if (s.midiFile == juce::File() || s.outFile == juce::File())
        {
            error = "--midi and --out are required";
            return false;
        }

        return true;
    }

    bool render (const RenderSettings& s, juce::String& error)
    {
        // Milliseconds since the previous mark, kept by phase for --timings.
        std::vector<std::pair<const char*, double>> phases;
        auto lastMark = juce::Time::getMillisecondCounterHiRes();
        const auto mark = [&] (const char* phase)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            phases.emplace_back (phase, now - lastMark);
            lastMark = now;
        };

        juce::MidiMessageSequence events;

        std::optional<takes::CarriedTake> carried;

        if (! readMidi (s.midiFile, events, error, carried))
            return false;

        auto environment = ClarinetAudioProcessor::Environment::offline (s.archive != juce::File() ? s.archive
                                                                                                  : juce::File (SONABRIX_BUILT_ARCHIVE));

        if (! s.liveReverb)
            environment.reverbPath = ClarinetAudioProcessor::Environment::ReverbPath::offline;

        if (s.keyFile != juce::File() && ! readKeyFile (s.keyFile, environment.archiveKey, error))
            return false;

        if (! isArchivePresent (environment.archive))
        {
            error = "no resource archive at " + environment.archive.getFullPathName();
            return false;
        }

        mark ("MIDI file");
        ClarinetAudioProcessor processor (environment);
        processor.stopTimer(); // nothing to look for offline
        processor.setNonRealtime (true); // as fast as the machine goes: the reverb waits for its workers
        mark ("archive index and reverb response");

        if (s.seed.has_value() || carried.has_value())
            processor.random.setSeed (s.seed.value_or (carried.has_value() ? carried->seed : 0));

        processor.setRateAndBufferSizeDetails (s.sampleRate, s.blockSize);

        if (s.stateFile != juce::File())
        {
            juce::MemoryBlock state;

            if (! s.stateFile.loadFileAsData (state) || readStateBlock (state.getData(), (int) state.getSize()) == nullptr)
            {
                error = "cannot read a saved state from " + s.stateFile.getFullPathName()
                        + " (not a state saved by Sonabrix, or damaged)";
                return false;
            }

            processor.setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (carried.has_value() && ! carried->state.isEmpty())
        {
            processor.setStateInformation (carried->state.getData(), (int) carried->state.getSize());
        }

        if (s.instrument.has_value() || (s.stateFile == juce::File() && ! (carried.has_value() && ! carried->state.isEmpty())))
            processor.loadInstrument (s.instrument.value_or (0));

        if (! processor.instrumentReady())
        {
            error = "cannot load the instrument from " + environment.archive.getFullPathName()
                    + " (an entry is missing or damaged, or the key is not the archive's)";
            return false;
        }

        mark ("instrument");

        if (s.reverb.has_value())
            processor.applyReverberation (*s.reverb);

        processor.prepareToPlay (s.sampleRate, s.blockSize);

        if (! processor.waitUntilReverbReady (10000))
        {
            error = "the reverb did not get ready";
            return false;
        }

        mark ("reverb");

        const auto lastEventTime = events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
        const auto totalFrames = (juce::int64) std::llround (lastEventTime * s.sampleRate)
                                 + (juce::int64) std::ceil (tailSeconds * s.sampleRate);

        s.outFile.getParentDirectory().createDirectory();
        s.outFile.deleteFile();
        auto out = s.outFile.createOutputStream();

        if (out == nullptr)
        {
            error = "cannot write " + s.outFile.getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), s.sampleRate, 2, 32, {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write a WAV file at this rate";
            return false;
        }

        out.release(); // the writer owns the stream now

        juce::AudioBuffer<float> block (2, s.blockSize);
        juce::MidiBuffer midi;
        int nextEvent = 0;
        int lastPercent = -1;
        const bool longRender = totalFrames > (juce::int64) (30.0 * s.sampleRate);

        // A reverb with latency answers that many frames late: render as much longer and
        // leave out as much at the start, so the file is the same length and in time.
        const auto latency = (juce::int64) processor.getLatencySamples();
        const auto framesToRender = totalFrames + latency;

        for (juce::int64 start = 0; start < framesToRender; start += s.blockSize)
        {
            const auto numFrames = (int) juce::jmin ((juce::int64) s.blockSize, framesToRender - start);
            midi.clear();

            while (nextEvent < events.getNumEvents())
            {
                const auto& message = events.getEventPointer (nextEvent)->message;
                const auto frame = (juce::int64) std::llround (message.getTimeStamp() * s.sampleRate);

                if (frame >= start + numFrames)
                    break;

                if (! message.isMetaEvent() && ! message.isSysEx())
                    midi.addEvent (message, (int) (frame - start));

                ++nextEvent;
            }

            block.setSize (2, numFrames, false, false, true);
            processor.processBlock (block, midi);

            const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numFrames, latency - start);

            if (skip < numFrames && ! writer->writeFromAudioSampleBuffer (block, skip, numFrames - skip))
            {
                error = "cannot write " + s.outFile.getFullPathName();
                return false;
            }

            const auto percent = (int) (100 * (start + numFrames) / framesToRender);

            if (s.showProgress && longRender && percent / 5 != lastPercent / 5)
            {
                std::cerr << "\rrendering " << percent << " %" << std::flush;
                lastPercent = percent;
            }
        }

        if (s.showProgress && longRender)
            std::cerr << std::endl;

        writer.reset(); // flushed and closed
        mark ("render");

        if (s.printTimings)
        {
            double startUp = 0.0;

            for (const auto& [phase, ms] : phases)
            {
                std::cerr << "timing: " << phase << " " << juce::String (ms, 1) << " ms\n";

                if (std::strcmp (phase, "render") != 0)
                    startUp += ms;
            }

            std::cerr << "timing: start-up " << juce::String (startUp, 1) << " ms" << std::endl;
        }

        return true;
    }
}
