// setStateInformation on arbitrary bytes, then a round trip: what one processor writes
// after reading the bytes, a second processor must read and write back byte for byte.
//
// The processors live for the whole run (building one loads the reverb's impulse
// response) and are put back to a known state before every input. They have no
// archive, so the load a restored state asks for stops at once: loading is not what
// this target is about, and every failed load would log a line.

#include "engine/BoundedXml.h"
#include "tests/support/Fixtures.h"
#include "tests/fuzz/FuzzTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    struct Rig
    {
        Rig()
        {
            first = makeProcessor();
            second = makeProcessor();
        }

        std::unique_ptr<ClarinetAudioProcessor> makeProcessor()
        {
            ClarinetAudioProcessor::Environment environment;
            environment.archive = temp.file ("no-archive");
            environment.showLoadingWindow = false;
            auto p = std::make_unique<ClarinetAudioProcessor> (environment);
            p->stopTimer();
            return p;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        fixtures::TempFolder temp;
        std::unique_ptr<ClarinetAudioProcessor> first, second;
    };

    Rig* rig = nullptr;

    void removeRig()
    {
        delete rig;
        rig = nullptr;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig = new Rig();
    std::atexit (removeRig);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& first = *rig->first;
    auto& second = *rig->second;

    // A fresh processor's state, so every input starts from the same place.
    first.applyReverberation (-50.0f);
    first.currentInstrument = 0;

    first.setStateInformation (data, (int) size);

    const auto reverberation = first.reverberation.load();
    const auto instrument = first.currentInstrument.load();
    fuzz::require (std::isfinite (reverberation), "a state left the reverb amount not finite");
    fuzz::require (instrument >= 0 && instrument < sonabrix::numInstruments, "a state selected a row outside the catalogue");

    juce::MemoryBlock written;
    first.getStateInformation (written);
    fuzz::require (sonabrix::readStateBlock (written.getData(), (int) written.getSize()) != nullptr,
                   "the processor wrote a state it would not read");

    // Values the first processor can never hold, so a restore that changes nothing shows.
    second.applyReverberation (std::numeric_limits<float>::quiet_NaN());
    second.currentInstrument = (instrument + 1) % sonabrix::numInstruments;

    second.setStateInformation (written.getData(), (int) written.getSize());
    fuzz::require (second.reverberation.load() == reverberation, "the restored reverb amount differs");
    fuzz::require (second.currentInstrument.load() == instrument, "the restored instrument differs");

    juce::MemoryBlock writtenAgain;
    second.getStateInformation (writtenAgain);
    fuzz::require (writtenAgain == written, "a restored state wrote back something other than what it read");
    return 0;
}
