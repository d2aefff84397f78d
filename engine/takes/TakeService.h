// The app's takes: the recorder kept running, its journal on disk, and the saving of a
// take as MIDI and audio.
#pragma once

#include "engine/takes/Recorder.h"
#include "engine/takes/TakeFiles.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <optional>

class ClarinetAudioProcessor;

namespace sonabrix::takes
{
    /** Message thread (its renders run on a worker of its own).

        From start() on, every event the engine takes goes into the recorder; every two
        seconds what came since is appended to a journal in the data folder, so a crash
        loses at most those seconds. The journal a run leaves (however it ended) is read
        back at the next start: its takes are offered as the last session's.

        Saving writes into the music folder, whole or not at all, with readable names;
        one save (MIDI, audio or both) runs at a time, its progress readable while it
        renders. */
    class TakeService : private juce::Timer
    {
    public:
        struct Folders
        {
            juce::File data;   // the journal (the app's data folder)
            juce::File music;  // where takes are saved (~/Music/Sonabrix)
        };

        TakeService (ClarinetAudioProcessor& processor, Folders folders);
        ~TakeService() override;

        /** Starts recording (and the journal), once the processor has a rate. */
        void start();

        /** The takes of this session, oldest first; the last may still be going on. */
        const std::vector<Take>& getTakes() const noexcept { return recorder.getTakes(); }

        /** Takes recovered from a run that ended without closing (empty when none). */
        const std::vector<Take>& getRecoveredTakes() const noexcept;

        /** The rate of this session's and the recovered takes' frames. */
        double getSampleRate() const noexcept { return recorder.getSampleRate(); }

        /** What to save, and how. */
        struct SaveRequest
        {
            int id = 0;
            bool recovered = false;   // one of getRecoveredTakes()
            bool midi = true;
            bool audio = true;
            AudioSettings audioSettings;
        };

        /** Starts saving; false (and a message) when a save is still running or the take
            is not held. The files land in the music folder. */
        bool save (const SaveRequest& request);

        /** The player's mark: the first starts a take now (whatever plays or not until
            the next), the next ends it there. */
        void mark();

        /** Whether a marked take is going on. */
        bool isMarking() const noexcept { return recorder.isMarking(); }

        /** Saves the latest take as MIDI and audio (the default format). */
        bool saveLast();

        /** Plays a take through the app as it would be saved: rendered first (its
            progress as a save's), then added to the output. Stops any take playing. */
        bool play (int id, bool recovered = false);

        /** Stops the take playing (if any). */
        void stopPlaying();

        /** The take playing (0: none) and whether it is a recovered one. */
        int playingTake() const noexcept { return playingId; }
        bool playingRecovered() const noexcept { return playingFromRecovered; }

        /** How far the take playing is, 0..1 (-1: none plays). */
        double playPosition() const noexcept;

        /** Forgets a take. */
        void remove (int id, bool recovered = false);

        /** While a save runs: its progress 0..1; -1 when none runs. */
        double saveProgress() const noexcept { return progress.load(); }

        /** The outcome of the latest save, for the user ("Saved ...", or why not). */
        juce::String lastMessage() const;
        bool lastSaveFailed() const noexcept { return lastFailed.load(); }

        /** Waits for a save under way to end; false when it did not within the time. */
        bool waitForSave (int timeoutMilliseconds);

        /** Stops a save that is rendering. */
        void cancelSave() noexcept { cancel.store (true); }

        /** Bumped whenever the takes, a save's state or the message change: a window
            polls it. */
        std::atomic<int> changes { 0 };

        /** The frames of the block stream when a take's time is shown relative to now. */
        juce::int64 nowFrame() const noexcept;

        /** The folders in use. */
        const Folders& getFolders() const noexcept { return folders; }

        /** Writes the journal now (also done every two seconds and at the end). */
        void writeJournal();

        /** The recorder (tests). */
        Recorder& getRecorder() noexcept { return recorder; }

        /** A journal's largest size: beyond it a new journal starts from the present. */
        static constexpr juce::int64 journalLimitBytes = 64 * 1024 * 1024;

    private:
        void timerCallback() override;
        void startJournal();
        void readRecovered();
        void finishSave (const juce::StringArray& written, const juce::String& failure, const juce::File& folder);
        class SaveJob;

        ClarinetAudioProcessor& processor;
        Folders folders;
        Recorder recorder;
        std::unique_ptr<Recorder> recovered;
        bool started = false;

        std::unique_ptr<juce::FileOutputStream> journal;
        std::uint64_t journalled = 0;  // the recorder's events (counted since its start) already in the journal
        int ticks = 0;

        void publishPreview();

        std::unique_ptr<SaveJob> job;
        std::unique_ptr<Preview> rendered;   // handed over by a finished render to listen
        std::unique_ptr<Preview> playing;    // the one the blocks add to the output
        int playingId = 0, pendingId = 0;
        bool playingFromRecovered = false, pendingRecovered = false;
        std::atomic<double> progress { -1.0 };
        std::atomic<bool> cancel { false };
        std::atomic<bool> lastFailed { false };
        juce::String message;
        juce::CriticalSection messageLock;
    };
}
