// The voice engine: MIDI handling, the legato line, rendering passes and the drift.
// Everything here runs on the audio thread: no locks, no allocation, no logging.

#include "engine/ClarinetAudioProcessor.h"

#include "engine/VoiceKernel.h"

#include <algorithm>

namespace
{
    constexpr double semitoneRatio = 1.0594630943592953; // 2^(1/12)
    // Note-off fades count frames at the recordings' rate whatever the device's, as the
    // instrument has always played (50 ms is about 46 ms at 48 kHz): changing it would
    // change every render made at another rate. Note-on crossfades use the device rate.
    constexpr double noteOffFadeRate = sonabrix::catalogue::recordingRate;
    constexpr float releaseMilliseconds = 50.0f;

    // MIDI: status nibbles, the controllers that set the dynamics (modulation and
    // expression always, breath when chosen), the two that end every note (all sound off,
    // all notes off), the pitch wheel's centre, and the longest short message.
    constexpr int noteOffStatus = 0x80, noteOnStatus = 0x90, controllerStatus = 0xb0, programChangeStatus = 0xc0,
                  channelPressureStatus = 0xd0, pitchWheelStatus = 0xe0;
    constexpr int modulationController = 1, breathController = 2, expressionController = 11;
    constexpr int allSoundOffController = 120, allNotesOffController = 123;
    constexpr double pitchWheelCentre = 8192.0;
    constexpr int longestShortMessage = 3;
    constexpr int resetAllControllersController = 121;

    /** What an event takes in a juce::MidiBuffer: its time, its size, its bytes. */
    constexpr size_t midiEventBytes (int numBytes) noexcept
    {
        return sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) numBytes;
    }

    inline Voice* firstIdleVoice (Voice (&voices)[ClarinetAudioProcessor::maxVoices]) noexcept
    {
        for (auto& voice : voices)
            if (voice.state == idle)
                return &voice;

        return nullptr;
    }

    inline bool isPlaying (const Voice* voice, int note) noexcept
    {
        return voice != nullptr && voice->note == note && (voice->state == sounding || voice->state == fadingIn);
    }
}

//==============================================================================
bool ClarinetAudioProcessor::beginBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    readSettingsForBlock();

    for (int channel = 0; channel < outputsOf (buffer); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Before the host has given a rate there is nothing meaningful to compute.
    if (getSampleRate() <= 0.0)
    {
        buffer.clear();
        return false;
    }

    return true;
}

int ClarinetAudioProcessor::outputsOf (const juce::AudioBuffer<float>& buffer) const noexcept
{
    return juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
}

void ClarinetAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    audioThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    if (! beginBlock (buffer))
        return;

    const auto numFrames = buffer.getNumSamples();
    const auto numOutputs = outputsOf (buffer);

    // A host's offline render (a bounce) must not start silent: its blocks wait for an
    // instrument still being prepared. Never in real time.
    if (store != nullptr && isNonRealtime() && instrumentPreparing())
        store->waitUntilPrepared (currentInstrument.load(), offlineLoadTimeoutMilliseconds);

    // Marked in flight before the keyboard's pointer is read: the editor waits for no
    // block in flight before it lets go of its keyboard state.
    blocksInFlight.fetch_add (1);

    // The app's recorder hears what the engine takes, where it takes it.
    auto* recording = takeQueue.load (std::memory_order_acquire);
    const auto blockStart = streamFrame;

    if (recording != nullptr)
        recordParameterChanges (*recording, blockStart);

    if (store != nullptr)
    {
        releaseClosedKeyboardNotes();
        const auto& events = mergeKeyboardEvents (midi, numFrames);

        int renderedUpTo = 0;

        for (const auto metadata : events)
        {
            const auto position = juce::jlimit (renderedUpTo, numFrames, metadata.samplePosition);

            if (position != renderedUpTo)
            {
                renderSpan (buffer, renderedUpTo, position - renderedUpTo);
                renderedUpTo = position;
            }

            eventFrame = position;
            handleMidiEvent (metadata.data, metadata.numBytes);

            if (recording != nullptr)
                recording->push (sonabrix::takes::Event::midi (blockStart + position, metadata.data, metadata.numBytes));
        }

        renderSpan (buffer, renderedUpTo, numFrames - renderedUpTo);
        updateDrift (numFrames);
    }

    streamFrame += numFrames;
    framesProcessed.store (streamFrame, std::memory_order_release);

    applyReverb (buffer);
    playPreview (buffer, numOutputs);
    blocksInFlight.fetch_sub (1);

    outputLimiter.process (buffer, numOutputs);
}

void ClarinetAudioProcessor::playPreview (juce::AudioBuffer<float>& buffer, int numOutputs) noexcept
{
    auto* listening = preview.load (std::memory_order_acquire);

    if (listening == nullptr || listening->finished.load (std::memory_order_relaxed))
        return;

    const auto& audio = listening->audio;
    const auto from = listening->position.load (std::memory_order_relaxed);
    const auto n = juce::jmin (buffer.getNumSamples(), audio.getNumSamples() - from);

    if (n > 0)
        for (int c = 0; c < numOutputs; ++c)
            buffer.addFrom (c, 0, audio, juce::jmin (c, audio.getNumChannels() - 1), from, n);

    listening->position.store (from + juce::jmax (0, n), std::memory_order_relaxed);

    if (from + n >= audio.getNumSamples())
        listening->finished.store (true, std::memory_order_release);
}

void ClarinetAudioProcessor::recordParameterChanges (sonabrix::takes::EventQueue& queue, juce::int64 frame) noexcept
{
    const auto& list = getParameters();

    for (int i = 0; i < list.size() && i < (int) recordedParameters.size(); ++i)
    {
        const auto value = list.getUnchecked (i)->getValue();

        if (value != recordedParameters[(size_t) i])
        {
            recordedParameters[(size_t) i] = value;
            queue.push (sonabrix::takes::Event::parameterChange (frame, i, value));
        }
    }
}

void ClarinetAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Nothing is heard while bypassed, and nothing held may ring on afterwards: what
    // sounds ends at once (unheard), releases, controllers and the wheel are taken as
    // they come so the state is current when the bypass ends, and no new note starts.
    // The room runs on silence, so its tail is gone too.
    juce::ScopedNoDenormals noDenormals;

    if (! beginBlock (buffer))
        return;

    const auto numFrames = buffer.getNumSamples();
    const auto numOutputs = outputsOf (buffer);

    blocksInFlight.fetch_add (1);

    if (store != nullptr)
    {
        releaseClosedKeyboardNotes();

        for (const auto metadata : mergeKeyboardEvents (midi, numFrames))
        {
            const bool startsNote = metadata.numBytes >= 3 && (metadata.data[0] & 0xf0) == noteOnStatus && metadata.data[2] != 0;

            if (! startsNote)
            {
                eventFrame = juce::jlimit (0, numFrames - 1, metadata.samplePosition);
                handleMidiEvent (metadata.data, metadata.numBytes);
            }
        }

        resetNoteState(); // every voice idle, nothing held
    }

    blocksInFlight.fetch_sub (1);

    applyReverb (buffer);

    for (int channel = 0; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numFrames);
}

const juce::MidiBuffer& ClarinetAudioProcessor::mergeKeyboardEvents (const juce::MidiBuffer& midi, int numFrames)
{
    auto* keyboard = keyboardState.load();

    if (keyboard == nullptr)
        return midi;

    // The keyboard's notes join the block's MIDI in a buffer of our own with room
    // reserved up front: the host's buffer may have no room to spare, and growing it
    // here would allocate. Every short message keeps its position, in the block or not,
    // as it would without the keyboard. Longer ones (SysEx) play no part here, and
    // JUCE's keyboard would allocate to look at them.
    size_t bytes = 0;

    for (const auto metadata : midi)
        if (metadata.numBytes <= longestShortMessage)
            bytes += midiEventBytes (metadata.numBytes);

    // A block denser than the room left for the host's messages plays as it came: the
    // keyboard's own notes wait in its queue for the next block, and only the lit keys
    // miss this block's notes.
    if (bytes > (size_t) (keyboardMidiBytes - keyboardOwnBytes))
        return midi;

    keyboardMidi.clear();

    for (const auto metadata : midi)
        if (metadata.numBytes <= longestShortMessage)
            keyboardMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    keyboard->processNextMidiBuffer (keyboardMidi, 0, numFrames, true);
    return keyboardMidi;
}

void ClarinetAudioProcessor::releaseKeyboardNotes (const juce::BigInteger& writtenNotes) noexcept
{
    for (int note = writtenNotes.findNextSetBit (0); note >= 0 && note < numMidiNotes; note = writtenNotes.findNextSetBit (note + 1))
        keyboardNotesToRelease[(size_t) (note / 64)].fetch_or (juce::uint64 { 1 } << (note % 64));
}

void ClarinetAudioProcessor::releaseClosedKeyboardNotes() noexcept
{
    for (size_t word = 0; word < keyboardNotesToRelease.size(); ++word)
    {
        auto notes = keyboardNotesToRelease[word].exchange (0);

        for (int bit = 0; notes != 0; ++bit, notes >>= 1)
        {
            if ((notes & 1) != 0)
            {
                const juce::uint8 noteOff[] { (juce::uint8) noteOffStatus, (juce::uint8) (word * 64 + (size_t) bit), 0 };
                handleMidiEvent (noteOff, 3);
            }
        }
    }
}

void ClarinetAudioProcessor::renderSpan (juce::AudioBuffer<float>& buffer, int start, int numFrames)
{
    // The per-frame stores hold maxPassFrames: a longer span goes in several passes.
    // With a vibrato, passes are short enough for its pitch to move smoothly.
    const auto passFrames = vibratoSettings.depth > 0.0f ? vibratoPassFrames : maxPassFrames;

    while (numFrames > 0)
    {
        const auto n = juce::jmin (numFrames, passFrames);
        renderVoices (buffer, start, n);
        start += n;
        numFrames -= n;
    }
}

//==============================================================================
void ClarinetAudioProcessor::handleMidiEvent (const juce::uint8* data, int numBytes)
{
    if (numBytes < 1)
        return;

    const auto type = data[0] & 0xf0;
    const auto byte1 = numBytes > 1 ? (int) (data[1] & 0x7f) : -1;
    const auto byte2 = numBytes > 2 ? (int) (data[2] & 0x7f) : -1;
    const auto channel = (data[0] & 0x0f) + 1;

    // MPE's zone and its member channels' bends and pressures (nothing without a zone).
    mpe.handle (data, numBytes);
    eventChannel = channel;

    if (type == noteOnStatus && byte2 > 0)
    {
        // The written note, transposed, is the note played; out of MIDI's range it is
        // not played at all, as a note outside the instrument's range is not.
        const auto played = byte1 + transposition;

        if (played < 0 || played >= numMidiNotes)
            return;

        playedNoteFor[byte1] = played;

        const auto& info = instruments[(size_t) currentInstrument.load (std::memory_order_relaxed)];

        const auto heard = keyboardTuning.soundingNote (played);

        if (dynamicsSource == sonabrix::DynamicsSource::velocity && ! noteIsHeld[played]
            && heard >= info.lowestNote && heard <= info.highestNote)
            setDynamicsFromController (byte2);

        noteOn (played);
    }
    else if ((type == noteOffStatus && byte1 >= 0) || (type == noteOnStatus && byte2 == 0))
    {
        const auto played = playedNoteFor[byte1];
        playedNoteFor[byte1] = -1;

        if (played >= 0)
            noteOff (played);
    }
    else if (type == controllerStatus && byte2 >= 0)
    {
        controllerValues[byte1] = (juce::uint8) byte2; // what a vibrato control reads

        if (byte1 == allNotesOffController)
        {
            releaseAllNotes (releaseMilliseconds);
        }
        else if (byte1 == allSoundOffController)
        {
            // Everything falls silent from the event's frame: the voices and the room.
            releaseAllNotes ((float) (tailCutSeconds * 1000.0));

            if (tailCutFrame < 0)
                tailCutFrame = eventFrame;
        }
        else if (byte1 == resetAllControllersController)
            resetControllers();
        else if (byte1 == modulationController || byte1 == expressionController
                 || (byte1 == breathController && dynamicsSource == sonabrix::DynamicsSource::breath))
            setDynamicsFromController (byte2);
    }
    else if (type == channelPressureStatus && byte1 >= 0)
    {
        channelPressure = byte1;

        // In an MPE zone a member channel's pressure is its own note's: only the sounding
        // note's moves the dynamics (a finger lifting off another key must not).
        if (dynamicsSource == sonabrix::DynamicsSource::channelPressure && (! mpe.isMember (channel) || channel == soundingChannel()))
            setDynamicsFromController (byte1);
    }
    else if (type == pitchWheelStatus && byte2 >= 0)
    {
        // A member channel's wheel is its own note's (MpeChannels keeps it); any other
        // channel's bends every note by the "Bend range".
        if (! mpe.isMember (channel))
            pitchBend.store ((float) ((byte2 * 128 + byte1) / pitchWheelCentre - 1.0), std::memory_order_relaxed);
    }
    else if (type == programChangeStatus && byte1 >= 0)
    {
        // Program n is row n, on any channel; the next note plays it. Higher programs
        // (and Bank Select, a controller) change nothing.
        if (byte1 < sonabrix::numInstruments)
            selectInstrument (byte1);
    }
}

void ClarinetAudioProcessor::resetControllers() noexcept
{
    // A host's stop sends this: the next phrase starts from the wheel's centre and the
    // expression a new instance has, not from where the last one left them.
    pitchBend.store (0.0f, std::memory_order_relaxed);
    expression.store (defaultExpression, std::memory_order_relaxed);
    expressionUpdated.store (true, std::memory_order_release);
    std::fill (std::begin (controllerValues), std::end (controllerValues), (juce::uint8) 0);
    channelPressure = 0;
    mpe.resetControllers();
}

int ClarinetAudioProcessor::soundingChannel() const noexcept
{
    return lastNote >= 0 ? channelOfKey[lastNote] : 0;
}

void ClarinetAudioProcessor::setDynamicsFromController (int value) noexcept
{
    expression.store (sonabrix::shapeDynamics (value, dynamicsCurve), std::memory_order_relaxed);
    expressionUpdated.store (true, std::memory_order_release); // after the value it announces
}

void ClarinetAudioProcessor::readSettingsForBlock() noexcept
{
    // Once a block, so a block plays with one set of settings throughout. At 440 Hz the
    // ratio is exactly 1 and leaves every increment as it was.
    tuningRatio = (double) parameters.tuning.get() / (double) sonabrix::PlayerParameters::defaultTuning;
    transposition = parameters.transpose.get();
    bendRange.store ((float) parameters.bendRange.get(), std::memory_order_relaxed);
    dynamicsSource = parameters.source();
    dynamicsCurve = parameters.curve();
    keyboardTuning.update (parameters.tuningSystem(), parameters.temperamentKey.getIndex(), tuningRatio);

    vibratoSettings.depth = parameters.vibrato.get() / 100.0f;
    vibratoSettings.rateHertz = parameters.vibratoRate.get();
    vibratoSettings.onsetSeconds = parameters.vibratoOnset.get() / 1000.0f;
    vibratoControl = parameters.vibratoScaling();
    vibratoController = parameters.vibratoController.get();
    mpe.setMode ((sonabrix::MpeChannels::Mode) parameters.mpeMode());
}

void ClarinetAudioProcessor::releaseAllNotes (float milliseconds) noexcept
{
    // Every voice fades over the given time (a released note's, or All Sound Off's
    // shorter one); a crossfade already fading out slowly is hurried to the same pace,
    // so all is quiet within that time.
    const auto releaseStep = (float) (1000.0 / milliseconds / noteOffFadeRate);

    for (auto& voice : voices)
    {
        if (voice.state == sounding || voice.state == fadingIn)
        {
            voice.state = fadingOut;
            voice.gainStep = -releaseStep;
        }
        else if (voice.state == fadingOut)
        {
            voice.gainStep = juce::jmin (voice.gainStep, -releaseStep);
        }
    }

    lastNote = -1;
    numNotesHeld = 0;
    std::fill (std::begin (noteIsHeld), std::end (noteIsHeld), false);
    std::fill (std::begin (playedNoteFor), std::end (playedNoteFor), -1);
    heldNotes.clearQuick();
}

void ClarinetAudioProcessor::noteOn (int n)
{
    const auto instrument = currentInstrument.load (std::memory_order_relaxed);
    const auto& info = instruments[(size_t) instrument];
    const auto lowest = info.lowestNote;

    // The key's note under the temperament: the recording it plays (its own but for a
    // Scala scale's keys far from equal temperament's).
    const auto heard = keyboardTuning.soundingNote (n);

    if (heard < lowest || heard > info.highestNote || noteIsHeld[n])
        return;

    // A line that another instrument began goes on with a plain note, not a transition.
    const bool legato = numNotesHeld > 0 && lastNoteInstrument == instrument;
    const auto* recording = store->recordingFor (instrument, heard, legato);

    if (recording == nullptr)
        return; // the instrument is not prepared (yet, or ever): nothing is held either

    // The key's channel: in an MPE zone its own bend, and its pressure the dynamics
    // where pressure sets them.
    channelOfKey[n] = eventChannel;

    if (dynamicsSource == sonabrix::DynamicsSource::channelPressure && mpe.isMember (eventChannel))
        setDynamicsFromController (mpe.pressure (eventChannel));

    if (numNotesHeld > 0)
    {
        // Legato: the held line crossfades into the new note's transition recording.
        // Another instrument's note ends as a released one does.
        const auto seconds = (double) legatoTableFor (instrument)[heard - lowest];
        const auto step = (float) (1.0 / (seconds * getSampleRate()));
        const auto previousStep = legato ? -step : (float) -(1000.0 / releaseMilliseconds / noteOffFadeRate);

        if (lastNote >= 0)
        {
            if (auto* previous = voiceForNote[lastNote]; isPlaying (previous, lastNote))
            {
                previous->state = fadingOut;
                previous->gainStep = previousStep;
            }
        }

        if (auto* voice = firstIdleVoice (voices))
        {
            if (legato)
                startVoice (*voice, n, recording, fadingIn, 0.0f, step);
            else
                startVoice (*voice, n, recording, sounding, 1.0f, 0.0f);
        }
    }
    else if (auto* voice = firstIdleVoice (voices))
    {
        // The recording carries its own onset: no attack ramp.
        startVoice (*voice, n, recording, sounding, 1.0f, 0.0f);
    }

    vibrato.noteStarted (numNotesHeld > 0); // a phrase's first note starts the onset again
    heldNotes.add (n); // storage for all 128 notes is reserved up front
    lastNote = n;
    lastNoteInstrument = instrument;
    ++numNotesHeld;
    noteIsHeld[n] = true;
}

void ClarinetAudioProcessor::removeHeldNote (int n) noexcept
{
    // juce::Array shrinks its storage when elements are removed, which would allocate
    // here and again when notes are added: rebuild in place instead, keeping the order.
    int kept[numMidiNotes];
    int numKept = 0;

    for (auto note : heldNotes)
        if (note != n && numKept < numMidiNotes)
            kept[numKept++] = note;

    heldNotes.clearQuick();

    for (int i = 0; i < numKept; ++i)
        heldNotes.add (kept[i]);
}

void ClarinetAudioProcessor::noteOff (int n)
{
    // Whatever instrument is chosen now: a note held since another was chosen ends too.
    if (n < 0 || n >= numMidiNotes || ! noteIsHeld[n])
        return;

    removeHeldNote (n);

    auto releaseTime = releaseMilliseconds;

    if (numNotesHeld > 1 && lastNote == n && ! heldNotes.isEmpty())
    {
        // Back to the note still held, through its transition recording, when both are
        // the chosen instrument's; from another instrument's note, as a plain note.
        const auto previousNote = heldNotes.getLast();
        const auto instrument = currentInstrument.load (std::memory_order_relaxed);
        const auto& info = instruments[(size_t) instrument];
        const auto inRange = [&] (int key)
        {
            const auto note = keyboardTuning.soundingNote (key);
            return note >= info.lowestNote && note <= info.highestNote;
        };
        const bool legato = lastNoteInstrument == instrument && inRange (n);

        if (inRange (previousNote))
        {
            if (legato)
                releaseTime = legatoTableFor (instrument)[keyboardTuning.soundingNote (n) - info.lowestNote] * 1000.0f;

            const auto* recording = store->recordingFor (instrument, keyboardTuning.soundingNote (previousNote), legato);
            auto* voice = firstIdleVoice (voices);

            // The held note goes on with its own pressure (its own bend is its channel's).
            if (const auto held = channelOfKey[previousNote];
                dynamicsSource == sonabrix::DynamicsSource::channelPressure && mpe.isMember (held))
                setDynamicsFromController (mpe.pressure (held));

            if (recording != nullptr && voice != nullptr)
            {
                if (legato)
                    startVoice (*voice, previousNote, recording, fadingIn, 0.0f, (float) (1000.0 / releaseTime / noteOffFadeRate));
                else
                    startVoice (*voice, previousNote, recording, sounding, 1.0f, 0.0f);
            }
        }

        lastNote = previousNote;
        lastNoteInstrument = instrument;
    }

    if (auto* voice = voiceForNote[n]; isPlaying (voice, n))
    {
        voice->state = fadingOut;
        voice->gainStep = (float) -(1000.0 / releaseTime / noteOffFadeRate);
    }

    numNotesHeld = juce::jmax (0, numNotesHeld - 1);
    noteIsHeld[n] = false;
}

//==============================================================================
void ClarinetAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int start, int count)
{
    const auto deviceRate = getSampleRate();
    const auto bend = pitchBend.load (std::memory_order_relaxed);

    // The vibrato, where there is one, moves the pitch and the intensity together.
    sonabrix::Vibrato::Offsets vibratoNow;

    if (vibratoSettings.depth > 0.0f)
    {
        auto settings = vibratoSettings;
        // In an MPE zone the pressure and the slide are the sounding note's own.
        const auto memberChannel = mpe.isMember (soundingChannel()) ? soundingChannel() : 0;
        const auto pressure = memberChannel > 0 ? mpe.pressure (memberChannel) : channelPressure;
        const auto slide = memberChannel > 0 ? mpe.slide (memberChannel) : (int) controllerValues[slideController];
        settings.control = vibratoControl == sonabrix::VibratoControl::controller        ? controllerValues[vibratoController] / 127.0f
                           : vibratoControl == sonabrix::VibratoControl::channelPressure ? pressure / 127.0f
                           : vibratoControl == sonabrix::VibratoControl::slide           ? slide / 127.0f
                                                                                         : 1.0f;
        vibratoNow = vibrato.next (count, deviceRate, settings,
                                   sonabrix::Vibrato::balanceFor (currentInstrument.load (std::memory_order_relaxed)));
    }

    // The dynamics target is approached over 6 ms from the start of every pass.
    auto target = juce::jlimit (0.0f, 127.0f,
                                (float) expression.load (std::memory_order_relaxed)
                                    + 64.0f * (bend * bendToDynamics + drift * driftToDynamics));

    if (vibratoSettings.depth > 0.0f)
        target = juce::jlimit (0.0f, 127.0f, target + vibratoNow.dynamics);
    dynamicsStep = (float) ((target - dynamics) / (dynamicsRampTime * deviceRate));

    for (int frame = 0; frame < count; ++frame)
    {
        if (dynamicsStep != 0.0f)
        {
            dynamics += dynamicsStep;

            if ((dynamicsStep > 0.0f && dynamics > target) || (dynamicsStep < 0.0f && dynamics < target))
            {
                dynamics = target;
                dynamicsStep = 0.0f;
            }
        }

        dynamicsPerSample[frame] = dynamics;
    }

    const auto range = bendRange.load (std::memory_order_relaxed);
    auto semitones = bend * range + drift * driftToPitch;

    if (vibratoSettings.depth > 0.0f)
        semitones += vibratoNow.cents / 100.0f;
    const auto ratio = std::pow (2.0, (double) semitones / 12.0) * tuningRatio;
    const auto increment = ((double) sampleDataRate / deviceRate) * ratio;

    // The bend knob is told only of a change: a still wheel lets an idle window rest.
    if (bend != bendShown || range != bendRangeShown)
    {
        bendShown = bend;
        bendRangeShown = range;
        pitchBendUpdated.store (true, std::memory_order_release);
    }

    // With no voice sounding there is nothing more to do (the dynamics above keep moving).
    if (std::none_of (std::begin (voices), std::end (voices), [] (const Voice& v) { return v.state != idle; }))
        return;

    // The layer blend depends only on the frame: worked out once for all voices.
    passBlend.set (dynamicsPerSample, count);

    if (isNonRealtime())
        waitForRecordings();

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    // The voices are mono and add the same values to both channels: when the two hold
    // the same bits (as they do within a block), channel 1 is a copy of channel 0 at the end.
    const bool mirrored = right != nullptr && std::memcmp (left + start, right + start, sizeof (float) * (size_t) count) == 0;
    auto* voiceRight = mirrored || right == nullptr ? nullptr : right + start;

    int missing = 0;

    for (auto& voice : voices)
    {
        if (voice.state == idle)
            continue;

        // The temperament's ratio is exactly 1 in equal temperament; an MPE note's own
        // channel bends it too.
        auto voiceIncrement = (voice.semitoneHigher ? increment * semitoneRatio : increment) * keyboardTuning.ratio (voice.note);

        if (mpe.active())
            voiceIncrement *= std::pow (2.0, (double) mpe.semitones (voice.channel) / 12.0);
        const auto frames = voice.sample != nullptr ? voice.sample->frames() : sonabrix::StoredRecording::Frames {};
        const sonabrix::kernel::RecordingView view { frames.layers,
                                                     voice.sample != nullptr ? voice.sample->getNumLayers() : 0,
                                                     voice.sample == nullptr || voice.sample->isCompact(),
                                                     voice.sample != nullptr ? voice.sample->getNumFrames() : 0,
                                                     frames.available,
                                                     left + start,
                                                     voiceRight,
                                                     (double) voice.instrumentGain,
                                                     voiceIncrement };
        missing += sonabrix::kernel::renderVoice (voice, view, passBlend, count);

        if (voice.state == idle)
            endVoice (voice); // its recording may leave the cache
    }

    // Frames the decoder had not reached play silent, and are counted.
    if (missing > 0)
    {
        streamUnderruns.fetch_add (1, std::memory_order_relaxed);
        framesNotInMemory.fetch_add (missing, std::memory_order_relaxed);
    }

    if (mirrored)
        std::memcpy (right + start, left + start, sizeof (float) * (size_t) count);
}

void ClarinetAudioProcessor::waitForRecordings() noexcept
{
    // Offline, nothing plays silent for want of decoding: a voice's recording is waited
    // for whole before the pass reads it (the store usually has it already).
    for (auto& voice : voices)
        if (voice.state != idle && voice.sample != nullptr && ! voice.sample->isComplete())
            store->waitForFrames (*voice.sample, voice.sample->getNumFrames(), offlineLoadTimeoutMilliseconds);
}

//==============================================================================
void ClarinetAudioProcessor::updateDrift (int numFrames)
{
    driftElapsed += (float) (numFrames / getSampleRate());

    if (! (driftElapsed > driftInterval))
        return;

    const auto newest = driftHistoryLength - 1;
    const auto last = driftHistory[newest];

    // The walk leans back toward zero: at the limits it always turns.
    const auto r = random.nextInt (2 * driftChoiceRange);
    const auto x = (float) r - (float) driftChoiceRange - (float) driftChoiceRange * last / driftLimit;
    const auto m = (float) random.nextInt ((int) (driftMaxStep * 1000.0f)) / 1000.0f;

    for (int i = 0; i < newest; ++i)
        driftHistory[i] = driftHistory[i + 1];

    driftHistory[newest] = x < 0.0f ? last - m : last + m;

    float sum = 0.0f;

    for (int i = 0; i < driftHistoryLength; ++i)
        sum += driftHistory[i];

    drift = juce::jmin (driftLimit, sum / (float) driftHistoryLength);
    driftElapsed = 0.0f;
}
