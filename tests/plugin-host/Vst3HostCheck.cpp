// Loads the built Sonabrix.vst3 through JUCE's own VST3 hosting, the way a DAW would,
// and checks what a host can see from outside: the scan, instances, saved states,
// notes that sound at the right pitch and stop, and one instance going away while
// another plays. Nothing of the plug-in's code is linked or included here.
//
//   sonabrix-vst3-host-check <Sonabrix.vst3> [--missing-archive] [--show-editor SECONDS]

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// The plug-in's catalogue rows this host uses.
constexpr int tenorSax = 1;
constexpr int viola = 4;

using Clock = std::chrono::steady_clock;
using Instance = std::unique_ptr<juce::AudioPluginInstance>;

void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

// Exits at once: tearing down a plug-in that just misbehaved could hide the reason.
[[noreturn]] void fail (const juce::String& reason)
{
    say ("FAIL: " + reason);
    std::_Exit (1);
}

void expect (bool ok, const juce::String& reason)
{
    if (! ok)
        fail (reason);
}

juce::int64 samples (double seconds) { return (juce::int64) std::llround (seconds * sampleRate); }

double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

juce::String dbText (double gain)
{
    return gain <= 0.0 ? juce::String ("-inf") : juce::String (toDb (gain), 1);
}

//==============================================================================
// A plug-in that hangs would hang the host with it, so every step has a deadline.
class Watchdog
{
public:
    Watchdog() : thread ([this] { watch(); }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Steps nest (deleting an instance while another plays), so deadlines stack.
    void arm (const juce::String& step, double seconds)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        steps.push_back ({ step, seconds, Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds)) });
    }

    void disarm()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        steps.pop_back();
    }

private:
    struct Step
    {
        juce::String label;
        double limit;
        Clock::time_point deadline;
    };

    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! quit)
        {
            for (const auto& s : steps)
                if (Clock::now() > s.deadline)
                    fail (s.label + " did not finish within " + juce::String (s.limit, 0) + " s (the plug-in hangs)");

            wake.wait_for (lock, std::chrono::milliseconds (100));
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::vector<Step> steps;
    std::thread thread;
};

Watchdog* watchdog = nullptr;

struct Deadline
{
    Deadline (const juce::String& step, double seconds) { watchdog->arm (step, seconds); }
    ~Deadline() { watchdog->disarm(); }
};

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Audio runs on its own thread, as in a DAW, while this (the message) thread keeps
// dispatching: a plug-in may well need its message thread while it loads.
void onAudioThread (const std::function<void()>& job, const std::function<void()>& meanwhile = {})
{
    std::atomic<bool> done { false };
    std::thread audio ([&] { job(); done = true; });

    while (! done)
    {
        pumpMessages (5);

        if (meanwhile)
            meanwhile();
    }

    audio.join();
}

//==============================================================================
struct NoteEvent
{
    juce::int64 at;
    juce::MidiMessage message;
};

struct Take
{
    std::vector<float> left, right;
    bool finite = true;
    double slowestBlockMs = 0.0;

    float mono (size_t i) const { return 0.5f * (left[i] + right[i]); }
    size_t size() const { return left.size(); }
};

// Renders whole blocks on the calling thread. Paced, it keeps to the wall clock like a
// sound card's callback, so a loader racing the audio has real time to lose.
Take render (juce::AudioPluginInstance& plugin, const std::vector<NoteEvent>& events, double seconds,
             bool paced, std::atomic<juce::int64>* position = nullptr)
{
    const auto blocks = (samples (seconds) + blockSize - 1) / blockSize;
    const auto channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    Take take;
    take.left.reserve ((size_t) (blocks * blockSize));
    take.right.reserve ((size_t) (blocks * blockSize));

    const auto start = Clock::now();

    for (juce::int64 b = 0; b < blocks; ++b)
    {
        const auto from = b * blockSize;
        buffer.clear();
        midi.clear();

        for (const auto& e : events)
            if (e.at >= from && e.at < from + blockSize)
                midi.addEvent (e.message, (int) (e.at - from));

        const auto before = Clock::now();
        plugin.processBlock (buffer, midi);
        const auto took = std::chrono::duration<double, std::milli> (Clock::now() - before).count();
        take.slowestBlockMs = std::max (take.slowestBlockMs, took);

        const auto* l = buffer.getReadPointer (0);
        const auto* r = buffer.getReadPointer (channels > 1 ? 1 : 0);

        for (int i = 0; i < blockSize; ++i)
        {
            take.finite = take.finite && std::isfinite (l[i]) && std::isfinite (r[i]);
            take.left.push_back (l[i]);
            take.right.push_back (r[i]);
        }

        if (position != nullptr)
            position->store (from + blockSize);

        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (
                                                       std::chrono::duration<double> ((double) (from + blockSize) / sampleRate)));
    }

    return take;
}

double peak (const Take& take, juce::int64 from, juce::int64 to)
{
    double p = 0.0;

    for (auto i = (size_t) from; i < (size_t) to && i < take.size(); ++i)
        p = std::max ({ p, (double) std::abs (take.left[i]), (double) std::abs (take.right[i]) });

    return p;
}

double rms (const Take& take, juce::int64 from, juce::int64 to)
{
    double sum = 0.0;

    for (auto i = (size_t) from; i < (size_t) to; ++i)
        sum += (double) take.mono (i) * take.mono (i);

    return std::sqrt (sum / (double) std::max<juce::int64> (1, to - from));
}

// Normalised autocorrelation (McLeod's NSDF): the first peak near the highest one, so
// a strong second period does not read as the octave below.
double fundamentalHz (const Take& take, juce::int64 from, juce::int64 length)
{
    const auto minLag = (int) std::floor (sampleRate / 1500.0);
    const auto maxLag = (int) std::ceil (sampleRate / 60.0);
    expect ((size_t) (from + length + maxLag + 1) <= take.size(), "pitch window runs past the take");

    std::vector<double> x ((size_t) (length + maxLag + 1));

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = take.mono ((size_t) from + i);

    std::vector<double> nsdf ((size_t) maxLag + 2, 0.0);

    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double cross = 0.0, energy = 0.0;

        for (juce::int64 i = 0; i < length; ++i)
        {
            const auto a = x[(size_t) i], b = x[(size_t) (i + lag)];
            cross += a * b;
            energy += a * a + b * b;
        }

        nsdf[(size_t) lag] = energy > 0.0 ? 2.0 * cross / energy : 0.0;
    }

    // Start past the lobe around lag zero.
    auto first = minLag;

    while (first < maxLag && nsdf[(size_t) first] > 0.0)
        ++first;

    if (first >= maxLag)
        first = minLag;

    double best = 0.0;

    for (int lag = first; lag <= maxLag; ++lag)
        best = std::max (best, nsdf[(size_t) lag]);

    if (best < 0.5)
        return 0.0;

    for (int lag = first; lag <= maxLag; ++lag)
    {
        const auto here = nsdf[(size_t) lag], left = nsdf[(size_t) lag - 1], right = nsdf[(size_t) lag + 1];

        if (here >= 0.9 * best && here >= left && here >= right)
        {
            const auto curve = left - 2.0 * here + right;
            const auto shift = curve < 0.0 ? 0.5 * (left - right) / curve : 0.0;
            return sampleRate / ((double) lag + shift);
        }
    }

    return 0.0;
}

//==============================================================================
// The plug-in's own block, <Root Reverberation=".." Instrument=".."/>, wrapped the way
// JUCE's VST3 host keeps a component's state.
juce::MemoryBlock hostState (int instrument, int reverberation)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("Reverberation", reverberation);
    root.setAttribute ("Instrument", instrument);

    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (root, component);

    juce::XmlElement host ("VST3PluginState");
    host.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (host, block);
    return block;
}

std::unique_ptr<juce::XmlElement> pluginStateIn (const juce::MemoryBlock& block)
{
    if (auto host = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
    {
        if (auto* component = host->getChildByName ("IComponent"))
        {
            juce::MemoryBlock data;

            if (data.fromBase64Encoding (component->getAllSubText().trim()))
                return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
        }
    }

    return {};
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
{
    const Deadline deadline ("getStateInformation", 10);
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

void restore (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
{
    const Deadline deadline ("setStateInformation", 10);
    plugin.setStateInformation (block.getData(), (int) block.getSize());
}

//==============================================================================
juce::PluginDescription scan (juce::VST3PluginFormat& format, const juce::String& bundle)
{
    say ("--- Scan " + bundle);
    const Deadline deadline ("scan", 30);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    expect (found.size() == 1, "the scan found " + juce::String (found.size()) + " plug-ins, expected one");

    const auto& d = *found[0];
    say ("    name \"" + d.name + "\", " + (d.isInstrument ? "instrument" : "effect") + ", "
         + juce::String (d.numInputChannels) + " inputs, " + juce::String (d.numOutputChannels) + " outputs, category \""
         + d.category + "\", version " + d.version);
    say ("    uniqueId 0x" + juce::String::toHexString (d.uniqueId) + ", deprecatedUid 0x"
         + juce::String::toHexString (d.deprecatedUid) + ", fileOrIdentifier " + d.fileOrIdentifier);

    expect (d.name == "Sonabrix", "the scan calls it \"" + d.name + "\"");
    expect (d.isInstrument, "the scan does not see an instrument");
    expect (d.numInputChannels == 0 && d.numOutputChannels == 2, "the scan sees "
            + juce::String (d.numInputChannels) + " inputs and " + juce::String (d.numOutputChannels) + " outputs, expected 0 and 2");
    return d;
}

Instance create (juce::VST3PluginFormat& format, const juce::PluginDescription& description, const juce::String& name)
{
    const Deadline deadline ("creating instance " + name, 30);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    expect (plugin != nullptr, "instance " + name + " could not be created: " + error);
    expect (plugin->acceptsMidi(), "instance " + name + " does not accept MIDI");

    if (plugin->getTotalNumInputChannels() != 0 || plugin->getTotalNumOutputChannels() != 2)
    {
        juce::AudioProcessor::BusesLayout stereoOut;
        stereoOut.outputBuses.add (juce::AudioChannelSet::stereo());
        expect (plugin->setBusesLayout (stereoOut), "instance " + name + " refuses a stereo output with no input");
    }

    say ("    " + name + ": \"" + plugin->getName() + "\", accepts MIDI, "
         + juce::String (plugin->getTotalNumInputChannels()) + " in / "
         + juce::String (plugin->getTotalNumOutputChannels()) + " out, latency "
         + juce::String (plugin->getLatencySamples()) + " samples");
    return plugin;
}

void prepare (juce::AudioPluginInstance& plugin)
{
    const Deadline deadline ("prepareToPlay", 30);
    plugin.prepareToPlay (sampleRate, blockSize);
}

void destroy (Instance& plugin)
{
    const Deadline deadline ("deleting an instance", 30);
    plugin->releaseResources();
    plugin.reset();
}

//==============================================================================
constexpr double holdSeconds = 1.5;
constexpr double afterSeconds = 2.5;

struct Note
{
    int number;
    double expectedHz;
};

// Plays one held note after `lead` seconds of silence and checks its pitch, its level
// and that it stops. Returns the take so a caller can look at its start.
Take playAndCheck (juce::AudioPluginInstance& plugin, const juce::String& name, Note note, double lead, bool paced)
{
    const auto on = ((samples (lead) + blockSize - 1) / blockSize) * blockSize;
    const auto off = on + samples (holdSeconds);
    const std::vector<NoteEvent> events { { on, juce::MidiMessage::noteOn (1, note.number, (juce::uint8) 100) },
                                          { off, juce::MidiMessage::noteOff (1, note.number) } };
    const auto seconds = (double) off / sampleRate + afterSeconds;

    Take take;
    {
        const Deadline deadline (name + " rendering note " + juce::String (note.number), seconds + 30);
        onAudioThread ([&] { take = render (plugin, events, seconds, paced); });
    }

    const auto hz = fundamentalHz (take, on + samples (0.3), samples (1.0));
    const auto held = rms (take, on + samples (0.3), on + samples (1.3));
    const auto tail = peak (take, (juce::int64) take.size() - samples (1.0), (juce::int64) take.size());
    const auto error = hz > 0.0 ? 100.0 * (hz - note.expectedHz) / note.expectedHz : -100.0;

    say ("    " + name + " note " + juce::String (note.number) + ": fundamental " + juce::String (hz, 2) + " Hz (expected "
         + juce::String (note.expectedHz, 2) + " Hz, " + (error >= 0 ? "+" : "") + juce::String (error, 2) + " %), held level "
         + dbText (held) + " dBFS RMS, last 1 s after note-off peak " + dbText (tail) + " dBFS, slowest block "
         + juce::String (take.slowestBlockMs, 1) + " ms");

    expect (take.finite, name + " rendered non-finite samples");
    expect (toDb (held) > -50.0, name + " note " + juce::String (note.number) + " is too quiet (" + dbText (held) + " dBFS RMS)");
    expect (std::abs (error) <= 3.0, name + " note " + juce::String (note.number) + " sounds at " + juce::String (hz, 2)
            + " Hz, expected " + juce::String (note.expectedHz, 2) + " Hz");
    expect (toDb (tail) < -80.0, name + " still sounds 1.5 s after note-off (" + dbText (tail) + " dBFS peak)");
    return take;
}

void checkSameState (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::MemoryBlock& saved)
{
    const auto now = stateOf (plugin);
    say ("    " + name + " state: " + juce::String ((int) now.getSize()) + " bytes, "
         + (now == saved ? "same as saved" : "DIFFERS from saved (" + juce::String ((int) saved.getSize()) + " bytes)"));

    if (now != saved)
    {
        const auto a = pluginStateIn (saved), b = pluginStateIn (now);
        say ("      saved: " + (a != nullptr ? a->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : "(unreadable)"));
        say ("      now:   " + (b != nullptr ? b->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : "(unreadable)"));
        fail (name + "'s state after restoring is not the block it was given");
    }
}

void checkSavedInstrument (const juce::MemoryBlock& block, const juce::String& name, int instrument)
{
    const auto xml = pluginStateIn (block);
    expect (xml != nullptr, name + "'s saved state holds no readable plug-in state");
    say ("    " + name + " saved " + juce::String ((int) block.getSize()) + " bytes: "
         + xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    expect (xml->getIntAttribute ("Instrument", -1) == instrument,
            name + "'s saved state names instrument " + xml->getStringAttribute ("Instrument") + ", expected " + juce::String (instrument));
}

//==============================================================================
class EditorWindow final : public juce::DocumentWindow
{
public:
    EditorWindow() : DocumentWindow ("Sonabrix", juce::Colours::darkgrey, 0) {}
    void closeButtonPressed() override {}
};

void showEditor (juce::AudioPluginInstance& plugin, double seconds)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        say ("--- Editor: skipped, no DISPLAY");
        return;
    }

    say ("--- Editor");
    expect (plugin.hasEditor(), "the plug-in has no editor");

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    {
        const Deadline deadline ("creating the editor", 30);
        editor.reset (plugin.createEditorIfNeeded());
    }
    expect (editor != nullptr, "the plug-in created no editor");
    say ("    editor " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));

    auto window = std::make_unique<EditorWindow>();
    window->setUsingNativeTitleBar (false);
    window->setContentNonOwned (editor.get(), true);
    window->setTopLeftPosition (20, 20);
    window->setVisible (true);
    window->toFront (false);

    const auto* content = window->getContentComponent();
    say ("    window content " + juce::String (content->getWidth()) + " x " + juce::String (content->getHeight()));
    say ("editor shown");

    {
        const Deadline deadline ("showing the editor", seconds + 30);
        pumpMessages ((int) std::lround (seconds * 1000.0));

        const Deadline closing ("closing the editor", 30);
        window->clearContentComponent();
        window.reset();
        editor.reset();
        pumpMessages (100);
    }
    say ("    editor closed");
}

//==============================================================================
// JUCE installs its forgiving X error handler only inside a JUCEApplication; left to
// Xlib's own, the first error ends the process (on a bare Xvfb with no window manager,
// reading WM_STATE already is one). A host logs them and goes on, as DAWs do; JUCE
// loads the same libX11, so setting it up here before any display opens is enough.
std::atomic<int> xErrors { 0 };

struct XErrorEventView
{
    int type;
    void* display;
    unsigned long resourceId, serial;
    unsigned char errorCode, requestCode, minorCode;
};

int logXError (void*, XErrorEventView* e)
{
    ++xErrors;
    std::fprintf (stderr, "X error %d (request %d.%d) ignored\n", (int) e->errorCode, (int) e->requestCode, (int) e->minorCode);
    return 0;
}

void prepareXlib()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    {
        if (auto* initThreads = reinterpret_cast<int (*)()> (dlsym (x11, "XInitThreads")))
            initThreads();

        using Handler = int (*) (void*, XErrorEventView*);

        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler (logXError);
    }
}

//==============================================================================
void checkNormal (juce::VST3PluginFormat& format, const juce::String& bundle, double editorSeconds)
{
    const auto description = scan (format, bundle);

    say ("--- Two instances at 44100 Hz, blocks of 512");
    auto a = create (format, description, "A");
    auto b = create (format, description, "B");
    prepare (*a);
    prepare (*b);

    say ("--- A: tenor sax, dry, non-realtime: its first block must already sound");
    restore (*a, hostState (tenorSax, -100));
    a->setNonRealtime (true);
    say ("--- B: viola, dry, realtime: 3 s of real-time blocks, then a note");
    restore (*b, hostState (viola, -100));

    const auto takeA = playAndCheck (*a, "A", { 45, 110.0 }, 0.0, false);
    const auto firstBlock = peak (takeA, 0, blockSize);
    say ("    A first block peak " + dbText (firstBlock) + " dBFS");
    expect (toDb (firstBlock) > -60.0, "A's first non-realtime block is silent: the bounce did not wait for the instrument");

    playAndCheck (*b, "B", { 48, 130.81 }, 3.0, true);

    const auto savedA = stateOf (*a);
    checkSavedInstrument (savedA, "A", tenorSax);

    say ("--- B holds note 55 at real-time pace while A is deleted");
    {
        constexpr double hold = 2.0;
        const auto off = samples (hold);
        const std::vector<NoteEvent> events { { 0, juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100) },
                                              { off, juce::MidiMessage::noteOff (1, 55) } };
        std::atomic<juce::int64> position { 0 };
        double deletedAt = -1.0, deleteMs = 0.0;
        Take take;

        const Deadline deadline ("B playing while A is deleted", hold + 30);
        onAudioThread ([&] { take = render (*b, events, hold + 0.3, true, &position); },
                       [&]
                       {
                           if (a != nullptr && position.load() >= samples (1.0))
                           {
                               deletedAt = (double) position.load() / sampleRate;
                               const auto before = Clock::now();
                               destroy (a);
                               deleteMs = std::chrono::duration<double, std::milli> (Clock::now() - before).count();
                           }
                       });

        expect (a == nullptr, "A was never deleted");
        expect (take.finite, "B rendered non-finite samples while A was deleted");

        const auto window = samples (0.02);
        std::vector<double> levels;

        for (auto from = samples (0.2); from + window <= off; from += window)
            levels.push_back (toDb (rms (take, from, from + window)));

        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        const auto median = sorted[sorted.size() / 2];
        const auto lowest = sorted.front(), highest = sorted.back();

        say ("    A deleted at " + juce::String (deletedAt, 2) + " s into the note, taking " + juce::String (deleteMs, 1)
             + " ms; B's 20 ms windows: median " + juce::String (median, 1) + " dBFS, lowest " + juce::String (lowest - median, 1)
             + " dB, highest +" + juce::String (highest - median, 1) + " dB; slowest block " + juce::String (take.slowestBlockMs, 1)
             + " ms (a block lasts " + juce::String (1000.0 * blockSize / sampleRate, 1) + " ms)");

        expect (median > -60.0, "B's held note 55 is silent (" + juce::String (median, 1) + " dBFS)");
        expect (lowest > median - 12.0 && highest < median + 12.0, "B's output dropped out or jumped while A was deleted");
    }

    say ("--- States: saved, restored into new instances, saved again");
    const auto savedB = stateOf (*b);
    checkSavedInstrument (savedB, "B", viola);
    destroy (b);

    auto a2 = create (format, description, "A2");
    auto b2 = create (format, description, "B2");
    restore (*a2, savedA);
    restore (*b2, savedB);
    checkSameState (*a2, "A2", savedA);
    checkSameState (*b2, "B2", savedB);

    prepare (*a2);
    prepare (*b2);
    a2->setNonRealtime (true);
    b2->setNonRealtime (true);
    playAndCheck (*a2, "A2", { 45, 110.0 }, 0.0, false);
    playAndCheck (*b2, "B2", { 48, 130.81 }, 0.0, false);
    checkSameState (*a2, "A2 after playing", savedA);
    destroy (b2);

    if (editorSeconds >= 0.0)
        showEditor (*a2, editorSeconds);

    say ("--- Shutdown");
    destroy (a2);
}

//==============================================================================
// Without its archive the plug-in has no sound to play: it must still load and then
// stay exactly silent, whether a block may wait for the instrument or not.
void checkMissingArchive (juce::VST3PluginFormat& format, const juce::String& bundle, double editorSeconds)
{
    const auto description = scan (format, bundle);

    say ("--- An instance without the archive");
    auto plugin = create (format, description, "A");
    prepare (*plugin);

    const auto chord = [] (std::initializer_list<int> notes)
    {
        std::vector<NoteEvent> events;

        for (auto n : notes)
        {
            events.push_back ({ 0, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100) });
            events.push_back ({ samples (1.5), juce::MidiMessage::noteOff (1, n) });
        }

        return events;
    };

    const auto checkSilent = [&] (const juce::String& what, const std::vector<NoteEvent>& events, bool paced)
    {
        Take take;
        {
            const Deadline deadline (what, 2.0 + 30);
            onAudioThread ([&] { take = render (*plugin, events, 2.0, paced); });
        }

        const auto p = peak (take, 0, (juce::int64) take.size());
        say ("    " + what + ": peak " + dbText (p) + " dBFS over " + juce::String ((double) take.size() / sampleRate, 2)
             + " s, slowest block " + juce::String (take.slowestBlockMs, 1) + " ms");
        expect (take.finite, what + " rendered non-finite samples");
        expect (p == 0.0 || toDb (p) < -120.0, what + " is not silent (" + dbText (p) + " dBFS peak)");
    };

    say ("--- Realtime, default instrument, notes 50 60 70 80");
    checkSilent ("realtime", chord ({ 50, 60, 70, 80 }), true);

    say ("--- Non-realtime, tenor sax restored, notes 45 55 65 75");
    restore (*plugin, hostState (tenorSax, -100));
    plugin->setNonRealtime (true);
    checkSilent ("non-realtime", chord ({ 45, 55, 65, 75 }), false);

    if (editorSeconds >= 0.0)
        showEditor (*plugin, editorSeconds);

    say ("--- Shutdown");
    destroy (plugin);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String bundle;
    bool missingArchive = false;
    double editorSeconds = -1.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--missing-archive")
            missingArchive = true;
        else if (arg == "--show-editor" && i + 1 < argc)
            editorSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (bundle.isEmpty() && ! arg.startsWith ("--"))
            bundle = arg;
        else
            bundle = {};
    }

    if (bundle.isEmpty())
    {
        std::fprintf (stderr, "usage: %s <Sonabrix.vst3> [--missing-archive] [--show-editor SECONDS]\n", argv[0]);
        return 2;
    }

    bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundle).getFullPathName();
    expect (juce::File (bundle).isDirectory(), "no bundle at " + bundle);

    prepareXlib();

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        Watchdog dog;
        watchdog = &dog;

        {
            juce::VST3PluginFormat format;

            if (missingArchive)
                checkMissingArchive (format, bundle, editorSeconds);
            else
                checkNormal (format, bundle, editorSeconds);
        }

        {
            const Deadline deadline ("shutting down", 30);
            pumpMessages (200);
        }
        watchdog = nullptr;
    }

    if (xErrors > 0)
        say ("    " + juce::String (xErrors.load()) + " X errors ignored");

    say ("PASS");
    return 0;
}
