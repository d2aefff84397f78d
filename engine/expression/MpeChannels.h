#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace sonabrix
{
    /** MPE: which MIDI channels are a zone's member channels, each its own note's, with
        its own pitch bend and pressure. A zone comes from the controller's MPE
        Configuration Message (the default, "Follow the controller") or from the "MPE"
        setting; with none, every channel is one (omni) as it always was.

        Audio thread only; allocates nothing. Channels are 1 to 16, as MIDI names them. */
    class MpeChannels
    {
    public:
        enum class Mode { off, lowerZone, upperZone, followController };

        /** The setting, once a block. Off forgets any zone; a zone set here stands for
            15 member channels unless the controller announces fewer. */
        void setMode (Mode mode) noexcept;

        /** Takes a controller message for the zone layout (the MCM, RPN 0 for the member
            channels' bend range) and a member channel's bend and pressure. */
        void handle (const juce::uint8* data, int numBytes) noexcept;

        /** Whether a zone is active, and whether a channel is one of its member channels. */
        bool active() const noexcept { return mode != Mode::off && layout.isActive(); }
        bool isMember (int channel) const noexcept;

        /** A member channel's bend in semitones (its wheel times the zone's bend range). */
        float semitones (int channel) const noexcept;

        /** A channel's last pressure (0 to 127). */
        int pressure (int channel) const noexcept { return pressures[(size_t) juce::jlimit (0, 15, channel - 1)]; }

        /** A channel's last value of a controller tracked per channel (the slide, CC 74). */
        int slide (int channel) const noexcept { return slides[(size_t) juce::jlimit (0, 15, channel - 1)]; }

        /** Every channel's bend and pressure back to rest (Reset All Controllers). */
        void resetControllers() noexcept;

    private:
        void applyMode() noexcept;

        Mode mode = Mode::followController;
        juce::MPEZoneLayout layout;
        std::array<float, 16> bends {};   // -1 to 1
        std::array<int, 16> pressures {};
        std::array<int, 16> slides {};
    };
}
