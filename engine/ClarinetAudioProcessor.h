#pragma once

#include "engine/InstrumentCatalogue.h"
#include "engine/LiveReverb.h"
#include "engine/MidiPorts.h"
#include "engine/OfflineReverb.h"
#include "engine/OutputLimiter.h"
#include "engine/PlayerSettings.h"
#include "engine/archive/ArchiveIndex.h"
#include "engine/ResourceArchive.h"
#include "engine/ReverbGains.h"
#include "engine/Voice.h"
#include "engine/VoiceKernel.h"
#include "engine/expression/MpeChannels.h"
#include "engine/expression/Vibrato.h"
#include "engine/store/SampleStore.h"
#include "engine/takes/TakeEvents.h"
#include "engine/tuning/KeyboardTuning.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>

/** The instrument engine: catalogue and saved state, the choice of instrument, voices,
    reverb. The editor reads and writes the public members directly.

    What each file holds (dependencies point down only: app/ and ui/ use engine/, and
    engine/ uses engine/archive/; the engine reaches ui/ in createEditor alone):
    - ClarinetAudioProcessor.cpp: construction and environments, saved state, the host's
      calls (prepareToPlay, programs, buses); ControllerMonitor.cpp: the timer.
    - VoiceEngine.cpp: processBlock, MIDI, the legato line, renderVoices, the drift;
      VoiceKernel.*: one voice over a pass (layer blend, interpolation, loop, envelope).
    - OutputLimiter.*: the ceiling every block's output stays under.
    - ReverbStage.cpp: the reverb stage and its idle skip; LiveReverb.*: the device's
      zero-latency convolution; OfflineReverb.*: the renderer's; ReverbGains.h: the
      amount's wet and dry gains; FftwPlanner.h: the lock around FFTW's planner.
    - InstrumentChoice.cpp: choosing an instrument (loadInstrument, selectInstrument),
      what is told of it, and the note state; LoadInstrumentTask.*: the app's progress
      window while a start has to wait for its instrument.
    - store/SampleStore.*: every instrument's recordings, shared by the processors of a
      process: heads in memory, the rest decoded ahead of the voices, a bounded cache.
      It knows nothing of the processor. EntryDecoder.*: one entry decoded, or refused
      when it is damaged.
    - CatalogueData.h: the rows, legato tables and recording layout, shared with the
      tools; InstrumentCatalogue.*: the rows as the processor holds them.
    - ResourceArchive.*: where the archive is; archive/: its format (cipher, decrypting
      stream, index, writer). PluginBundle.*: where a plug-in's archive is.
    - tuning/: temperaments, Scala scales and mappings, and what each key plays
      (KeyboardTuning); JUCE alone. expression/Vibrato.*: the vibrato's pitch and
      intensity, its onset and each instrument's balance; expression/MpeChannels.*: MPE's
      zone, member channels and their bends and pressures.
    - HostParameters.cpp: the host parameters (reverb, instrument, the player settings),
      programs and the tail (how long the reverb rings); PlayerSettings.*: the parameters
      themselves and their saved attributes.
    - BoundedXml.*: reading saved state safely; MidiPorts.h, StandaloneMidiPorts.cpp:
      the controller's port; Voice.h: a voice's record; Silence.h: exact-zero checks.

    Words, each with one meaning:
    - entry: one named file inside the archive (a FLAC file of one recorded note).
    - recording: a decoded entry in the sample store (a StoredRecording), serving its
      note and the note above; its channels the layers, a sustain loop from
      loopStartFrame.
    - head: a recording's first frames, always in memory once its instrument is
      prepared; the rest is streamed: decoded ahead of the voice by the store's workers.
    - prepared: an instrument whose entries have all been checked and whose heads are
      in memory: ready to play at once. A switch chooses a prepared instrument and loads
      nothing.
    - layer: one channel of a recording, one recorded dynamic (0 the softest of 4).
    - transition: a legato recording, the note as reached from another; a note started
      while another is held crossfades into it.
    - block: what the host hands processBlock at once, of any length.
    - span: the frames of a block between two of its MIDI events.
    - pass: one renderVoices call over at most maxPassFrames frames of a span; the
      dynamics ramp and the layer blend are worked out per pass.
    - piece: at most reverbPieceFrames frames of a block that the reverb stage mixes at once.
    - cut: All Sound Off's silencing of the room: its tail fades out, the convolution
      forgets what it heard, and its output fades back in (silenceTail).
    - round: one of the two sweeps over an instrument's notes, transitions first, then
      the plain recordings (the order entries are prepared and failures told in).
    - frame: one instant of all channels.
    - level: in the voice code, a dynamics value (0 to 127).
    - setting: one of the player's host parameters beyond the reverb amount and the
      instrument (tuning, transposition, bend range, dynamics source and curve,
      temperament, vibrato, MPE).
    - member channel: in an MPE zone, the channel one note has to itself, with its own
      bend and pressure; the zone's master channel moves every note.
    - written note: a note as MIDI brings it; the note played is the written note
      transposed.
    - key: in the voice code, the note played; its sounding note is the recording's
      note under the temperament (the same note but for a Scala scale's far keys), and
      the temperament's ratio takes that recording to the key's pitch.
    Older names keep "sample" for a frame (dynamicsPerSample) or for a recording (a
    voice's sample); "load" for choosing an instrument (loadInstrument).

    Threads: construction, destruction, prepareToPlay, loadInstrument and the timers run
    on the message thread; processBlock and renderVoices on the audio thread; the store's
    workers on their own threads, and an offline render's blocks wait for them. A host
    may restore state or choose a program on any thread. Values shared between threads
    are atomics; the note bookkeeping is the audio thread's alone. */
namespace sonabrix::takes { class TakeService; }

class ClarinetAudioProcessor : public juce::AudioProcessor,
                               public juce::Timer
{
public:
    /** What the processor needs from outside. The app uses forApp(); tests and tools
        point it at another archive and key, and observe a missing archive without a
        modal box or the process ending. */
    struct Environment
    {
        juce::File archive;
        juce::String archiveKey;

        /** Shows a warning to the user (app: a modal "Warning" message box). */
        std::function<void (const juce::String& title, const juce::String& message)> showWarning;

        /** Tells the user something without waiting for an answer (app: an
            asynchronous "Warning" message box). */
        std::function<void (const juce::String& title, const juce::String& message)> showWarningAsync;

        /** Where the controller monitor finds MIDI ports and enables them (app: the
            system's ports and the standalone host). None: no ports are seen. */
        std::shared_ptr<sonabrix::MidiPorts> midiPorts;

        /** Ends the program after the missing-archive warning at construction
            (app: at once, exit status 0). */
        std::function<void()> endProgram;

        /** Wait behind the "Loading the instrument" window while a start has to wait
            for its instrument (app), or on the calling thread without any window
            (offline rendering, tests). */
        bool showLoadingWindow = true;

        /** Never wait for an instrument (plug-ins: a host's message thread must never
            wait in a modal loop). Blocks render silence meanwhile; blocks of an offline
            render wait instead. */
        bool loadInBackground = false;

        /** Prepare every instrument from the start, so that any can be chosen at once
            (app, plug-ins); tools and tests prepare only the instruments they choose. */
        bool prepareEveryInstrument = true;

        /** The reverb for a device (LiveReverb: zero latency, worker threads), or for
            rendering offline: the same response convolved in large partitions, faster, at
            the cost of latency that the processor reports (getLatencySamples()) and the
            renderer drops. */
        enum class ReverbPath { live, offline };
        ReverbPath reverbPath = ReverbPath::live;

        /** The app's archive beside the executable, the build's key, message boxes. */
        static Environment forApp();

        /** For tools: the given archive and the build's key, loading on the calling
            thread, no message boxes, no MIDI ports and no ending the program. */
        static Environment offline (const juce::File& archive);

        /** Inside a plug-in host: the archive in the plug-in's own bundle, the build's
            key, loading in the background, warnings shown in the editor rather than in
            boxes, no controller monitor (the host routes MIDI) and never ending the
            host's process. */
        static Environment forPlugin (juce::AudioProcessor::WrapperType wrapper);
    };

    ClarinetAudioProcessor();
    explicit ClarinetAudioProcessor (Environment environment);

    /** Where it finds its archive and how it tells the user things. */
    const Environment& getEnvironment() const noexcept { return environment; }
    ~ClarinetAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock; // the double-precision variant stays JUCE's
    /** A host's bypass: silence, with every held note ended and releases and controllers
        taken, so nothing rings on when the bypass ends. Audio thread. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool supportsMPE() const override { return true; }
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** The controller monitor, every controllerCheckMilliseconds: enables the
        controller's MIDI port when it is present and not enabled; warns once when the
        first check finds it absent. */
    void timerCallback() override;

    //==============================================================================
    /** Chooses catalogue row index (0 when out of range), as a click does: the next
        note plays it, the "Instrument" parameter follows as one gesture. Returns at once
        when the instrument is prepared; otherwise when it is (tools, tests: on this
        thread; the app: behind its progress window), or at once in a plug-in. Message
        thread. */
    void loadInstrument (int index);

    /** Chooses catalogue row index (0 when out of range) at once, without telling the
        host (the parameter follows on the message thread). Any thread, the audio
        thread included: lock-free, no allocation. */
    void selectInstrument (int index) noexcept;

    /** Whether the chosen instrument can play, is still being prepared, or could not
        be (a damaged or missing entry); the preparation's progress, 0 to 1. */
    bool instrumentReady() const noexcept;
    bool instrumentPreparing() const noexcept;
    bool instrumentFailed() const noexcept;
    float preparationProgress() const noexcept;

    /** Waits (message thread) until no block that may have seen the keyboard pointer
        is still running: after the editor clears keyboardState and before it destroys
        that state. */
    void waitForBlocksInFlight() const noexcept;

    /** Ends, in the next block, the written notes that a withdrawn keyboard state still
        held (a window closed while a key is down). Message thread. */
    void releaseKeyboardNotes (const juce::BigInteger& writtenNotes) noexcept;

    /** Sets the reverb amount and derives the wet and dry gains from it, at once (no
        smoothing) and with the "Reverb" parameter in step. Not on the audio thread. */
    void applyReverberation (float amount);

    /** A host's, a preset's or a program change's choice of catalogue row index:
        selectInstrument, out of range ignored. Any thread (lock-free). */
    void requestInstrument (int index) noexcept;

    /** Message thread, every 50 ms (tests call it directly): the "Instrument" parameter
        follows a choice made elsewhere (one host gesture), a failed instrument is told
        once, and the app waits behind its window for an instrument still being
        prepared. */
    void applyHostRequests();

    /** A restored state's instrument (0 when out of range), chosen as any other
        choice: what plays is never cut. Any thread but the audio thread. */
    void chooseInstrument (int index);

    /** Adds all voices into frames [startFrame, startFrame + numFrames) of channel 0
        and, with two or more channels, channel 1. Audio thread. */
    void renderVoices (juce::AudioBuffer<float>& buffer, int startFrame, int numFrames);

    /** A span between two events in passes: at most maxPassFrames each, or
        vibratoPassFrames while a vibrato is on. Audio thread. */
    void renderSpan (juce::AudioBuffer<float>& buffer, int start, int numFrames);

    /** For offline use (renderer, tests), not while a device plays: waits until the
        reverb's impulse response is in place, so renders start from the same state. */
    bool waitUntilReverbReady (int timeoutMilliseconds);

    /** Clears the reverb's memory (its convolution and what the idle skip knows of it).
        Not while a block runs. */
    void resetReverb() noexcept;

    /** Progress of the preparation at note n of a round (0: legato recordings, 1: plain ones):
        round 0 covers 0 to 0.5, round 1 covers 0.5 to 1. A single-note instrument counts
        as half done per round. */
    static double loadProgress (int lowest, int highest, int round, int note) noexcept;

    /** Archive entry name of note n for a row's prefix and lowest note. */
    static juce::String entryName (const juce::String& prefix, int lowest, int note, bool legato);

    class LoadInstrumentTask;

    /** What a load is called where the user sees it: the app's progress window, a
        plug-in's editor. */
    static constexpr const char* loadingTitle = "Loading the instrument";

    static constexpr int maxVoices = 100;

    /** The expression of a new instance, and after a Reset All Controllers (CC 121). */
    static constexpr int defaultExpression = 64;

    /** MIDI note numbers 0 to 127: the per-note stores' size. */
    static constexpr int numMidiNotes = 128;

    /** The reverb amount of a new instance, and of a saved state without a usable one. */
    static constexpr float defaultReverberation = -50.0f;

    /** The amounts a saved state may bring: from dry to the room alone and beyond it
        (dry out of phase). Anything outside is taken as the nearest of them. */
    static constexpr float lowestReverberation = -100.0f, highestReverberation = 150.0f;

    /** How long a block of an offline render waits for an instrument still being
        prepared, or for a recording's frames. */
    static constexpr int offlineLoadTimeoutMilliseconds = 60000;

    /** The longest pass: the per-frame stores hold this many frames. The dry buffer is
        as large, though the reverb uses reverbPieceFrames of it at a time. */
    static constexpr int maxPassFrames = sonabrix::kernel::maxPassFrames;

    /** The reverb stage mixes a block in pieces of at most this many frames. */
    static constexpr int reverbPieceFrames = 512;

    /** The rate the reverb is prepared for until a device or a host gives its own. */
    static constexpr double provisionalSampleRate = 44100.0;

    /** How often the controller monitor looks for the controller's port. */
    static constexpr int controllerCheckMilliseconds = 1000;

    //==============================================================================
    // Display signals and the on-screen keyboard's state (written by the editor).
    std::atomic<juce::MidiKeyboardState*> keyboardState { nullptr };
    std::atomic<bool> pitchBendUpdated { false };
    std::atomic<bool> expressionUpdated { false };
    std::atomic<bool> reverberationChanged { false };
    std::atomic<bool> instrumentChanged { false };

    // Note bookkeeping: audio thread, reset by the loader while no block runs.
    int lastNote = -1;
    int numNotesHeld = 0;
    bool noteIsHeld[numMidiNotes] {};
    juce::Array<int> heldNotes;

    // Catalogue and legato time tables (constant after construction).
    const sonabrix::InstrumentCatalogue instruments;

    // The host parameters, owned by the AudioProcessor base; the editor's reverb knob is
    // attached to parameters.reverb and the settings panel to the player settings.
    sonabrix::PlayerParameters parameters;

    /** What each key plays under the chosen temperament, and the Scala scale chosen in
        the settings panel (setScala on the message thread; kept in the state). */
    sonabrix::KeyboardTuning keyboardTuning;
    static constexpr const char* scalaElement = "Scala";

    // The chosen instrument: new notes play it (any thread writes it, through
    // selectInstrument).
    std::atomic<int> currentInstrument { 0 };
    std::atomic<const float*> legatoTimes { nullptr };
    float clarinetLegatoTimes[sonabrix::catalogue::clarinetLegatoUnits.size()];
    float tenorSaxLegatoTimes[sonabrix::catalogue::tenorSaxLegatoUnits.size()];
    float fluteLegatoTimes[sonabrix::catalogue::fluteLegatoUnits.size()];
    float violaLegatoTimes[sonabrix::catalogue::violaLegatoUnits.size()];
    float trumpetLegatoTimes[sonabrix::catalogue::trumpetLegatoUnits.size()];

    bool controllerSearched = false; // message thread only

    // Shown by the editor of a plug-in, which has no message boxes: a missing archive
    // with the text the app's box would have shown and, on a line of its own, where the
    // file was looked for (the chosen instrument's progress and failure come from the
    // store). The text is fixed at construction.
    const bool loadsInBackground;
    std::atomic<bool> archiveMissing { false };
    juce::String missingArchiveWarning;

    // The chosen instrument's range and level, for the window and the tools.
    std::atomic<int> lowestNote { sonabrix::catalogue::rows[0].lowestNote };
    std::atomic<int> highestNote { sonabrix::catalogue::rows[0].highestNote };
    std::atomic<float> instrumentGain { 1.0f };

    // Every instrument's recordings, shared with the other processors of the process
    // that play the same archive (null without an archive).
    std::shared_ptr<sonabrix::SampleStore> store;

    // Passes in which a voice reached frames its recording did not have in memory yet
    // (a decoder that fell behind in real time), and those frames: they play silent.
    std::atomic<juce::uint32> streamUnderruns { 0 };
    std::atomic<juce::int64> framesNotInMemory { 0 };
    // Voices, dynamics, pitch and drift (audio thread unless atomic).
    Voice voices[maxVoices];
    Voice* voiceForNote[numMidiNotes] {};
    std::atomic<int> expression { defaultExpression };
    float dynamics = 0.0f;
    float dynamicsStep = 0.0f;
    const float dynamicsRampTime = 0.006f;
    float dynamicsPerSample[maxPassFrames] {};
    std::atomic<float> pitchBend { 0.0f };
    std::atomic<float> bendRange { (float) sonabrix::PlayerParameters::defaultBendRange }; // semitones, from the parameter each block
    float bendShown = 0.0f, bendRangeShown = bendRange.load(); // what pitchBendUpdated last announced (audio thread)
    const float bendToDynamics = 0.0f;
    const float sampleDataRate = (float) sonabrix::catalogue::recordingRate;
    static constexpr int driftHistorySize = 10;
    float driftHistory[driftHistorySize] {};
    const int driftHistoryLength = driftHistorySize;
    const int driftChoiceRange = 100;
    const float driftLimit = 0.1f;
    const float driftMaxStep = 0.02f;
    float drift = 0.5f;
    float driftElapsed = 0.0f;
    const float driftInterval = 0.05f;
    const float driftToPitch = 0.38483691f;
    const float driftToDynamics = 0.11702544f;
    juce::Random random;
    float preparedSampleRate = (float) provisionalSampleRate;

    // Resource archive (fixed after construction).
    juce::String archiveKey;
    juce::String resourceArchivePath;

    // Reverb. The live path's convolution, built for preparedSampleRate (null on the
    // offline path); the hall's response as decoded, at its own rate.
    std::unique_ptr<sonabrix::LiveReverb> reverb;
    juce::AudioBuffer<float> hallImpulse;
    double hallImpulseRate = 0.0;
    juce::AudioBuffer<float> dryBuffer;
    std::atomic<float> reverberation { defaultReverberation };
    std::atomic<ReverbGains> reverbGains { ReverbGains {} };

    /** Raised by applyReverberation: the next block takes reverbGains at once instead of
        gliding to them (a host's or a knob's change glides over reverbGlideSeconds). */
    std::atomic<juce::uint32> reverbGainJumps { 0 };
    static constexpr double reverbGlideSeconds = 0.02;

    /** The impulse response's length: the tail hosts are told of while the reverb is
        not fully dry. */
    double impulseSeconds = 0.0;
    const float wetLevel = 10.0f;

    /** Whether blocks skip the convolution and the voices once nothing sounds (the
        output is the same to the bit). Set before playback; tests turn it off to
        compare against the full computation. */
    bool skipWhenIdle = true;

    /** The offline path's convolution (ReverbPath::offline), built for the rate and the
        output channels by prepareToPlay; null on the live path. */
    std::unique_ptr<sonabrix::OfflineReverb> offlineReverb;
    double offlineReverbRate = 0.0;

    /** The offline path's partition: large enough that the transforms cost little per
        frame, small enough that the spectra stay in cache. */
    static constexpr int offlinePartitionFrames = 16384;

    /** All Sound Off (CC 120) silences everything at once without a click: the voices and
        the room's tail fade out over this long, and what the room hears after it rings
        afresh. All Notes Off (CC 123) releases the notes as note-offs do and leaves the
        tail to ring. */
    static constexpr double tailCutSeconds = 0.005;

    /** Frames that blocks have left silent without running the convolution. */
    std::atomic<juce::int64> idleFrames { 0 };

    /** The last stage of every block: nothing louder than its ceiling reaches the
        device, and below it nothing changes (audio thread; prepared with the rate). */
    sonabrix::OutputLimiter outputLimiter;

    /** The app's takes: the recorder that keeps what is played, and the saving of it
        (null in plug-ins, where the host records, and in tools). Set once by whoever
        creates the processor, before any editor; message thread. */
    std::shared_ptr<sonabrix::takes::TakeService> takes;

    /** Where blocks hand the recorder each event they take and each parameter's new
        value (null: nothing is recorded). Set and cleared by the recorder. */
    std::atomic<sonabrix::takes::EventQueue*> takeQueue { nullptr };

    /** The frames of the block stream rendered so far (audio thread writes). */
    std::atomic<juce::int64> framesProcessed { 0 };

    /** A take being listened to, added to the output (null: none). Set by the takes;
        one that is taken away is kept until waitForBlocksInFlight() returned. */
    std::atomic<sonabrix::takes::Preview*> preview { nullptr };

private:
    /** Adds a take being listened to to the block's output (audio thread). */
    void playPreview (juce::AudioBuffer<float>& buffer, int numOutputs) noexcept;

    /** Hands the recorder the parameters that moved since the last block (audio thread). */
    void recordParameterChanges (sonabrix::takes::EventQueue& queue, juce::int64 frame) noexcept;

    juce::int64 streamFrame = 0;                 // audio thread
    std::array<float, 32> recordedParameters {}; // the values last handed over, audio thread

    const float* legatoTableFor (int row) const noexcept;
    bool runsAsPlugin() const noexcept; // in an LV2 or VST3 host
    void warnArchiveMissing();
    std::unique_ptr<sonabrix::LiveReverb> makeLiveReverb (double sampleRate) const;
    void resetNoteState() noexcept;
    void startVoice (Voice& voice, int note, const sonabrix::StoredRecording* recording, juce::int32 state, float gain, float step) noexcept;
    void endVoice (Voice& voice) noexcept;
    void waitForRecordings() noexcept;
    void tellFailure();
    void syncInstrumentParameter();
    /** The same, at once unless called from the audio thread (then the timer does it):
        a host that reads the parameter back after a restore or a program reads the
        instrument chosen. A plug-in's message thread is its own (JUCE's event thread on
        Linux), not the host's thread that makes these calls. */
    void syncInstrumentParameterUnlessAudioThread();
    void openArchive();
    void handleMidiEvent (const juce::uint8* data, int numBytes);
    void setDynamicsFromController (int value) noexcept;
    /** A block's start: the settings read, its outputs cleared; false (all cleared)
        before the host has given a rate. */
    bool beginBlock (juce::AudioBuffer<float>& buffer) noexcept;
    int outputsOf (const juce::AudioBuffer<float>& buffer) const noexcept;
    void releaseAllNotes (float milliseconds) noexcept;
    void resetControllers() noexcept;
    const juce::MidiBuffer& mergeKeyboardEvents (const juce::MidiBuffer& midi, int numFrames);
    void releaseClosedKeyboardNotes() noexcept;
    void connectParameters();
    void noteOn (int note);
    void noteOff (int note);
    void removeHeldNote (int note) noexcept;
    void updateDrift (int numFrames);

    void applyReverb (juce::AudioBuffer<float>& buffer);
    bool reverbIsIdle (const juce::AudioBuffer<float>& buffer, int numChannels, float dryGain) noexcept;
    void catchUpReverb (int numChannels);

    // Audio thread: the frame of the block's event being handled, and the frame at which
    // the block's first All Sound Off asks the room to fall silent (-1: none).
    int eventFrame = 0;
    int tailCutFrame = -1;

    // The vibrato (audio thread): its settings as this block reads them, what scales it,
    // and the controllers' and the pressure's last values that may.
    sonabrix::Vibrato vibrato;
    sonabrix::Vibrato::Settings vibratoSettings;
    sonabrix::VibratoControl vibratoControl = sonabrix::VibratoControl::none;
    int vibratoController = sonabrix::PlayerParameters::defaultVibratoController;
    juce::uint8 controllerValues[128] {};
    int channelPressure = 0;
    static constexpr int slideController = 74;  // MPE's slide
    static constexpr int vibratoPassFrames = 512; // a vibrato's pitch glides in straight lines this long

    // MPE (audio thread): the zone and its member channels' bends and pressures, the
    // channel of the event being handled, and the channel each held key came on.
    sonabrix::MpeChannels mpe;
    int eventChannel = 1;
    int channelOfKey[numMidiNotes] {};
    int soundingChannel() const noexcept; // the line's sounding note's channel (0: none)

    // The player settings as this block reads them (audio thread).
    double tuningRatio = 1.0;
    int transposition = 0;
    sonabrix::DynamicsSource dynamicsSource = sonabrix::DynamicsSource::modulationAndExpression;
    sonabrix::DynamicsCurve dynamicsCurve = sonabrix::DynamicsCurve::linear;
    void readSettingsForBlock() noexcept;

    // The note played for each written note that is down (-1: none), so its release
    // finds it whatever the transposition has become meanwhile (audio thread; reset
    // with the note state).
    int playedNoteFor[numMidiNotes];

    // The reverb's wet and dry gains as the last block ended, gliding toward reverbGains
    // (audio thread).
    ReverbGains appliedGains;
    juce::uint32 reverbGainJumpsSeen = 0;
    bool reverbGainsSettled = false;
    struct GainSpan { ReverbGains start, end; };
    GainSpan nextGains (int numFrames) noexcept;

    // The reverb's idle bookkeeping (audio thread; reset with the convolution).
    int reverbIRSizeSeen = 0;
    juce::int64 reverbSilentFrames = 0;
    int reverbFramesOwed = 0;

    Environment environment;

    // The layer blend of each frame of the current pass, shared by all voices.
    sonabrix::kernel::PassBlend passBlend;

    // The block's MIDI with the on-screen keyboard's notes merged in; room reserved at
    // construction (about 3,600 events) so merging never allocates. The host's messages
    // may take all but keyboardOwnBytes of it (a denser block is played unmerged).
    juce::MidiBuffer keyboardMidi;
    static constexpr int keyboardMidiBytes = 32768;
    static constexpr int keyboardOwnBytes = 4096;

    // Written notes a withdrawn keyboard state still held, one bit each: set by the
    // message thread, taken by the next block.
    std::array<std::atomic<juce::uint64>, 2> keyboardNotesToRelease {};

    // Blocks that may be reading the keyboard pointer; the editor waits for zero.
    std::atomic<int> blocksInFlight { 0 };
    /** The thread of the latest block (any thread may ask whether it is that one). */
    std::atomic<juce::Thread::ThreadID> audioThread { nullptr };
    /** The instrument hosts were last told of as the current program. */
    std::atomic<int> announcedProgram { 0 };

    // The instrument this processor counts as chosen in the store (exchanged with
    // currentInstrument's changes, so the counts stay paired whatever thread chooses).
    std::atomic<int> preferredInstrument { -1 };

    // The instrument the sounding line's last note was started on (audio thread): a
    // note from another instrument starts plain, not as a transition.
    int lastNoteInstrument = -1;

    // Follows choices on the message thread (the parameter, failures, the app's wait).
    std::unique_ptr<sonabrix::PollingTimer> requestTimer;

    // The app only: its wait for an instrument starts from the message loop, never
    // inside a host's call.
    std::unique_ptr<juce::AsyncUpdater> loadRequests;

    // Instruments whose failure this processor has told (message thread).
    juce::uint32 failuresTold = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClarinetAudioProcessor)
};
