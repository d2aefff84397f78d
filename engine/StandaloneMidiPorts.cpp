#include "engine/MidiPorts.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// JUCE's standalone host is all in this header; the app's wrapper compiles the same one.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace sonabrix
{
    namespace
    {
        class StandaloneMidiPorts final : public MidiPorts
        {
        public:
            juce::Array<juce::MidiDeviceInfo> availableInputs() override
            {
                return juce::MidiInput::getAvailableDevices();
            }

            bool hasHost() override { return deviceManager() != nullptr; }

            bool isInputEnabled (const juce::String& identifier) override
            {
                auto* manager = deviceManager();
                return manager != nullptr && manager->isMidiInputDeviceEnabled (identifier);
            }

            void enableInput (const juce::String& identifier) override
            {
                if (auto* manager = deviceManager())
                    manager->setMidiInputDeviceEnabled (identifier, true);
            }

        private:
            static juce::AudioDeviceManager* deviceManager()
            {
                // The holder of the first top-level standalone window; none in other hosts.
                auto* holder = juce::StandalonePluginHolder::getInstance();
                return holder != nullptr ? &holder->deviceManager : nullptr;
            }
        };
    }

    std::unique_ptr<MidiPorts> makeStandaloneMidiPorts()
    {
        return std::make_unique<StandaloneMidiPorts>();
    }
}
