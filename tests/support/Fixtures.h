#pragma once

#include "engine/archive/ArchiveWriter.h"
#include "engine/ClarinetAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <clocale>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

namespace fixtures
{
    /** Whether two runs of bytes are the same. memcmp, and JUCE's MemoryBlock::operator==
        through it, must not be handed the null data of an empty block, even for a length
        of zero. */
    bool sameBytes (const void* a, const void* b, size_t length);
    bool sameBlock (const juce::MemoryBlock& a, const juce::MemoryBlock& b);

    /** A 70-character key, as the build would supply. */
    inline const juce::String testKey = "Kq3!vZ8#pL1@xR5$wN7%tY2^mB9&cF4*hJ6(dG0)sA-_=+[]{}<>?/|~.,;:abcdefghij";

    /** A scratch folder removed with the fixture. */
    struct TempFolder
    {
        TempFolder();
        ~TempFolder();
        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    /** A FLAC stream of the buffer's channels at 44,100 Hz, 24-bit so that values on a
        1/2^23 grid come back exactly. */
    juce::MemoryBlock flacOf (const juce::AudioBuffer<float>& audio, int bitsPerSample = 24);

    /** numChannels x numFrames where channel c, frame i holds fn (c, i). */
    juce::AudioBuffer<float> makeAudio (int numChannels, int numFrames, const std::function<float (int, int)>& fn);

    /** Value quantised to the 24-bit grid, so it survives a FLAC round trip exactly. */
    inline float q24 (double v) { return (float) (std::round (v * 8388608.0) / 8388608.0); }

    /** Every entry of one catalogue row but those named in leaveOut, each made by the
        callback (entry number N). */
    void addInstrumentEntries (sonabrix::ArchiveWriter& writer, const InstrumentInfo& info,
                               const std::function<juce::MemoryBlock (bool legato, int number)>& makeEntry,
                               const juce::StringArray& leaveOut = {});

    /** The recording note n of the chosen instrument plays, whole, as floats
        (s / 2^(bits - 1), as JUCE's reader gives them); empty when there is none. */
    juce::AudioBuffer<float> storedRecording (ClarinetAudioProcessor& processor, int note, bool legato);

    /** A state block ("VC2!", length, text, zero) holding the given XML text. */
    juce::MemoryBlock stateBlock (const juce::String& xmlText);

    /** The process's C locale (setlocale) and C++ locale (std::locale::global) set to one
        with a decimal comma, as a plug-in host may set them from its user's environment;
        both are put back at the end of the scope. installed is false (and nothing
        changed) where the machine lacks the locale. */
    struct CommaDecimalLocale
    {
        static constexpr const char* name = "de_DE.UTF-8"; // Debian's locales-all has it

        CommaDecimalLocale()
        {
            try
            {
                previous = std::locale::global (std::locale (name));
            }
            catch (const std::runtime_error&)
            {
                return; // not installed
            }

            installed = std::setlocale (LC_ALL, name) != nullptr;
        }

        ~CommaDecimalLocale()
        {
            std::locale::global (previous);
            std::setlocale (LC_ALL, previousC.c_str());
        }

        std::string previousC = std::setlocale (LC_ALL, nullptr);
        std::locale previous;
        bool installed = false;
    };

    /** What a processor reported through its environment. */
    struct Reports
    {
        juce::StringArray warnings;
        int endRequests = 0;
    };

    /** An environment for tests: the given archive and key, no windows, reports kept. */
    ClarinetAudioProcessor::Environment environment (const juce::File& archive, const juce::String& key, Reports& reports);

    /** Gives the processor a rate and block size the way a host does. */
    void prepare (ClarinetAudioProcessor& processor, double sampleRate = 44100.0, int blockSize = 512);
}
