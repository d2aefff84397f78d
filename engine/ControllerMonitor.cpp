// The companion controller's port is enabled as soon as it shows up; when it is absent
// at the first look, the user is told once.

#include "engine/ClarinetAudioProcessor.h"

namespace
{
    const char* const controllerPortName = "QuoVintel MIDI Out";
}

void ClarinetAudioProcessor::timerCallback()
{
    // Nothing is checked before the chosen instrument is ready to play.
    if (! instrumentReady())
        return;

    auto* ports = environment.midiPorts.get();
    const auto available = ports != nullptr ? ports->availableInputs() : juce::Array<juce::MidiDeviceInfo>();

    // Whole name, letter case ignored; of several such ports the last one counts.
    const juce::MidiDeviceInfo* found = nullptr;

    for (const auto& port : available)
        if (port.name.equalsIgnoreCase (controllerPortName))
            found = &port;

    if (found != nullptr && ports->hasHost())
    {
        if (! ports->isInputEnabled (found->identifier))
            ports->enableInput (found->identifier);
    }

    if (found == nullptr && ! controllerSearched && environment.showWarningAsync)
        environment.showWarningAsync ("Warning", "Quovintel is not connected");

    controllerSearched = true;
}
