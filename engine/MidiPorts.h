#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace sonabrix
{
    /** The MIDI input ports the controller monitor sees and the host it enables them
        in. The app uses the system's ports and the standalone host's device manager;
        tests present ports of their own. Message thread only. */
    class MidiPorts
    {
    public:
        virtual ~MidiPorts() = default;

        /** The MIDI input ports present now, in the system's order. */
        virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;

        /** False when no host manages our MIDI inputs (not running as the desktop app). */
        virtual bool hasHost() = 0;

        /** Whether the host has the port with this identifier enabled (exact compare). */
        virtual bool isInputEnabled (const juce::String& identifier) = 0;

        /** Enables the port in the host, so its messages reach processBlock. */
        virtual void enableInput (const juce::String& identifier) = 0;
    };

    /** The system's ports and the device manager of JUCE's standalone host, looked up
        on every call (the host's window may come and go). */
    std::unique_ptr<MidiPorts> makeStandaloneMidiPorts();
}
