#include "engine/LoadInstrumentTask.h"

#include "engine/ArchiveInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <new>

//==============================================================================
double ClarinetAudioProcessor::loadProgress (int lowest, int highest, int pass, int note) noexcept
{
    const auto range = highest - lowest;

    // One note: the pass is done as soon as it starts.
    if (range == 0)
        return 0.5 * (pass + 1);

    return (double) (range * pass + (note - lowest)) / (double) range * 0.5;
}

juce::String ClarinetAudioProcessor::entryName (const juce::String& prefix, int lowest, int note, bool legato)
{
    // Neighbouring notes share a recording: the lower one's, numbered from 10 up in twos.
    const auto number = ((note - lowest) + 10) / 2 * 2;
    return prefix + (legato ? "-realleg-vels_" : "-vels_") + juce::String (number) + "aligned-adjusted.flac";
}

const float* ClarinetAudioProcessor::legatoTableFor (int row) const noexcept
{
    switch (row)
    {
        case 1:  return tenorSaxLegatoTimes;
        case 2:  return trumpetLegatoTimes;
        case 3:  return fluteLegatoTimes;
        case 4:  return violaLegatoTimes;
        default: return clarinetLegatoTimes;
    }
}

void ClarinetAudioProcessor::resetNoteState() noexcept
{
    lastNote = -1;
    numNotesHeld = 0;
    std::fill (std::begin (noteIsHeld), std::end (noteIsHeld), false);

    for (auto& voice : voices)
        voice.state = idle;

    heldNotes.clearQuick();
}

void ClarinetAudioProcessor::waitForBlocksInFlight() const noexcept
{
    // The audio thread never waits for us, so polling its mark is enough; asking it to
    // answer could deadlock, since the host may call us while holding its callback lock.
    while (blocksInFlight.load() != 0)
        std::this_thread::yield();
}

void ClarinetAudioProcessor::loadInstrument (int index)
{
    if (index < 0 || index >= sonabrix::numInstruments)
        index = 0;

    currentInstrument.store (index, std::memory_order_relaxed);

    if (! sonabrix::isArchivePresent (environment.archive))
    {
        if (environment.showWarning)
            environment.showWarning ("Warning", "Cannot find resources file. Please reinstall the application");

        return;
    }

    instrumentLoaded.store (false);
    instrumentLoading.store (true);

    waitForBlocksInFlight();
    resetNoteState();
    legatoTimes.store (legatoTableFor (index), std::memory_order_relaxed);

    if (environment.showLoadingWindow)
    {
        LoadInstrumentTask task (*this, index);
        task.runThread (juce::Thread::Priority::normal);
    }
    else
    {
        sonabrix::loadInstrumentRecordings (*this, instruments[(size_t) index], [] (double) {});
    }
}

//==============================================================================
ClarinetAudioProcessor::LoadInstrumentTask::LoadInstrumentTask (ClarinetAudioProcessor& p, int index)
    : juce::ThreadWithProgressWindow ("Loading the instrument", true, false, 10000, {}, nullptr),
      processor (p),
      instrumentIndex (index)
{
    if (auto* window = getAlertWindow())
        window->setColour (juce::AlertWindow::backgroundColourId, juce::Colours::black);
}

ClarinetAudioProcessor::LoadInstrumentTask::~LoadInstrumentTask() = default;

void ClarinetAudioProcessor::LoadInstrumentTask::run()
{
    sonabrix::loadInstrumentRecordings (processor, processor.instruments[(size_t) instrumentIndex],
                                        [this] (double p) { setProgress (p); });
}

//==============================================================================
namespace sonabrix
{
    namespace
    {
        /** Offers the stream to each format in turn, putting the position back after
            every failed attempt. The reader that is made owns the stream. */
        std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats,
                                                               std::unique_ptr<juce::InputStream> stream)
        {
            for (auto* format : formats)
            {
                const auto position = stream->getPosition();

                if (auto* reader = format->createReaderFor (stream.get(), false))
                {
                    stream.release();
                    return std::unique_ptr<juce::AudioFormatReader> (reader);
                }

                stream->setPosition (position);
            }

            return {};
        }

        bool decodeInto (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& target)
        {
            // Damaged data can claim any size: refuse what cannot be a recording.
            if (reader.numChannels <= 0 || reader.lengthInSamples < 0
                || reader.lengthInSamples > std::numeric_limits<int>::max())
                return false;

            const auto numFrames = (int) reader.lengthInSamples;

            try
            {
                target.clear();
                target.setSize ((int) reader.numChannels, numFrames, false, false, false);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }

            reader.read (&target, 0, numFrames, 0, true, true);
            return true;
        }

        void copyRecording (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& target)
        {
            target.clear();
            target.setSize (source.getNumChannels(), source.getNumSamples(), false, false, false);

            for (int c = 0; c < source.getNumChannels(); ++c)
                target.copyFrom (c, 0, source, c, 0, source.getNumSamples());
        }
    }

    bool loadInstrumentRecordings (ClarinetAudioProcessor& processor, const InstrumentInfo& info,
                                   const std::function<void (double)>& setProgress)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto lowest = info.lowestNote;
        const auto highest = info.highestNote;
        processor.lowestNote.store (lowest, std::memory_order_relaxed);
        processor.highestNote.store (highest, std::memory_order_relaxed);
        processor.instrumentGain.store (info.gain, std::memory_order_relaxed);

        const juce::File archive (processor.resourceArchivePath);

        if (processor.resourceArchivePath.isEmpty() || ! isArchivePresent (archive))
            return false;

        for (int pass = 0; pass < 2; ++pass)
        {
            const bool legato = pass == 0;
            auto* targets = legato ? processor.legatoSamples : processor.noteSamples;

            for (int n = lowest; n <= highest; ++n)
            {
                setProgress (ClarinetAudioProcessor::loadProgress (lowest, highest, pass, n));

                const auto name = ClarinetAudioProcessor::entryName (info.samplePrefix, lowest, n, legato);

                // The note above an even distance shares its recording: decode it once.
                if ((n - lowest) % 2 == 1)
                {
                    try
                    {
                        copyRecording (targets[n - 1], targets[n]);
                        continue;
                    }
                    catch (const std::bad_alloc&)
                    {
                        juce::Logger::outputDebugString ("Could not load track from file " + name);
                        return false;
                    }
                }

                // A name missing from the index must not be looked for at position 0:
                // the FLAC decoder scans forward for a stream and would find the first
                // entry of the archive there, playing the wrong recording.
                std::unique_ptr<juce::AudioFormatReader> reader;

                if (processor.entryOffsets.contains (name))
                {
                    auto stream = std::make_unique<ArchiveInputStream> (archive, processor.archiveKey);

                    if (! stream->setPosition (processor.entryOffsets[name]))
                        std::fprintf (stderr, "ERROR: Cannot set position for stream %s\n", name.toRawUTF8());

                    reader = createReader (formats, std::move (stream));
                }

                if (reader == nullptr || ! decodeInto (*reader, targets[n]))
                {
                    juce::Logger::outputDebugString ("Could not load track from file " + name);
                    return false;
                }
            }
        }

        // Loaded first, then no longer loading: nobody ever sees "neither" mid-way and
        // starts a second load.
        processor.instrumentLoaded.store (true, std::memory_order_release);
        processor.instrumentLoading.store (false, std::memory_order_release);
        return true;
    }
}
