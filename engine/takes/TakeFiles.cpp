/*
 * Turns a take into MIDI files and audio, and reads back what a MIDI file carries of it.
 * toMidiFile stores the start state and the seed beside the notes, and takeCarriedBy finds those
 * two again. renderTake replays the events block by block through a processor of its own and hands
 * the sound to a sink; renderToBuffer and renderToFile each give it a different one. An empty
 * startState is worked out by startStateOf when rendering, while the MIDI path writes the field as
 * it stands, so it has to be filled first.
 */
#include "engine/takes/TakeFiles.h"

#include "engine/ClarinetAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace sonabrix::takes
{
    namespace
    {
        // The sequencer-specific event that carries a take's state: a non-commercial
        // manufacturer id, a mark, the seed and the state.
        const char takeMark[] = "SonabrixTake1";

        /** Ticks per quarter and microseconds per quarter that make one tick one frame. */
        std::pair<int, int> timingFor (double sampleRate)
        {
            const auto rate = (int) std::lround (sampleRate);

            // The MIDI header has 15 bits for ticks per quarter, hence 32767. At 44100 each
            // half-second quarter gets 22050 ticks, which makes 44100 a second, one per frame.
            if (rate / 2 <= 32767 && rate % 2 == 0)
                return { rate / 2, 500000 };      // 120 beats a minute

            // 96000 would need 48000 ticks above, too many; quarters half as long need 24000.
            if (rate / 4 <= 32767 && rate % 4 == 0)
                return { rate / 4, 250000 };      // 240 beats a minute

            // This gives 1920 ticks a second: at 192000 a tick spans 100 frames, and toMidiFile
            // rounds events to the nearest one.
            return { 960, 500000 };               // a rate no whole tick matches
        }

        // Writes a length as MIDI files hold it: seven bits a byte, highest group first, the top
        // bit set on every byte but the last. The groups are gathered lowest first and written
        // backwards: 200 gives 0x48 then 0x81, and goes out as 0x81 0x48. Five bytes are enough
        // for 32 bits.
        void appendVariableLength (juce::MemoryOutputStream& out, juce::uint32 value)
        {
            juce::uint8 bytes[5];
            int n = 0;
            bytes[n++] = (juce::uint8) (value & 0x7f);

            while ((value >>= 7) != 0)
                bytes[n++] = (juce::uint8) ((value & 0x7f) | 0x80);

            while (n > 0)
                out.writeByte ((char) bytes[--n]);
        }

        /** The take's events as the engine plays them from a file: the instrument's
            changes as program changes on channel 1, in place of the parameter. */
        std::vector<Event> playableEvents (const TakeData& data, int instrumentParameter, int numInstruments)
        {
            std::vector<Event> events;

            for (const auto& e : data.events)
            {
                if (e.kind == Event::Kind::parameter && e.parameter == instrumentParameter)
                {
                    // The normalised range is spread over the instruments: with 5 of them, 0.5 * 4
                    // gives program 2. The clamp keeps a value outside 0 to 1 from naming an
                    // instrument past either end.
                    const auto program = (std::uint8_t) juce::jlimit (0, numInstruments - 1, (int) std::lround (e.value * (float) (numInstruments - 1)));
                    const std::uint8_t bytes[] { 0xc0, program };
                    events.push_back (Event::midi (e.frame, bytes, 2));
                }
                else
                {
                    // Other parameters and marks pass through in their place; toMidiFile leaves
                    // them out, while renderTake applies the parameters.
                    events.push_back (e);
                }
            }

            return events;
        }

        // Passed together with a count of 5. Both equal the defaults of instrumentParameter and
        // numInstruments in Recorder, and have to change with them.
        constexpr int instrumentIndex = 1; // the "Instrument" parameter's index
    }

    // Dots stand in the time because Windows allows no colon in a file name. Takes started within
    // the same second on the same instrument get the same name, and no extension is added. An
    // empty instrument name leaves a space at the end, which toMidiFile trims.
    juce::String fileNameFor (const Take& take, const juce::String& instrumentName)
    {
        return take.started.formatted ("%Y-%m-%d %H.%M.%S") + " " + instrumentName;
    }

    juce::MidiFile toMidiFile (const TakeData& data)
    {
        const auto [ticksPerQuarter, microsecondsPerQuarter] = timingFor (data.sampleRate);
        const auto ticksPerFrame = (double) ticksPerQuarter * 1.0e6 / (double) microsecondsPerQuarter / data.sampleRate;

        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarter), 0.0);
        track.addEvent (juce::MidiMessage::textMetaEvent (3, "Sonabrix " + fileNameFor (data.take, {}).trim()), 0.0);

        // The starting state and the seed, for a render of this file alone.
        {
            // takeCarriedBy reads this layout back, so the two must change together: one id byte,
            // the 13 characters of the mark without the closing zero, 8 bytes of seed, then the
            // state up to the end.
            juce::MemoryOutputStream payload;
            payload.writeByte (0x7d);
            payload.write (takeMark, sizeof (takeMark) - 1);
            payload.writeInt64 (renderSeed);
            payload.write (data.startState.getData(), data.startState.getSize());

            juce::MemoryOutputStream meta;
            meta.writeByte ((char) 0xff);
            meta.writeByte (0x7f);
            appendVariableLength (meta, (juce::uint32) payload.getDataSize());
            meta.write (payload.getData(), payload.getDataSize());
            track.addEvent (juce::MidiMessage (meta.getData(), (int) meta.getDataSize()), 0.0);
        }

        for (const auto& e : playableEvents (data, instrumentIndex, 5))
        {
            // Of the parameter changes, the file keeps just the instrument's, already turned into
            // program changes.
            if (e.kind != Event::Kind::midi || e.size == 0)
                continue;

            // At 44100 ticksPerFrame is 1 and the tick is the frame. At 192000 it is 0.01, so
            // frame 12345 lands on tick 123.
            const auto ticks = std::round ((double) e.frame * ticksPerFrame);
            track.addEvent (juce::MidiMessage (e.bytes.data(), (int) e.size, ticks), 0.0);
        }

        // Links note-ons to their note-offs; JUCE also inserts a note-off where a note is struck
        // again while still on.
        track.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarter);
        file.addTrack (track);
        return file;
    }

    // Searches the tracks in order and returns the first event that fits, or nullopt when the file
    // carries no take.
    std::optional<CarriedTake> takeCarriedBy (const juce::MidiFile& file)
    {
        const auto markLength = sizeof (takeMark) - 1;

        for (int t = 0; t < file.getNumTracks(); ++t)
        {
            for (const auto* holder : *file.getTrack (t))
            {
                const auto& m = holder->message;

                if (! m.isMetaEvent() || m.getMetaEventType() != 0x7f)
                    continue;

                const auto* d = m.getMetaEventData();
                const auto n = (size_t) m.getMetaEventLength();

                // The length is tested first: it keeps memcmp inside the data and the size of the
                // state below from wrapping under zero. The least accepted is 1 + 13 + 8 = 22
                // bytes, which gives an empty state.
                if (n < 1 + markLength + 8 || d[0] != 0x7d || std::memcmp (d + 1, takeMark, markLength) != 0)
                    continue;

                CarriedTake carried;
                juce::MemoryInputStream seed (d + 1 + markLength, 8, false);
                carried.seed = seed.readInt64();
                carried.state = juce::MemoryBlock (d + 1 + markLength + 8, n - 1 - markLength - 8);
                return carried;
            }
        }

        return std::nullopt;
    }

    // Lets write fill a hidden temporary file, which takes the destination's place only once all
    // of it has succeeded. A failure before that leaves an existing file as it was, and the
    // temporary one is deleted by its destructor.
    juce::Result writeWhole (const juce::File& destination, const std::function<juce::Result (juce::OutputStream&)>& write)
    {
        const auto folder = destination.getParentDirectory();

        if (! folder.createDirectory())
            return juce::Result::fail ("cannot create the folder " + folder.getFullPathName());

        const juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);

        {
            // The stream lives in a block of its own so that the file is closed before it is
            // moved; Windows can refuse to replace a file with one still open.
            auto stream = temporary.getFile().createOutputStream();

            if (stream == nullptr || stream->failedToOpen())
                return juce::Result::fail ("cannot write in " + folder.getFullPathName() + " (not writable?)");

            if (const auto result = write (*stream); result.failed())
                return result;

            // Bytes still in the stream's buffer are written here, so a full disk may not show
            // until the status is read afterwards.
            stream->flush();

            if (stream->getStatus().failed())
                return juce::Result::fail ("cannot write " + destination.getFileName() + ": " + stream->getStatus().getErrorMessage()
                                           + " (is the disk full?)");
        }

        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot put " + destination.getFileName() + " in " + folder.getFullPathName());

        return juce::Result::ok();
    }

    juce::Result writeMidiFile (const TakeData& data, const juce::File& destination)
    {
        // Recorder::dataFor gives empty events for an id it does not hold.
        if (data.events.empty())
            return juce::Result::fail ("the take is no longer held");

        const auto file = toMidiFile (data);

        return writeWhole (destination, [&] (juce::OutputStream& out)
        {
            return file.writeTo (out, 1) ? juce::Result::ok() : juce::Result::fail ("cannot write the MIDI file");
        });
    }

    // Has a short-lived processor load the base state, moves its parameters to their values at the
    // take's start, and returns the state it then reports.
    juce::MemoryBlock startStateOf (const TakeData& data, const juce::File& archive, const juce::String& key)
    {
        auto environment = ClarinetAudioProcessor::Environment::offline (archive);
        environment.archiveKey = key;
        environment.prepareEveryInstrument = false;
        ClarinetAudioProcessor processor (environment);
        processor.stopTimer();
        processor.setStateInformation (data.baseState.getData(), (int) data.baseState.getSize());

        const auto& parameters = processor.getParameters();

        // Comes after the base state is loaded, so that the take's own values are the ones that
        // stay. Parameters beyond the end of startParameters keep what the base state gave them.
        for (int i = 0; i < parameters.size() && i < (int) data.startParameters.size(); ++i)
            if (parameters[i]->getValue() != data.startParameters[(size_t) i])
                parameters[i]->setValueNotifyingHost (data.startParameters[(size_t) i]);

        processor.applyHostRequests();
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    // Renders the take in order from frame 0, calling sink with a block, the first frame to use
    // and a count. The sink stops the render by returning false. cancel is looked at while the
    // instrument loads and before each block.
    juce::Result renderTake (const TakeData& data, const juce::File& archive, const juce::String& key,
                             const std::function<void (double)>& progress, const std::atomic<bool>& cancel,
                             const std::function<bool (const juce::AudioBuffer<float>&, int, int)>& sink)
    {
        if (data.events.empty())
            return juce::Result::fail ("the take is no longer held");

        const auto state = data.startState.isEmpty() ? startStateOf (data, archive, key) : data.startState;

        auto environment = ClarinetAudioProcessor::Environment::offline (archive);
        environment.archiveKey = key;
        environment.reverbPath = ClarinetAudioProcessor::Environment::ReverbPath::offline;
        environment.prepareEveryInstrument = false;

        ClarinetAudioProcessor processor (environment);
        processor.stopTimer();
        processor.setNonRealtime (true);
        // The same seed that toMidiFile stores, so a render from the file can start from the same
        // random sequence.
        processor.random.setSeed (renderSeed);
        processor.setRateAndBufferSizeDetails (data.sampleRate, renderBlockSize);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        if (processor.store == nullptr || ! processor.store->waitUntilPrepared (processor.currentInstrument.load(), 60000,
                                                                                  [&cancel] { return cancel.load(); }))
            return juce::Result::fail (cancel.load() ? "cancelled" : "the instrument could not be loaded from " + archive.getFullPathName());

        processor.prepareToPlay (data.sampleRate, renderBlockSize);

        if (! processor.waitUntilReverbReady (10000))
            return juce::Result::fail ("the reverb did not get ready");

        const auto events = playableEvents (data, instrumentIndex, 5);
        const auto totalFrames = data.lengthFrames + (juce::int64) std::ceil (tailSeconds * data.sampleRate); // as the renderer counts
        const auto latency = (juce::int64) processor.getLatencySamples();
        // The output comes late by the latency, so that many more frames are run; the sink still
        // receives exactly totalFrames.
        const auto framesToRender = totalFrames + latency;

        juce::AudioBuffer<float> block (2, renderBlockSize);
        juce::MidiBuffer midi;
        size_t next = 0;

        for (juce::int64 start = 0; start < framesToRender; start += renderBlockSize)
        {
            if (cancel.load())
                return juce::Result::fail ("cancelled");

            const auto numFrames = (int) juce::jmin ((juce::int64) renderBlockSize, framesToRender - start);
            midi.clear();

            // Relies on events being in frame order: it stops at the first one beyond this block,
            // and next carries on from there.
            while (next < events.size() && events[next].frame < start + numFrames)
            {
                const auto& e = events[next++];

                // MIDI keeps its exact place within the block, but a parameter is set before
                // processBlock runs, whatever its frame in the block. Marks are passed over.
                if (e.kind == Event::Kind::midi && e.size > 0)
                    midi.addEvent (e.bytes.data(), (int) e.size, (int) juce::jmax ((juce::int64) 0, e.frame - start));
                else if (e.kind == Event::Kind::parameter)
                    if (auto* parameter = processor.getParameters()[(int) e.parameter])
                        parameter->setValueNotifyingHost (e.value);
            }

            // The last block can be shorter; the final true lets the buffer keep its memory.
            block.setSize (2, numFrames, false, false, true);
            processor.processBlock (block, midi);

            // The reverb's latency: its first frames are left out, so the audio is in time.
            const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numFrames, latency - start);

            // With blocks of 512 and a latency of 700, the first block would be skipped whole and
            // the sink not called; the second skips 700 - 512 = 188 and passes on 324.
            if (skip < numFrames && ! sink (block, skip, numFrames - skip))
                return juce::Result::fail ("cannot write the audio (is the disk full?)");

            if (progress != nullptr)
                progress ((double) (start + numFrames) / (double) framesToRender);
        }

        return juce::Result::ok();
    }

    // Fills audio with the take and its tail. If the render fails or is cancelled midway, audio
    // holds what was done so far, followed by silence.
    juce::Result renderToBuffer (const TakeData& data, const juce::File& archive, const juce::String& key,
                                 juce::AudioBuffer<float>& audio, const std::function<void (double)>& progress,
                                 const std::atomic<bool>& cancel)
    {
        const auto frames = data.lengthFrames + (juce::int64) std::ceil (tailSeconds * data.sampleRate);

        // Checked before the cast to int below, which a longer take could overflow.
        if (frames > (juce::int64) std::numeric_limits<int>::max() / 2)
            return juce::Result::fail ("the take is too long to hold in memory");

        audio.setSize (2, (int) frames);
        audio.clear();
        int written = 0;

        return renderTake (data, archive, key, progress, cancel, [&] (const juce::AudioBuffer<float>& block, int from, int count)
        {
            // renderTake counts its frames by the same formula, so this normally equals count; the
            // limit keeps the copy inside the buffer if the two ever differ.
            const auto n = juce::jmin (count, audio.getNumSamples() - written);

            for (int c = 0; c < 2; ++c)
                audio.copyFrom (c, written, block, c, from, n);

            written += n;
            return true;
        });
    }

    juce::Result renderToFile (const TakeData& data, const juce::File& archive, const juce::String& key,
                               const AudioSettings& settings, const juce::File& destination,
                               const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
    {
        if (data.events.empty())
            return juce::Result::fail ("the take is no longer held");

        // Anything but 16, or 32 in a WAV, becomes 24: asking for 32 with FLAC gives 24.
        const auto bits = settings.bitsPerSample == 16 ? 16 : (settings.bitsPerSample == 32 && settings.format == AudioFormat::wav ? 32 : 24);
        const auto folder = destination.getParentDirectory();

        if (! folder.createDirectory())
            return juce::Result::fail ("cannot create the folder " + folder.getFullPathName());

        std::unique_ptr<juce::AudioFormat> format;

        if (settings.format == AudioFormat::flac)
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // Written beside the destination under a hidden name, renamed when whole; the
        // temporary file goes on any failure.
        const juce::TemporaryFile temporary (destination, juce::TemporaryFile::useHiddenFile);
        // Declared after temporary, so on an early return it is destroyed first and closes the
        // file before that file is deleted.
        std::unique_ptr<juce::AudioFormatWriter> writer;

        {
            auto stream = temporary.getFile().createOutputStream();

            if (stream == nullptr || stream->failedToOpen())
                return juce::Result::fail ("cannot write in " + folder.getFullPathName() + " (not writable?)");

            // The writer takes over the stream only if it is created; until the release below, the
            // unique_ptr still frees it on failure.
            writer.reset (format->createWriterFor (stream.get(), data.sampleRate, 2, bits, {}, 0));

            if (writer == nullptr)
                return juce::Result::fail ("cannot write this format at " + juce::String (data.sampleRate) + " Hz");

            stream.release(); // the writer owns it now
        }

        const auto result = renderTake (data, archive, key, progress, cancel, [&] (const juce::AudioBuffer<float>& block, int from, int count)
        {
            return writer->writeFromAudioSampleBuffer (block, from, count);
        });

        // Puts the file's name into the sink's message: "cannot write the audio" becomes "cannot
        // write" and the name. Messages without those words, such as "cancelled", pass unchanged.
        if (result.failed())
            return juce::Result::fail (result.getErrorMessage().replace ("the audio", destination.getFileName()));

        writer.reset(); // finishes the file (its header and sizes) and closes it

        if (temporary.getFile().getSize() == 0 || ! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot put " + destination.getFileName() + " in " + folder.getFullPathName());

        return juce::Result::ok();
    }
}
