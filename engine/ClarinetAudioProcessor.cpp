#include "engine/ClarinetAudioProcessor.h"

#include "engine/archive/ArchiveInputStream.h"
#include "engine/BoundedXml.h"
#include "engine/PluginBundle.h"
#include "ui/ClarinetAudioProcessorEditor.h"

#include <ArchiveKey.h>
#include <BinaryData.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    const char* const missingArchiveTitle = "Warning";
    const char* const missingArchiveMessage = "Cannot find resources file. Please reinstall the application";
}

ClarinetAudioProcessor::Environment ClarinetAudioProcessor::Environment::forApp()
{
    Environment env;
    env.archive = sonabrix::defaultArchiveFile();
    env.archiveKey = juce::String::fromUTF8 (sonabrix::generated::archiveKey);
    env.showWarning = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr);
    };
    env.showWarningAsync = [] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr, nullptr);
    };
    env.midiPorts = sonabrix::makeStandaloneMidiPorts();
    env.endProgram = []
    {
        // Nothing has been saved or changed yet; leave without running the teardown of
        // a half-built app.
        std::fflush (nullptr);
        std::_Exit (0);
    };
    env.showLoadingWindow = true;
    return env;
}

ClarinetAudioProcessor::Environment ClarinetAudioProcessor::Environment::offline (const juce::File& archive)
{
    auto env = forApp();
    env.archive = archive;
    env.showWarning = [] (const juce::String&, const juce::String&) {};
    env.showWarningAsync = nullptr;
    env.midiPorts = nullptr;
    env.endProgram = [] {};
    env.showLoadingWindow = false;
    env.prepareEveryInstrument = false;
    return env;
}

ClarinetAudioProcessor::Environment ClarinetAudioProcessor::Environment::forPlugin (juce::AudioProcessor::WrapperType wrapper)
{
    Environment env;
    env.archive = sonabrix::pluginResourcesFolder (sonabrix::loadedModuleFile(), wrapper).getChildFile (sonabrix::archiveFileName);
    env.archiveKey = juce::String::fromUTF8 (sonabrix::generated::archiveKey);
    env.showLoadingWindow = false;
    env.loadInBackground = true;
    return env;
}

ClarinetAudioProcessor::ClarinetAudioProcessor()
    : ClarinetAudioProcessor (Environment::forApp())
{
}

ClarinetAudioProcessor::ClarinetAudioProcessor (Environment env)
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      instruments (sonabrix::makeInstrumentCatalogue()),
      parameters (*this, sonabrix::instrumentNames (instruments), defaultReverberation),
      loadsInBackground (env.loadInBackground),
      environment (std::move (env))
{
    missingArchiveWarning = juce::String (missingArchiveMessage) + "\n" + environment.archive.getFullPathName();

    sonabrix::fillLegatoTimes (clarinetLegatoTimes, sonabrix::catalogue::clarinetLegatoUnits);
    sonabrix::fillLegatoTimes (tenorSaxLegatoTimes, sonabrix::catalogue::tenorSaxLegatoUnits);
    sonabrix::fillLegatoTimes (fluteLegatoTimes, sonabrix::catalogue::fluteLegatoUnits);
    sonabrix::fillLegatoTimes (violaLegatoTimes, sonabrix::catalogue::violaLegatoUnits);
    sonabrix::fillLegatoTimes (trumpetLegatoTimes, sonabrix::catalogue::trumpetLegatoUnits);

    // Room for every note, so holding notes never allocates on the audio thread.
    heldNotes.ensureStorageAllocated (numMidiNotes);
    keyboardMidi.ensureSize (keyboardMidiBytes);
    archiveKey = environment.archiveKey;

    dryBuffer.setSize (2, maxPassFrames);
    resetNoteState();

    // The hall's response, decoded once; each path builds its convolution for a rate.
    hallImpulse = sonabrix::decodeImpulseResponse (BinaryData::hallimpulse_flac, (size_t) BinaryData::hallimpulse_flacSize,
                                                   hallImpulseRate);
    jassert (hallImpulse.getNumSamples() > 0);

    if (environment.reverbPath == Environment::ReverbPath::live)
        reverb = makeLiveReverb (provisionalSampleRate);

    selectInstrument (0);
    openArchive();
    connectParameters();

    // The first instrument counts as chosen; tools and tests prepare it when they play.
    if (store != nullptr)
        store->prefer (currentInstrument.load());

    // Every instrument is prepared from the start, the chosen one first, so that any
    // can be played at once; the app's wait for the first starts from its message loop.
    if (store != nullptr && environment.prepareEveryInstrument)
    {
        store->prepare (currentInstrument.load());
        store->prepareAll();
    }

    if (loadRequests != nullptr)
        loadRequests->triggerAsyncUpdate();

    // The controller monitor; a host routes MIDI to a plug-in itself.
    if (environment.midiPorts != nullptr || environment.showWarningAsync != nullptr)
        startTimer (controllerCheckMilliseconds);
}

ClarinetAudioProcessor::~ClarinetAudioProcessor()
{
    // The recorder writes its journal and lets go of the block stream first.
    takes.reset();

    // Nothing may wait for an instrument while the members go.
    requestTimer.reset();
    loadRequests.reset();

    // The voices let go of their recordings, and the instrument of its preference:
    // another processor may go on sharing the store.
    resetNoteState();

    if (store != nullptr)
        store->unprefer (preferredInstrument.exchange (-1));

    // No controller check may run while the members go.
    stopTimer();
}

void ClarinetAudioProcessor::warnArchiveMissing()
{
    if (environment.showWarning)
        environment.showWarning (missingArchiveTitle, missingArchiveMessage);
    else // a plug-in's editor shows missingArchiveWarning
        archiveMissing.store (true);
}

void ClarinetAudioProcessor::openArchive()
{
    const auto archive = environment.archive;

    if (! sonabrix::isArchivePresent (archive))
    {
        warnArchiveMissing();

        if (environment.endProgram)
            environment.endProgram();

        return;
    }

    resourceArchivePath = archive.getFullPathName();
    store = sonabrix::SampleStore::open (archive, archiveKey);
}

std::unique_ptr<sonabrix::LiveReverb> ClarinetAudioProcessor::makeLiveReverb (double sampleRate) const
{
    // Nothing may throw into a host from here: without its reverb the instrument still
    // plays, dry.
    try
    {
        return std::make_unique<sonabrix::LiveReverb> (sonabrix::prepareImpulseResponse (hallImpulse, hallImpulseRate, sampleRate));
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "Sonabrix: the reverb could not be set up (%s); playing without it\n", e.what());
    }

    return nullptr;
}

//==============================================================================
const juce::String ClarinetAudioProcessor::getName() const { return "Sonabrix"; }
void ClarinetAudioProcessor::releaseResources() {}
bool ClarinetAudioProcessor::runsAsPlugin() const noexcept
{
    return wrapperType != wrapperType_Standalone && wrapperType != wrapperType_Undefined;
}

bool ClarinetAudioProcessor::acceptsMidi() const
{
    // The standalone host passes MIDI whatever the answer; plug-in hosts give a MIDI
    // input only to a processor that asks for one.
    return runsAsPlugin();
}
bool ClarinetAudioProcessor::producesMidi() const { return false; }
bool ClarinetAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* ClarinetAudioProcessor::createEditor() { return new ClarinetAudioProcessorEditor (*this); }
bool ClarinetAudioProcessor::hasEditor() const { return true; }
void ClarinetAudioProcessor::changeProgramName (int, const juce::String&) {}

bool ClarinetAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void ClarinetAudioProcessor::applyReverberation (float amount)
{
    reverberation.store (amount, std::memory_order_relaxed);
    reverbGains.store (ReverbGains::forAmount (amount), std::memory_order_relaxed);
    reverbGainJumps.fetch_add (1, std::memory_order_relaxed);

    // The parameter shows the amount within its range; the amount itself is kept as set.
    parameters.reverb.setQuietly (juce::jlimit (-100.0f, 100.0f, amount));
}

void ClarinetAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("Reverberation", sonabrix::savedNumberText ((double) reverberation.load (std::memory_order_relaxed)));
    root.setAttribute ("Instrument", currentInstrument.load (std::memory_order_relaxed));

    // The player settings follow, each only when it is not at its default: a player at
    // the defaults saves exactly the two attributes above.
    parameters.writeTo (root);

    // A Scala scale travels with the state as its texts, so a project opens the same on
    // another machine.
    if (const auto scala = keyboardTuning.scalaFile(); scala.scale.isNotEmpty())
    {
        auto* element = root.createNewChildElement (scalaElement);
        element->setAttribute ("Name", scala.name);
        element->createNewChildElement ("Scale")->addTextElement (scala.scale);

        if (scala.mapping.isNotEmpty())
            element->createNewChildElement ("Mapping")->addTextElement (scala.mapping);
    }

    copyXmlToBinary (root, destData);
}

void ClarinetAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // State data that cannot be ours (from a damaged settings or state file) changes
    // nothing; it never reaches the XML parser.
    const auto xml = sonabrix::readStateBlock (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // A damaged or hand-made state may hold any number: what is not a number counts as
    // missing, and anything else is taken as the nearest amount a state may hold.
    // Read alike in every locale (a decimal comma that an earlier build wrote in such a
    // host included); anything else as JUCE reads a double, which is how it always was.
    const auto saved = sonabrix::readSavedNumber (xml->getStringAttribute ("Reverberation"))
                           .value_or (xml->getDoubleAttribute ("Reverberation", (double) defaultReverberation));
    const auto amount = std::isfinite (saved) ? (float) juce::jlimit ((double) lowestReverberation, (double) highestReverberation, saved)
                                              : defaultReverberation;

    applyReverberation (amount);
    parameters.readFrom (*xml);

    // A damaged scale in a state is refused as a file would be; the keys then play as
    // in equal temperament.
    if (const auto* scala = xml->getChildByName (scalaElement))
    {
        const auto* scale = scala->getChildByName ("Scale");
        const auto* mapping = scala->getChildByName ("Mapping");

        if (scale == nullptr || keyboardTuning.setScala (scale->getAllSubText(), mapping != nullptr ? mapping->getAllSubText() : juce::String(),
                                                         scala->getStringAttribute ("Name")).isNotEmpty())
            keyboardTuning.clearScala();
    }
    else
    {
        keyboardTuning.clearScala();
    }
    chooseInstrument (xml->getIntAttribute ("Instrument", 0));

    // Every other parameter already holds its restored value; a host that reads them
    // back at once (as it copies them to its controls) reads the instrument too.
    syncInstrumentParameterUnlessAudioThread();

    reverberationChanged = true;
    instrumentChanged = true;
}

//==============================================================================
void ClarinetAudioProcessor::prepareToPlay (double sampleRate, int)
{
    if ((float) sampleRate != preparedSampleRate && sampleRate > 0.0)
    {
        if (reverb != nullptr)
        {
            reverb.reset(); // its workers end before the new ones start
            reverb = makeLiveReverb (sampleRate);
        }

        reverbSilentFrames = 0;
        reverbFramesOwed = 0; // a new engine starts its partitions afresh
        preparedSampleRate = (float) sampleRate;
    }

    reverbGainsSettled = false; // the first block takes the amount as it stands
    outputLimiter.prepare (sampleRate);
    outputLimiter.reset();

    const auto outputs = juce::jlimit (1, 2, getTotalNumOutputChannels());

    if (environment.reverbPath == Environment::ReverbPath::offline && sampleRate > 0.0
        && (offlineReverb == nullptr || sampleRate != offlineReverbRate || offlineReverb->getNumChannels() != outputs))
    {
        offlineReverb = std::make_unique<sonabrix::OfflineReverb> (
            sonabrix::prepareImpulseResponse (hallImpulse, hallImpulseRate, sampleRate), outputs, offlinePartitionFrames);
        offlineReverbRate = sampleRate;
        setLatencySamples (offlineReverb->getLatency());
    }

    // The chosen instrument is usually prepared already. If not: the app waits from its
    // message loop (this call holds the lock its audio callback waits on), a plug-in
    // never waits, and a tool waits here.
    if (store != nullptr && ! instrumentReady())
    {
        store->prepare (currentInstrument.load());

        if (loadRequests != nullptr)
            loadRequests->triggerAsyncUpdate();
        else if (! loadsInBackground)
            loadInstrument (currentInstrument.load (std::memory_order_relaxed));
    }
}
