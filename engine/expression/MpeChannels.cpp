/*
 * Keeps the MPE zones and the last bend, pressure and slide of each channel. handle feeds
 * controller messages to JUCE's zone layout and stores the values by channel, member or not;
 * semitones applies the zone's range when asked, so a later change of range also affects a bend
 * already held. applyMode runs after a change to the layout, to put the zone of the setting back.
 */
#include "engine/expression/MpeChannels.h"

namespace sonabrix
{
    void MpeChannels::setMode (Mode newMode) noexcept
    {
        // Called once a block: without this test the zones learnt from the controller would be
        // cleared each time.
        if (newMode == mode)
            return;

        mode = newMode;
        layout.clearAllZones();
        applyMode();
    }

    void MpeChannels::applyMode() noexcept
    {
        // A zone the setting asks for stands whatever the controller says, at the member
        // count it announced when it announced one for that side.
        if (mode == Mode::lowerZone && ! layout.getLowerZone().isActive())
            layout.setLowerZone (15);
        else if (mode == Mode::upperZone && ! layout.getUpperZone().isActive())
            layout.setUpperZone (15);

        // Zero members makes a zone inactive, so a forced side stands alone.
        if (mode == Mode::lowerZone && layout.getUpperZone().isActive())
            layout.setUpperZone (0);
        else if (mode == Mode::upperZone && layout.getLowerZone().isActive())
            layout.setLowerZone (0);
    }

    void MpeChannels::handle (const juce::uint8* data, int numBytes) noexcept
    {
        if (numBytes < 2 || mode == Mode::off)
            return;

        const auto status = data[0] & 0xf0;
        const auto channel = (data[0] & 0x0f) + 1;
        const auto index = (size_t) channel - 1;

        if (status == 0xb0 && numBytes >= 3)
        {
            // Three bytes at most: the message lives inside MidiMessage, nothing is allocated.
            layout.processNextMidiEvent (juce::MidiMessage (data[0], data[1] & 0x7f, data[2] & 0x7f));
            applyMode();

            if ((data[1] & 0x7f) == 74)
                slides[index] = data[2] & 0x7f;
        }
        else if (status == 0xe0 && numBytes >= 3)
        {
            // The low seven bits come first: data bytes 0 and 96 make 12288, hence 0.5, and the
            // centre, 8192, gives 0.
            bends[index] = (float) (((data[2] & 0x7f) * 128 + (data[1] & 0x7f)) / 8192.0 - 1.0);
        }
        else if (status == 0xd0)
        {
            pressures[index] = data[1] & 0x7f;
        }
    }

    bool MpeChannels::isMember (int channel) const noexcept
    {
        return active() && (layout.getLowerZone().isUsingChannelAsMemberChannel (channel)
                            || layout.getUpperZone().isUsingChannelAsMemberChannel (channel));
    }

    float MpeChannels::semitones (int channel) const noexcept
    {
        if (! isMember (channel))
            return 0.0f;

        const auto zone = layout.getLowerZone().isUsingChannelAsMemberChannel (channel) ? layout.getLowerZone() : layout.getUpperZone();
        // A bend of 0.5 with a range of 48 gives 24 semitones.
        return bends[(size_t) channel - 1] * (float) zone.perNotePitchbendRange;
    }

    void MpeChannels::resetControllers() noexcept
    {
        bends.fill (0.0f);
        pressures.fill (0);
        slides.fill (0);
    }
}
