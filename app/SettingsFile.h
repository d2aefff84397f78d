#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace sonabrix
{
    /** The standalone app's settings: the values JUCE's standalone host keeps (the
        processor's state block, the audio setup, the window's place), in the very file
        format of JUCE's PropertiesFile, read and written with care that class lacks.

        Reading goes through the settings guard: a file that cannot be read safely is
        never handed to an XML parser; the set starts empty and couldNotBeRead() says so.
        Such a file is never written over: it stays as it was.

        Writing is whole or not at all: the text goes to a temporary file beside the
        settings, is flushed to the disk, checked to be there in full (JUCE's file stream
        takes a short write, as on a full disk, for success) and only then renamed over
        the settings file. A failed write leaves the previous file as it was. */
    class SettingsFile final : public juce::PropertySet
    {
    public:
        explicit SettingsFile (const juce::File& file);

        const juce::File& getFile() const noexcept { return file; }

        /** The file existed but could not be read: the values are the program's defaults
            and save() refuses to replace the file. */
        bool couldNotBeRead() const noexcept { return unreadable; }

        /** Whether a value changed since the file was read or last written. */
        bool hasUnsavedChanges() const;

        /** Writes every value; on failure says why, and the previous file is untouched. */
        juce::Result save();

    private:
        void propertyChanged() override;

        const juce::File file;
        bool unreadable = false;
        bool unsaved = false;
    };

    /** Keeps the settings file up to date while the program runs, so that a crash, a kill
        or a power cut loses a few seconds of changes at most. Every interval, on the
        message thread, capture() copies the program's state into the settings (a
        PropertySet marks a value changed only when it differs, so an idle program writes
        nothing), and what changed is written at once.

        A write that fails calls onFailure with the reason, once; the next attempt comes
        with the next change (or at the quit, which the program saves itself), and once a
        write has worked again, a later failure is told again. */
    class SettingsSaver final : private juce::Timer
    {
    public:
        SettingsSaver (SettingsFile& settings, std::function<void()> capture,
                       std::function<void (const juce::String& reason)> onFailure,
                       int intervalMilliseconds = 2000);
        ~SettingsSaver() override;

        /** One round: capture, then write when something changed. False when a write
            failed (now or, with nothing changed since, the last time). */
        bool saveChanges();

    private:
        void timerCallback() override { saveChanges(); }

        SettingsFile& settings;
        std::function<void()> capture;
        std::function<void (const juce::String&)> onFailure;
        bool failing = false;
        juce::StringPairArray valuesThatFailed;
    };
}
