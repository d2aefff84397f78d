/*
 * Keeps recording what is played and turns chosen takes into files or into sound. A timer on the
 * message thread moves the engine's queued events into the recorder, appends them to a journal and
 * clears away finished jobs. Saving and playing both copy one take into a worker thread, which
 * reports back through finishSave(). A take to listen to is rendered into memory, and a later tick
 * hands it to the processor. The last run's journal has to be moved aside before recording starts,
 * because a new journal deletes whatever bears its name.
 */
#include "engine/takes/TakeService.h"

#include "engine/ClarinetAudioProcessor.h"

namespace sonabrix::takes
{
    namespace
    {
        constexpr int tickMilliseconds = 200;
        // 10 ticks of 200 ms make 2000 ms.
        constexpr int journalEveryTicks = 10;  // two seconds
        constexpr juce::uint32 journalMagic = 0x534e4a31; // "SNJ1"

        const char* journalName = "journal.snj";
        const char* previousJournalName = "journal-previous.snj";

        // One event in the journal: frame, kind, size, three bytes, parameter, value.
        constexpr int recordBytes = 8 + 1 + 1 + 3 + 2 + 4;

        // The fields go out one by one, not as the struct in memory, so padding never reaches the
        // file. Order and widths must match readEvent() and recordBytes: 8 + 1 + 1 + 3 + 2 + 4 =
        // 19 bytes.
        void writeEvent (juce::OutputStream& out, const Event& e)
        {
            out.writeInt64 (e.frame);
            out.writeByte ((char) e.kind);
            out.writeByte ((char) e.size);
            out.write (e.bytes.data(), 3);
            out.writeShort (e.parameter);
            out.writeFloat (e.value);
        }

        bool readEvent (juce::InputStream& in, Event& e)
        {
            // JUCE's streams give zeros past their end, so a record with only 18 of its 19 bytes
            // left would otherwise read as an event with a made-up value.
            if (in.getNumBytesRemaining() < recordBytes)
                return false;

            e.frame = in.readInt64();
            const auto kind = in.readByte();
            // An unknown kind is stored as midi here, but the return below refuses it. The numbers
            // 1 and 2 have to stay what the cast in writeEvent() gives for these two kinds.
            e.kind = kind == 1 ? Event::Kind::parameter : (kind == 2 ? Event::Kind::mark : Event::Kind::midi);
            // The byte is signed: a damaged 0xFF reads as -1 and becomes 0, and a 9 becomes 3, so
            // size never claims more than the three bytes kept.
            e.size = (std::uint8_t) juce::jlimit (0, 3, (int) in.readByte());
            in.read (e.bytes.data(), 3);
            e.parameter = in.readShort();
            e.value = in.readFloat();
            return kind >= 0 && kind <= 2;
        }

        juce::String describe (const Take& take, const juce::String& instrument)
        {
            return take.started.formatted ("%H:%M:%S") + " (" + instrument + ")";
        }
    }

    //==============================================================================
    /** A save on its own thread: the MIDI file at once, then the audio rendered. */
    class TakeService::SaveJob : public juce::Thread
    {
    public:
        // The job owns its copy of the take, so the recorder can go on changing or forget the take
        // while it renders. With listenIn set, the request's midi and audio flags and the base
        // name are not looked at.
        SaveJob (TakeService& ownerIn, TakeData dataIn, SaveRequest requestIn, juce::String baseNameIn, bool listenIn = false)
            : juce::Thread ("Sonabrix take render"), owner (ownerIn), data (std::move (dataIn)), request (requestIn),
              baseName (std::move (baseNameIn)), listen (listenIn)
        {
        }

        // Waits up to 30 seconds for the thread. run() does not look at the thread's own exit
        // flag: a render is told to stop through owner.cancel, which the service's destructor sets
        // before it destroys the job.
        ~SaveJob() override { stopThread (30000); }

        void run() override
        {
            const auto& environment = owner.processor.getEnvironment();
            const auto folder = owner.folders.music;
            juce::StringArray written;
            juce::String failure;
            // Worked out once, here on the worker, for whatever follows. It has to come before
            // writeMidiFile(), since the MIDI file carries this state, and the render then finds
            // it filled in and need not work it out again.
            data.startState = startStateOf (data, environment.archive, environment.archiveKey);

            if (listen)
            {
                // Held locally until the render succeeds, so a failed or cancelled one leaves
                // owner.rendered empty and nothing gets played.
                auto preview = std::make_unique<Preview>();
                const auto result = renderToBuffer (data, environment.archive, environment.archiveKey, preview->audio,
                                                    [this] (double p) { owner.progress.store (juce::jlimit (0.0, 1.0, p)); },
                                                    owner.cancel);

                if (result.wasOk())
                    owner.rendered = std::move (preview); // published by the message thread once this thread ends

                owner.finishSave ({}, result.wasOk() ? juce::String() : result.getErrorMessage(), {});
                return;
            }

            // The MIDI file is written before the long render. Cancelling the audio therefore
            // leaves the .mid in place, and written lets the closing message name it.
            if (request.midi)
            {
                const auto file = folder.getChildFile (baseName + ".mid");

                if (const auto result = writeMidiFile (data, file); result.failed())
                    failure = result.getErrorMessage();
                else
                    written.add (file.getFileName());
            }

            // Skipped when the MIDI file failed, so the first failure is the one reported.
            if (request.audio && failure.isEmpty())
            {
                const auto extension = request.audioSettings.format == AudioFormat::flac ? ".flac" : ".wav";
                const auto file = folder.getChildFile (baseName + extension);
                const auto result = renderToFile (data, environment.archive, environment.archiveKey, request.audioSettings, file,
                                                  [this] (double p) { owner.progress.store (juce::jlimit (0.0, 1.0, p)); },
                                                  owner.cancel);

                if (result.failed())
                    failure = result.getErrorMessage();
                else
                    written.add (file.getFileName());
            }

            owner.finishSave (written, failure, folder);
        }

    private:
        TakeService& owner;
        TakeData data;
        SaveRequest request;
        juce::String baseName;
        bool listen = false;
    };

    //==============================================================================
    TakeService::TakeService (ClarinetAudioProcessor& p, Folders f)
        : processor (p), folders (std::move (f))
    {
        // Both are set before readRecovered(), which copies them to the recorder it fills from the
        // old journal.
        recorder.instrumentParameter = 1;
        recorder.numInstruments = sonabrix::numInstruments;
        readRecovered();
        startTimer (tickMilliseconds);
    }

    TakeService::~TakeService()
    {
        // No tick may start recording or publish a preview from here on. cancel comes before
        // job.reset(), which waits for the thread: a render under way would otherwise hold up
        // closing.
        stopTimer();
        cancel.store (true);
        job.reset();
        stopPlaying();
        processor.takeQueue.store (nullptr, std::memory_order_release);

        if (started)
        {
            // Picks up what was queued since the last tick, for the final journal write. The
            // journal stays on disk after an ordinary end too, and the next start reads it.
            recorder.drain (processor.framesProcessed.load());
            writeJournal();
        }
    }

    const std::vector<Take>& TakeService::getRecoveredTakes() const noexcept
    {
        // The function returns a reference, so the empty list has to outlive the call.
        static const std::vector<Take> none;
        return recovered != nullptr ? recovered->getTakes() : none;
    }

    juce::int64 TakeService::nowFrame() const noexcept
    {
        return processor.framesProcessed.load (std::memory_order_acquire);
    }

    void TakeService::start()
    {
        // A processor not yet prepared has a rate of 0. started then stays as it was, and the
        // timer tries again at its next tick.
        const auto rate = processor.getSampleRate();

        if (rate <= 0.0)
            return;

        // Withdrawn before the recorder begins anew and offered again after begin(), so blocks
        // starting in between find no queue.
        processor.takeQueue.store (nullptr, std::memory_order_release);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        std::vector<float> values;

        // Normalised values, 0..1, which is also the range readRecovered() holds them to when it
        // reads them back.
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());

        recorder.begin (state, std::move (values), processor.framesProcessed.load(), rate);
        processor.takeQueue.store (&recorder.queue, std::memory_order_release);
        started = true;
        // Comes after begin(), because the journal's header is copied from the recorder's rate,
        // base frame, parameters and state.
        startJournal();
        ++changes;
    }

    void TakeService::timerCallback()
    {
        // Recording starts once the device runs, and again when its rate changes.
        if (! started || processor.getSampleRate() != recorder.getSampleRate())
        {
            // With no rate to be had, start() changes nothing. Before the first start the tick
            // ends just below; later it carries on with the recorder as it stands and tries again
            // next time.
            start();

            if (! started)
                return;
        }

        if (recorder.drain (nowFrame()))
            ++changes;

        // Written after the drain above, so the events just taken over are included.
        if (++ticks % journalEveryTicks == 0)
            writeJournal();

        // Only once the thread has ended may the message thread touch rendered, which has no lock.
        // After a save to files it is empty and publishPreview() does nothing.
        if (job != nullptr && ! job->isThreadRunning())
        {
            job.reset();
            publishPreview();
        }

        if (playing != nullptr && playing->finished.load())
            stopPlaying();
    }

    void TakeService::publishPreview()
    {
        if (rendered == nullptr)
            return;

        // Must come before the new ids are set, since stopping puts playingId back to 0.
        stopPlaying();
        playing = std::move (rendered);
        playingId = pendingId;
        playingFromRecovered = pendingRecovered;
        // The processor gets a bare pointer, stored only after playing owns the buffer.
        // stopPlaying() takes it back before the buffer is freed.
        processor.preview.store (playing.get(), std::memory_order_release);
        ++changes;
    }

    void TakeService::stopPlaying()
    {
        if (playing == nullptr)
            return;

        // Taken away first; let go of once no block can still be adding it.
        processor.preview.store (nullptr, std::memory_order_release);
        processor.waitForBlocksInFlight();
        playing.reset();
        // playingFromRecovered keeps its last value, so it means something only while playingId is
        // not 0.
        playingId = 0;
        ++changes;
    }

    double TakeService::playPosition() const noexcept
    {
        if (playing == nullptr || playing->audio.getNumSamples() == 0)
            return -1.0;

        // Position 24000 in a take of 96000 samples gives 0.25. The check above keeps an empty
        // take from dividing by zero.
        return (double) playing->position.load() / (double) playing->audio.getNumSamples();
    }

    bool TakeService::play (int id, bool fromRecovered)
    {
        if (job != nullptr && job->isThreadRunning())
        {
            const juce::ScopedLock lock (messageLock);
            message = "A take is still being prepared.";
            ++changes;
            return false;
        }

        job.reset();
        auto* source = fromRecovered ? recovered.get() : &recorder;

        // Brings in events still queued, so the copy made below reaches up to now. Recovered takes
        // come from a finished run and have no queue to drain.
        if (! fromRecovered)
            recorder.drain (nowFrame());

        if (source == nullptr || source->find (id) == nullptr)
        {
            const juce::ScopedLock lock (messageLock);
            message = "That take is no longer kept.";
            lastFailed.store (true);
            ++changes;
            return false;
        }

        stopPlaying();
        // A render that ended since the last tick may be waiting here unpublished. Dropping it
        // keeps an earlier take from being played under the new id.
        rendered.reset();
        pendingId = id;
        pendingRecovered = fromRecovered;
        // A cancel from before, even one sent while nothing ran, would stop the new render at
        // once.
        cancel.store (false);
        progress.store (0.0);
        lastFailed.store (false);
        {
            const juce::ScopedLock lock (messageLock);
            message = "Preparing the take to play…";
        }

        SaveRequest request;
        request.id = id;
        request.recovered = fromRecovered;
        job = std::make_unique<SaveJob> (*this, source->dataFor (id), request, juce::String(), true);
        job->startThread();
        ++changes;
        return true;
    }

    //==============================================================================
    void TakeService::startJournal()
    {
        // The old stream is closed before its file is deleted, as Windows does not delete a file
        // that is open.
        journal.reset();

        // Without a folder journal stays null: recording goes on and writeJournal() returns at
        // once.
        if (! folders.data.createDirectory())
            return;

        const auto file = folders.data.getChildFile (journalName);
        // JUCE's FileOutputStream appends to a file that exists, so an old header and its events
        // would stay in front.
        file.deleteFile();
        journal = std::make_unique<juce::FileOutputStream> (file);

        if (journal->failedToOpen())
        {
            journal.reset();
            return;
        }

        // The header's order is the one readRecovered() reads. The fixed part is 4 + 8 + 8 + 8 + 4
        // = 32 bytes, the smallest length accepted there; the parameters, the state's size and the
        // state follow.
        journal->writeInt (journalMagic);
        journal->writeDouble (recorder.getSampleRate());
        journal->writeInt64 (recorder.getBaseTime().toMilliseconds());
        journal->writeInt64 (recorder.getBaseFrame());
        journal->writeInt ((int) recorder.getBaseParameters().size());

        for (auto v : recorder.getBaseParameters())
            journal->writeFloat (v);

        journal->writeInt ((int) recorder.getBaseState().getSize());
        journal->write (recorder.getBaseState().getData(), recorder.getBaseState().getSize());
        journal->flush();

        // The header holds where the history starts from: every event still held follows.
        journalled = recorder.getEventsTaken() - (std::uint64_t) recorder.getHistory().size();
    }

    void TakeService::writeJournal()
    {
        if (journal == nullptr)
            return;

        // The history holds the latest events; those before its front were let go of
        // (older than an hour) and are in the journal already.
        const auto& history = recorder.getHistory();
        const auto taken = recorder.getEventsTaken();
        const auto front = taken - (std::uint64_t) history.size();

        // Events are numbered since the recorder's start. With 1000 taken and 400 held, front is
        // 600; if 950 are journalled, numbers 950 to 999 are written from places 350 to 399. The
        // max keeps the index from going below 0 when events left the history unwritten.
        for (auto i = std::max (journalled, front); i < taken; ++i)
            writeEvent (*journal, history[(size_t) (i - front)]);

        journalled = taken;
        journal->flush();

        // A journal grown past its bound is written again from what the recorder still
        // holds: the oldest events go first.
        if (journal->getPosition() > journalLimitBytes)
        {
            // This sets journalled back to the first event still held, so the call after it writes
            // the whole history into the new file.
            startJournal();
            writeJournal();
        }
    }

    void TakeService::readRecovered()
    {
        const auto file = folders.data.getChildFile (journalName);

        if (! file.existsAsFile())
            return;

        // What a run that did not end cleanly left: kept aside, read, offered.
        const auto previous = folders.data.getChildFile (previousJournalName);
        // One earlier journal is kept at most: takes from the run before last go with this file.
        previous.deleteFile();

        if (! file.moveFileTo (previous))
            return;

        juce::FileInputStream in (previous);

        // The length is checked before anything is read, and 32 bytes is the fixed part of the
        // header.
        if (in.failedToOpen() || in.getTotalLength() < 32 || (juce::uint32) in.readInt() != journalMagic)
            return;

        const auto rate = in.readDouble();
        const auto time = juce::Time (in.readInt64());
        const auto frame = in.readInt64();
        const auto numParameters = in.readInt();

        // Written as a negated range so that a NaN rate is refused as well. The count is bounded
        // before it is multiplied, and the extra 4 bytes are the state's size, read next.
        if (! (rate >= 8000.0 && rate <= 384000.0) || numParameters < 0 || numParameters > 256
            || in.getNumBytesRemaining() < numParameters * 4 + 4)
            return;

        std::vector<float> values;

        for (int i = 0; i < numParameters; ++i)
            values.push_back (juce::jlimit (0.0f, 1.0f, in.readFloat()));

        const auto stateSize = in.readInt();

        // A damaged size could otherwise ask for far more memory than the file has bytes.
        if (stateSize < 0 || stateSize > in.getNumBytesRemaining())
            return;

        juce::MemoryBlock state;
        in.readIntoMemoryBlock (state, stateSize);

        auto r = std::make_unique<Recorder>();
        r->instrumentParameter = recorder.instrumentParameter;
        r->numInstruments = recorder.numInstruments;
        // The journal's own start time is passed on, so recovered takes keep the clock times at
        // which they were played.
        r->begin (state, values, frame, rate, time);
        Event e;
        juce::int64 last = frame;

        // A record cut short by the crash ends the journal.
        while (readEvent (in, e))
        {
            // Frames may repeat but never go back. A smaller one is taken as damage, and reading
            // ends there with the events before it kept.
            if (e.frame < last)
                break;

            last = e.frame;
            r->add (e);
        }

        // Whatever was going on when the run ended has ended.
        r->drain (last);
        r->finishAll();

        if (! r->getTakes().empty())
            recovered = std::move (r);
    }

    //==============================================================================
    bool TakeService::save (const SaveRequest& request)
    {
        if (job != nullptr && job->isThreadRunning())
        {
            const juce::ScopedLock lock (messageLock);
            message = "A take is still being saved.";
            ++changes;
            return false;
        }

        job.reset();
        auto* source = request.recovered ? recovered.get() : &recorder;

        // Draining comes before find(), because take is used down to the message below and a drain
        // can change the list it was found in.
        if (! request.recovered)
            recorder.drain (nowFrame());

        const auto* take = source != nullptr ? source->find (request.id) : nullptr;

        if (take == nullptr || (! request.midi && ! request.audio))
        {
            const juce::ScopedLock lock (messageLock);
            message = "That take is no longer kept.";
            lastFailed.store (true);
            ++changes;
            return false;
        }

        auto data = source->dataFor (request.id);
        const auto name = processor.getProgramName (take->instrument);
        // The check below looks at all three extensions, whatever was asked for, so a take's files
        // share one name: an existing .wav alone makes a MIDI-only save "... (2)". Each round
        // builds the name afresh, giving "(3)" and not "(2) (3)".
        auto baseName = fileNameFor (*take, name);

        // Never over a file already there.
        for (int n = 2; folders.music.getChildFile (baseName + ".mid").exists() || folders.music.getChildFile (baseName + ".flac").exists()
                        || folders.music.getChildFile (baseName + ".wav").exists(); ++n)
            baseName = fileNameFor (*take, name) + " (" + juce::String (n) + ")";

        // Set before the thread starts, since the worker writes progress and lastFailed itself.
        cancel.store (false);
        progress.store (0.0);
        lastFailed.store (false);
        {
            const juce::ScopedLock lock (messageLock);
            message = "Saving the take of " + describe (*take, name) + "…";
        }

        job = std::make_unique<SaveJob> (*this, std::move (data), request, baseName);
        job->startThread();
        ++changes;
        return true;
    }

    bool TakeService::waitForSave (int timeoutMilliseconds)
    {
        // True when there is no job. A render to listen to counts as a job here too.
        return job == nullptr || job->waitForThreadToExit (timeoutMilliseconds);
    }

    void TakeService::mark()
    {
        if (! started)
            return;

        // After everything the blocks handed over, so the mark falls in order.
        const auto now = nowFrame();
        // The drain and the mark use the same frame, read once above.
        recorder.drain (now);
        recorder.add (Event::mark (now));
        ++changes;
    }

    bool TakeService::saveLast()
    {
        recorder.drain (nowFrame());
        const auto& list = recorder.getTakes();

        if (list.empty())
        {
            const juce::ScopedLock lock (messageLock);
            message = "Nothing has been played yet.";
            lastFailed.store (true);
            ++changes;
            return false;
        }

        SaveRequest request;
        // The id is copied out before save(), which drains again and may change the list.
        request.id = list.back().id;
        return save (request);
    }

    // Called on the worker thread, so the message is set under the lock and the rest goes through
    // atomics.
    void TakeService::finishSave (const juce::StringArray& written, const juce::String& failure, const juce::File& folder)
    {
        {
            const juce::ScopedLock lock (messageLock);

            // An empty folder is how the worker says it was rendering to listen. The text
            // "cancelled" is compared as it stands, so it has to match what the render functions
            // return.
            if (folder == juce::File()) // a take rendered to listen to
                message = failure.isEmpty() ? juce::String ("Playing the take.")
                                            : (failure == "cancelled" ? juce::String ("Stopped.") : "Cannot play the take: " + failure);
            else if (failure.isNotEmpty())
                message = (failure == "cancelled" ? juce::String ("Saving was cancelled.") : "Not saved: " + failure)
                          + (written.isEmpty() ? juce::String() : " (" + written.joinIntoString (", ") + " saved)");
            else
                message = "Saved " + written.joinIntoString (" and ") + " in " + folder.getFullPathName();
        }

        // A cancelled save counts as failed too. changes is bumped last, so a window that sees the
        // new count finds the message and progress already in place.
        lastFailed.store (failure.isNotEmpty());
        progress.store (-1.0);
        ++changes;
    }

    void TakeService::remove (int id, bool fromRecovered)
    {
        if (fromRecovered)
        {
            if (recovered != nullptr)
                recovered->remove (id);
        }
        else
        {
            // A save under way is not disturbed, as it works on its own copy.
            recorder.remove (id);
        }

        ++changes;
    }

    juce::String TakeService::lastMessage() const
    {
        // Returns a copy made under the lock, because the worker may replace the message at any
        // moment.
        const juce::ScopedLock lock (messageLock);
        return message;
    }
}
