// Loads the built Sonabrix.vst3 or Sonabrix.lv2 through JUCE's own hosting, the way a
// DAW would, and checks what a host can see from outside: the scan, instances, saved
// states, notes that sound at the right pitch and stop, and one instance going away
// while another plays. Nothing of the plug-in's code is linked or included here.
//
//   sonabrix-vst3-host-check <Sonabrix.vst3> [--missing-archive] [--show-editor SECONDS]
//   sonabrix-vst3-host-check <Sonabrix.lv2> --lv2 [--save-state DIR]
//
// With --save-state the LV2 state is also written as a state directory (state.ttl and
// manifest.ttl) that other LV2 hosts load, e.g. jalv -l DIR.

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <link.h>

// JUCE's LV2 host carries lilv and serd; the few calls it does not make for us (reading
// a state's properties, writing a state directory) use the same copies.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wzero-as-null-pointer-constant", "-Wsign-conversion", "-Wcast-align")
#include <lilv/lilv.h>
#include <serd/serd.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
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
// The plug-in's own block: <Root Reverberation=".." Instrument=".."/>.
juce::MemoryBlock pluginBlock (int instrument, int reverberation)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("Reverberation", reverberation);
    root.setAttribute ("Instrument", instrument);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// The plug-in's block wrapped the way JUCE's VST3 host keeps a component's state.
juce::MemoryBlock hostState (int instrument, int reverberation)
{
    juce::XmlElement host ("VST3PluginState");
    host.createNewChildElement ("IComponent")->addTextElement (pluginBlock (instrument, reverberation).toBase64Encoding());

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
void checkDescription (const juce::PluginDescription& d)
{
    say ("    name \"" + d.name + "\", " + (d.isInstrument ? "instrument" : "effect") + ", "
         + juce::String (d.numInputChannels) + " inputs, " + juce::String (d.numOutputChannels) + " outputs, category \""
         + d.category + "\", version " + (d.version.isNotEmpty() ? d.version : "(none given)"));
    say ("    uniqueId 0x" + juce::String::toHexString (d.uniqueId) + ", deprecatedUid 0x"
         + juce::String::toHexString (d.deprecatedUid) + ", fileOrIdentifier " + d.fileOrIdentifier);

    expect (d.name == "Sonabrix", "the scan calls it \"" + d.name + "\"");
    expect (d.isInstrument, "the scan does not see an instrument");
    expect (d.numInputChannels == 0 && d.numOutputChannels == 2, "the scan sees "
            + juce::String (d.numInputChannels) + " inputs and " + juce::String (d.numOutputChannels) + " outputs, expected 0 and 2");
}

juce::PluginDescription scan (juce::VST3PluginFormat& format, const juce::String& bundle)
{
    say ("--- Scan " + bundle);
    const Deadline deadline ("scan", 30);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    expect (found.size() == 1, "the scan found " + juce::String (found.size()) + " plug-ins, expected one");

    checkDescription (*found[0]);
    return *found[0];
}

Instance create (juce::AudioPluginFormat& format, const juce::PluginDescription& description, const juce::String& name)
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

// Finds the plug-in's own state inside what a host saved (each format wraps it its way).
using StateReader = std::function<std::unique_ptr<juce::XmlElement> (const juce::MemoryBlock&)>;

juce::String pluginStateText (const StateReader& read, const juce::MemoryBlock& block)
{
    const auto xml = read (block);
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : "(unreadable)";
}

void checkSameState (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::MemoryBlock& saved,
                     const StateReader& read = pluginStateIn)
{
    const auto now = stateOf (plugin);
    say ("    " + name + " state: " + juce::String ((int) now.getSize()) + " bytes, "
         + (now == saved ? "same as saved" : "DIFFERS from saved (" + juce::String ((int) saved.getSize()) + " bytes)"));

    if (now != saved)
    {
        say ("      saved: " + pluginStateText (read, saved));
        say ("      now:   " + pluginStateText (read, now));
        fail (name + "'s state after restoring is not the one it was given");
    }
}

void checkSavedInstrument (const juce::MemoryBlock& block, const juce::String& name, int instrument,
                           const StateReader& read = pluginStateIn)
{
    const auto xml = read (block);
    expect (xml != nullptr, name + "'s saved state holds no readable plug-in state");
    say ("    " + name + " saved " + juce::String ((int) block.getSize()) + " bytes; the plug-in's block in it: "
         + pluginStateText (read, block));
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

    if (editor->getWidth() != 720 || editor->getHeight() != 580)
    {
        say ("    note: the editor does not open at 720 x 580; asking it to");
        window->setContentComponentSize (720, 580);
    }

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
void checkParameters (juce::VST3PluginFormat& format, const juce::PluginDescription& description);
void checkValuesAfterRestore (juce::AudioPluginInstance& plugin);

void checkNormal (juce::VST3PluginFormat& format, const juce::String& bundle, double editorSeconds)
{
    const auto description = scan (format, bundle);

    say ("--- Two instances at 44100 Hz, blocks of 512");
    auto a = create (format, description, "A");
    auto b = create (format, description, "B");
    prepare (*a);
    prepare (*b);

    say ("--- States given: A tenor sax, dry, non-realtime; B viola, dry, realtime");
    restore (*a, hostState (tenorSax, -100));
    a->setNonRealtime (true);
    restore (*b, hostState (viola, -100));

    say ("--- A: note 45 from its very first block (a bounce waits for the instrument)");
    const auto takeA = playAndCheck (*a, "A", { 45, 110.0 }, 0.0, false);
    const auto firstBlock = peak (takeA, 0, blockSize);
    say ("    A first block peak " + dbText (firstBlock) + " dBFS");
    expect (toDb (firstBlock) > -60.0, "A's first non-realtime block is silent: the bounce did not wait for the instrument");

    say ("--- B: 3 s of real-time blocks, then note 48");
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

    checkParameters (format, description);

    if (editorSeconds >= 0.0)
        showEditor (*a2, editorSeconds);

    say ("--- Shutdown");
    destroy (a2);
}

//==============================================================================
// The host parameters as a DAW meets them: listed by name, set, automated during a
// render, and restored with a project.
juce::AudioProcessorParameter& parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return *parameter;

    expect (false, "the host sees no parameter \"" + name + "\"");
    std::abort();
}

double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

void checkParameters (juce::VST3PluginFormat& format, const juce::PluginDescription& description)
{
    say ("--- Parameters: listed, set, automated and restored");
    auto p = create (format, description, "P");
    prepare (*p);
    restore (*p, hostState (0, -100));
    p->setNonRealtime (true);

    juce::StringArray names;

    for (auto* parameter : p->getParameters())
        if (! parameter->getName (100).startsWith ("MIDI CC")) // the wrapper's own, one per controller
            names.add (parameter->getName (100) + " = " + parameter->getCurrentValueAsText());

    say ("    P lists " + names.joinIntoString (", "));

    // Choices are lists with their names, whole numbers are stepped.
    auto& instrument = parameterNamed (*p, "Instrument");
    say ("    Instrument: " + juce::String (instrument.getNumSteps()) + " steps, at 0.75 \"" + instrument.getText (0.75f, 100)
         + "\"; Transpose: " + juce::String (parameterNamed (*p, "Transpose").getNumSteps()) + " steps");
    expect (instrument.isDiscrete() && instrument.getNumSteps() == 5 && instrument.getText (0.75f, 100) == "Flute",
            "the host does not see the instruments as five named steps");

    for (const auto* name : { "Transpose", "Bend range", "Dynamics source", "Dynamics curve" })
        expect (parameterNamed (*p, name).isDiscrete(), juce::String (name) + " is not stepped");

    // Normalised values, as a host's generic controls send them.
    parameterNamed (*p, "Tuning").setValue ((442.0f - 415.0f) / 51.0f);
    parameterNamed (*p, "Transpose").setValue ((-2.0f + 24.0f) / 48.0f);
    parameterNamed (*p, "Bend range").setValue ((7.0f - 1.0f) / 11.0f);

    // Written B4 on a B-flat instrument tuned to 442 sounds A4 at 442 Hz.
    {
        const std::vector<NoteEvent> events { { 0, juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100) },
                                              { samples (1.5), juce::MidiMessage::noteOff (1, 71) } };
        Take take;
        {
            const Deadline deadline ("P rendering written B4", 40);
            onAudioThread ([&] { take = render (*p, events, 2.0, false); });
        }
        const auto hz = fundamentalHz (take, samples (0.3), samples (1.0));
        say ("    written B4, transpose -2, A4 = 442 Hz: " + juce::String (hz, 2) + " Hz");
        expect (hz > 0.0 && std::abs (centsBetween (hz, 442.0)) < 5.0, "written B4 sounds at " + juce::String (hz, 2) + " Hz, not 442 Hz");
    }

    // The reverb automated from fully dry to fully wet at a note's release: the room's
    // tail is heard from there on, and nothing of it before.
    const auto automatedTake = [&] (bool automate)
    {
        auto& reverb = parameterNamed (*p, "Reverb");
        reverb.setValue (0.0f);
        const auto off = samples (1.0);
        const std::vector<NoteEvent> events { { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) },
                                              { off, juce::MidiMessage::noteOff (1, 69) } };
        Take take;
        const Deadline deadline ("P rendering with the reverb automated", 40);
        onAudioThread ([&]
        {
            // Blocks of the full length, the parameter moved between them as a host's
            // automation lane does.
            for (juce::int64 from = 0; from < samples (2.0); from += blockSize)
            {
                if (automate && from >= off)
                    reverb.setValue (1.0f);

                std::vector<NoteEvent> inBlock;

                for (const auto& e : events)
                    if (e.at >= from && e.at < from + blockSize)
                        inBlock.push_back ({ e.at - from, e.message });

                const auto piece = render (*p, inBlock, (double) blockSize / sampleRate, false);
                take.left.insert (take.left.end(), piece.left.begin(), piece.left.end());
                take.right.insert (take.right.end(), piece.right.begin(), piece.right.end());
                take.finite = take.finite && piece.finite;
            }
        });
        return take;
    };

    const auto dry = automatedTake (false);
    const auto automated = automatedTake (true);
    const auto heldDry = rms (dry, samples (0.4), samples (0.9)), heldAutomated = rms (automated, samples (0.4), samples (0.9));
    const auto tailDry = rms (dry, samples (1.3), samples (1.8)), tailAutomated = rms (automated, samples (1.3), samples (1.8));
    say ("    held note dry " + dbText (heldDry) + " dBFS, automated " + dbText (heldAutomated) + " dBFS; 0.3 to 0.8 s after release: dry "
         + dbText (tailDry) + " dBFS, automated to fully wet " + dbText (tailAutomated) + " dBFS");
    expect (automated.finite && dry.finite, "non-finite samples with the reverb automated");
    expect (std::abs (toDb (heldAutomated) - toDb (heldDry)) < 3.0, "the output changed before the automation moved");
    expect (toDb (tailDry) < -70.0, "the dry take still sounds after its release");
    expect (toDb (tailAutomated) > toDb (tailDry) + 30.0, "the automated reverb did not bring the room's tail in");

    // An instrument chosen by the host loads on the message thread.
    parameterNamed (*p, "Instrument").setValue (0.75f); // the flute
    pumpMessages (300);

    const auto saved = stateOf (*p);
    const auto xml = pluginStateIn (saved);
    expect (xml != nullptr, "P's saved state holds no plug-in state");
    say ("    P saves " + xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    expect (xml->getStringAttribute ("Tuning") == "442.0" && xml->getStringAttribute ("Transpose") == "-2"
                && xml->getStringAttribute ("BendRange") == "7" && xml->getIntAttribute ("Instrument") == 3
                && xml->getStringAttribute ("Reverberation") == "100.0",
            "P's saved state does not hold its settings");

    say ("--- A project with these settings restored into a new instance");
    auto q = create (format, description, "Q");
    restore (*q, saved);
    pumpMessages (100);

    for (auto* name : { "Reverb", "Instrument", "Tuning", "Transpose", "Bend range", "Dynamics source", "Dynamics curve" })
    {
        const auto want = parameterNamed (*p, name).getValue(), got = parameterNamed (*q, name).getValue();
        expect (std::abs (want - got) < 1.0e-4f, juce::String ("Q's ") + name + " is " + juce::String (got) + ", saved " + juce::String (want));
    }

    const auto resaved = pluginStateIn (stateOf (*q));
    expect (resaved != nullptr && resaved->isEquivalentTo (xml.get(), false), "Q saves another state than the one it restored");

    say ("--- Q played with the transport running, then stopped: a value set now is in its state");
    {
        // A host's transport, playing.
        struct Playing final : juce::AudioPlayHead
        {
            juce::Optional<PositionInfo> getPosition() const override
            {
                PositionInfo info;
                info.setIsPlaying (true);
                info.setBpm (120.0);
                info.setTimeInSamples (0);
                return info;
            }
        } playing;

        q->setPlayHead (&playing);
        prepare (*q);
        onAudioThread ([&] { render (*q, {}, 0.1, false); });
        q->releaseResources();
        q->setPlayHead (nullptr);

        parameterNamed (*q, "Reverb").setValue (0.9f);
        const auto stopped = pluginStateIn (stateOf (*q));
        const auto reverb = stopped != nullptr ? stopped->getStringAttribute ("Reverberation") : juce::String ("(no state)");
        say ("    reverb set to 80 after the transport stopped; the saved state holds " + reverb);
        expect (reverb == "80.0", "a value set after playing stopped is not in the saved state: " + reverb);

        // A host that leaves its transport playing but stops calling the processor.
        q->setPlayHead (&playing);
        prepare (*q);
        onAudioThread ([&] { render (*q, {}, 0.1, false); });
        q->setPlayHead (nullptr);
        pumpMessages (400);

        parameterNamed (*q, "Reverb").setValue (0.3f);
        const auto idle = pluginStateIn (stateOf (*q));
        const auto idleReverb = idle != nullptr ? idle->getStringAttribute ("Reverberation") : juce::String ("(no state)");
        say ("    reverb set to -40 with the transport still playing but no block for 0.4 s; the saved state holds " + idleReverb);
        expect (idleReverb == "-40.0", "a value set while no block comes is not in the saved state: " + idleReverb);
        q->releaseResources();
    }

    say ("--- Q's values as the host holds them after a restore");
    checkValuesAfterRestore (*q);
    destroy (q);
    destroy (p);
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

//==============================================================================
// LV2. JUCE's host keeps an instance's state as the Turtle lilv writes for a preset;
// the plug-in's own block travels inside it base64'd (JUCE's flavour) under the one
// property the plug-in stores and retrieves through its LV2 state interface.
juce::String stateStringProperty (const juce::String& uri) { return uri + ":StateString"; }

// The prefixes lilv declares atop a state file and takes for granted when it reads a
// state string, as JUCE's host state is: that one leaves them out.
const juce::String lilvPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                  "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                  "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A preset in the form JUCE's LV2 host takes: restoring it hands the block to the
// plug-in's state interface, as any LV2 host loading a preset would.
juce::MemoryBlock lv2HostState (const juce::String& uri, int instrument, int reverberation)
{
    const auto text = lilvPrefixes
                      + "<" + uri + "/hostCheck>\n"
                      "\ta pset:Preset ;\n"
                      "\tlv2:appliesTo <" + uri + "> ;\n"
                      "\tstate:state [\n"
                      "\t\t<" + stateStringProperty (uri) + "> \"" + pluginBlock (instrument, reverberation).toBase64Encoding() + "\"\n"
                      "\t] .\n";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The literal under `predicate`, read with serd so that any Turtle spelling will do.
juce::String turtleLiteral (const juce::MemoryBlock& turtle, const juce::String& predicate)
{
    struct Reading
    {
        SerdEnv* env = serd_env_new (nullptr);
        juce::String predicate, value;
        int matches = 0;
        ~Reading() { serd_env_free (env); }
    } reading;

    reading.predicate = predicate;

    const auto onPrefix = [] (void* handle, const SerdNode* name, const SerdNode* uri)
    {
        return serd_env_set_prefix (static_cast<Reading*> (handle)->env, name, uri);
    };

    const auto onStatement = [] (void* handle, SerdStatementFlags, const SerdNode*, const SerdNode*,
                                 const SerdNode* p, const SerdNode* o, const SerdNode*, const SerdNode*)
    {
        auto& r = *static_cast<Reading*> (handle);
        auto expanded = serd_env_expand_node (r.env, p);
        const auto* full = expanded.buf != nullptr ? &expanded : p;

        if (o->type == SERD_LITERAL && juce::String::fromUTF8 ((const char*) full->buf, (int) full->n_bytes) == r.predicate)
        {
            r.value = juce::String::fromUTF8 ((const char*) o->buf, (int) o->n_bytes);
            ++r.matches;
        }

        serd_node_free (&expanded);
        return SERD_SUCCESS;
    };

    const auto text = (lilvPrefixes + juce::String::fromUTF8 ((const char*) turtle.getData(), (int) turtle.getSize())).toStdString();
    auto* reader = serd_reader_new (SERD_TURTLE, &reading, nullptr, nullptr, onPrefix, onStatement, nullptr);
    const auto status = serd_reader_read_string (reader, (const uint8_t*) text.c_str());
    serd_reader_free (reader);

    expect (status == SERD_SUCCESS, "the saved LV2 state is not valid Turtle");
    expect (reading.matches == 1, "the saved LV2 state holds " + juce::String (reading.matches) + " values of " + predicate);
    return reading.value;
}

std::unique_ptr<juce::XmlElement> pluginStateInLv2 (const juce::MemoryBlock& turtle, const juce::String& uri)
{
    juce::MemoryBlock data;

    if (! data.fromBase64Encoding (turtleLiteral (turtle, stateStringProperty (uri))))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
}

//==============================================================================
// lilv keeps the first of two bundles that declare one URI, so an installed copy could
// stand in for the bundle under test: the running binary must be the bundle's own.
juce::String binaryLoadedFrom (const juce::File& bundle)
{
    struct Search
    {
        juce::String folder, found;
    } search;

    const std::unique_ptr<char, decltype (&std::free)> real (realpath (bundle.getFullPathName().toRawUTF8(), nullptr), &std::free);
    search.folder = juce::File::addTrailingSeparator (real != nullptr ? juce::String (real.get()) : bundle.getFullPathName());

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
                     {
                         auto& s = *static_cast<Search*> (data);

                         if (info->dlpi_name == nullptr || *info->dlpi_name == 0)
                             return 0;

                         const std::unique_ptr<char, decltype (&std::free)> path (realpath (info->dlpi_name, nullptr), &std::free);

                         if (path != nullptr && juce::String (path.get()).startsWith (s.folder))
                         {
                             s.found = path.get();
                             return 1;
                         }

                         return 0;
                     },
                     &search);

    return search.found;
}

// What the host check needs of lilv besides JUCE: a world and a URID map of its own.
class Lilv
{
public:
    Lilv()
    {
        map = { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lilv*> (h)->toUrid (uri); } };
        unmap = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<Lilv*> (h)->toUri (urid); } };
    }

    ~Lilv() { lilv_world_free (world); }

    using State = std::unique_ptr<LilvState, decltype (&lilv_state_free)>;

    State fromString (const juce::MemoryBlock& turtle)
    {
        const std::string text ((const char*) turtle.getData(), turtle.getSize());
        return { lilv_state_new_from_string (world, &map, text.c_str()), &lilv_state_free };
    }

    State fromFile (const juce::File& file)
    {
        return { lilv_state_new_from_file (world, &map, nullptr, file.getFullPathName().toRawUTF8()), &lilv_state_free };
    }

    // The state is the file itself (no URI of its own), as jalv -l and other hosts
    // look for it, and the manifest names it as a preset. lilv_state_save would do
    // this, but the lilv JUCE carries crashes saving a state that was read rather
    // than taken from an instance (it has no path map), so the files are written here.
    bool save (const LilvState& state, const juce::File& dir)
    {
        const auto file = dir.getChildFile ("state.ttl");
        const std::unique_ptr<LilvNode, decltype (&lilv_node_free)> node (
            lilv_new_file_uri (world, nullptr, file.getFullPathName().toRawUTF8()), &lilv_node_free);
        const auto* uri = lilv_node_as_uri (node.get());
        const std::unique_ptr<char, decltype (&lilv_free)> text (lilv_state_to_string (world, &map, &unmap, &state, uri, uri),
                                                                  &lilv_free);

        const auto manifest = lilvPrefixes
                              + "<state.ttl>\n"
                              "\ta pset:Preset ;\n"
                              "\tlv2:appliesTo <" + juce::String (lilv_node_as_uri (lilv_state_get_plugin_uri (&state))) + "> ;\n"
                              "\trdfs:seeAlso <state.ttl> .\n";

        return text != nullptr && dir.createDirectory()
            && file.replaceWithText (lilvPrefixes + juce::String::fromUTF8 (text.get()))
            && dir.getChildFile ("manifest.ttl").replaceWithText (manifest);
    }

    // How a host finds presets: the directory loaded as a bundle, the state by its URI.
    State fromBundle (const juce::File& dir)
    {
        const auto path = juce::File::addTrailingSeparator (dir.getFullPathName());
        const std::unique_ptr<LilvNode, decltype (&lilv_node_free)> bundle (lilv_new_file_uri (world, nullptr, path.toRawUTF8()),
                                                                           &lilv_node_free);
        const std::unique_ptr<LilvNode, decltype (&lilv_node_free)> state (
            lilv_new_file_uri (world, nullptr, dir.getChildFile ("state.ttl").getFullPathName().toRawUTF8()), &lilv_node_free);
        lilv_world_load_bundle (world, bundle.get());
        lilv_world_load_resource (world, state.get());
        return { lilv_state_new_from_world (world, &map, state.get()), &lilv_state_free };
    }

private:
    LV2_URID toUrid (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);

        if (added)
            uris.push_back (uri);

        return it->second;
    }

    const char* toUri (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LilvWorld* world = lilv_world_new();
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::deque<std::string> uris;
};

void saveStateDirectory (const juce::MemoryBlock& saved, const juce::String& uri, const juce::File& dir)
{
    say ("--- The saved state as an LV2 state directory: " + dir.getFullPathName());
    Lilv lilv;

    const auto state = lilv.fromString (saved);
    expect (state != nullptr, "lilv cannot read the state JUCE's LV2 host saved");
    expect (lilv.save (*state, dir), "could not write a state directory in " + dir.getFullPathName());

    const auto file = dir.getChildFile ("state.ttl");
    const auto reloaded = lilv.fromFile (file);
    expect (reloaded != nullptr, "lilv cannot load the state from " + file.getFullPathName());

    const auto appliesTo = juce::String (lilv_node_as_uri (lilv_state_get_plugin_uri (reloaded.get())));
    say ("    wrote state.ttl and manifest.ttl; state.ttl read back as jalv -l reads it: applies to " + appliesTo + ", "
         + (lilv_state_equals (state.get(), reloaded.get()) ? "same as saved" : "DIFFERS from saved"));
    expect (appliesTo == uri, "the state directory's state applies to " + appliesTo);
    expect (lilv_state_equals (state.get(), reloaded.get()), "the state read back from " + file.getFullPathName() + " is not the one saved");

    const auto preset = lilv.fromBundle (dir);
    say (juce::String ("    the directory loaded as a bundle: ") + (preset == nullptr ? "no state found"
                                                                   : lilv_state_equals (state.get(), preset.get()) ? "same as saved"
                                                                                                                  : "DIFFERS from saved"));
    expect (preset != nullptr && lilv_state_equals (state.get(), preset.get()), "lilv does not find the saved state through manifest.ttl");
}

//==============================================================================
// JUCE's LV2 format names plug-ins by URI and finds them on a search path, so the
// folder holding the bundle is scanned and exactly one plug-in there must be ours.
juce::PluginDescription scanLv2 (juce::LV2PluginFormat& format, const juce::String& bundle)
{
    say ("--- Scan " + bundle);
    const Deadline deadline ("scan", 30);

    const auto folder = juce::File (bundle).getParentDirectory();
    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);

    juce::OwnedArray<juce::PluginDescription> found;

    for (const auto& uri : uris)
    {
        juce::OwnedArray<juce::PluginDescription> described;
        format.findAllTypesForFile (described, uri);

        for (auto* d : described)
            if (d->name == "Sonabrix")
                found.add (new juce::PluginDescription (*d));
    }

    say ("    with " + folder.getFullPathName() + " searched, lilv knows: " + uris.joinIntoString (", "));
    expect (found.size() == 1, "the scan found " + juce::String (found.size()) + " plug-ins named Sonabrix, expected one");

    checkDescription (*found[0]);
    return *found[0];
}

// Leaves offline rendering the way a host does: the next block runs in real time.
void backToRealtime (juce::AudioPluginInstance& plugin)
{
    plugin.setNonRealtime (false);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer none;
    plugin.processBlock (block, none);
}

// Whether a state saved by JUCE's LV2 host holds the free-wheeling port switched on.
bool freeWheelingIn (const juce::MemoryBlock& state)
{
    const auto text = state.toString();
    const auto port = text.indexOf ("\"freeWheeling\"");
    const auto value = port < 0 ? -1 : text.indexOf (port, "pset:value");
    return value >= 0 && text.substring (value + 10).trimStart().getDoubleValue() != 0.0;
}

// Every parameter's value as the host holds it (normalised).
std::vector<float> hostValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;

    for (auto* parameter : plugin.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

// The names of the parameters whose host values differ from the expected ones.
juce::String differing (juce::AudioPluginInstance& plugin, const std::vector<float>& expected)
{
    juce::StringArray names;
    const auto values = hostValues (plugin);

    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs (values[i] - expected[i]) > 1.0e-3f)
            names.add (plugin.getParameters()[(int) i]->getName (100) + " " + plugin.getParameters()[(int) i]->getText (values[i], 100)
                       + " (saved " + plugin.getParameters()[(int) i]->getText (expected[i], 100) + ")");

    return names.joinIntoString (", ");
}

// The host's values after a restore, read at once as a validator reads them (before
// the plug-in runs again): every saved value, whether all parameters were moved or
// one at a time, in a shuffled order.
void checkValuesAfterRestore (juce::AudioPluginInstance& plugin)
{
    // Settings given by the host reach the plug-in with the next block; the host saves.
    const std::vector<std::pair<const char*, float>> given { { "Reverb", 0.8f }, { "Instrument", 0.5f }, { "Tuning", 0.6f },
                                                             { "Transpose", 0.25f }, { "Bend range", 1.0f }, { "Dynamics source", 1.0f },
                                                             { "Dynamics curve", 0.0f } };
    for (const auto& [name, value] : given)
        parameterNamed (plugin, name).setValue (value);

    backToRealtime (plugin);
    pumpMessages (200);
    const auto saved = stateOf (plugin);
    const auto savedValues = hostValues (plugin);
    std::vector<int> movable;

    for (auto* parameter : plugin.getParameters())
        if (parameter != plugin.getBypassParameter() && parameter->isAutomatable())
            movable.push_back (parameter->getParameterIndex());

    juce::Random random (29);

    for (const auto index : movable)
        plugin.getParameters()[index]->setValue (random.nextFloat());

    restore (plugin, saved);
    const auto afterAll = differing (plugin, savedValues);
    say ("    all moved, state restored: " + (afterAll.isEmpty() ? juce::String ("every saved value read back") : "still moved: " + afterAll));
    expect (afterAll.isEmpty(), "after a restore the host still holds " + afterAll);

    std::shuffle (movable.begin(), movable.end(), std::mt19937 (29));

    for (const auto index : movable)
    {
        plugin.getParameters()[index]->setValue (random.nextFloat());
        restore (plugin, saved);
        const auto after = differing (plugin, savedValues);
        expect (after.isEmpty(), "after " + plugin.getParameters()[index]->getName (100) + " moved and a restore the host still holds " + after);
    }

    say ("    one moved at a time, " + juce::String ((int) movable.size()) + " parameters: every saved value read back after each restore");
}

// What an LV2 host sees of the parameters: their order, steps and choices, and their
// values after a state is restored or a program chosen, read at once as a validator
// reads them, before the plug-in runs again.
void checkLv2Parameters (juce::AudioPluginInstance& plugin)
{
    say ("--- The parameters as JUCE's LV2 host sees them");
    juce::StringArray listed;

    for (auto* parameter : plugin.getParameters())
        if (parameter != plugin.getBypassParameter()) // the host's own, from the "enabled" port
            listed.add (parameter->getName (100));

    say ("    " + listed.joinIntoString (", "));
    expect (listed.joinIntoString (", ").startsWith ("Reverb, Instrument, Tuning, Transpose, Bend range, Dynamics source, Dynamics curve"),
            "the parameters are not listed in their declared order");

    const juce::StringArray instruments { "Clarinet", "Tenor Sax", "Trumpet", "Flute", "Viola" };
    auto& instrument = parameterNamed (plugin, "Instrument");
    say ("    Instrument: " + instrument.getAllValueStrings().joinIntoString ("|") + "; Dynamics curve: "
         + parameterNamed (plugin, "Dynamics curve").getAllValueStrings().joinIntoString ("|"));
    expect (instrument.getAllValueStrings() == instruments, "the host lists the instruments as " + instrument.getAllValueStrings().joinIntoString ("|"));
    expect (instrument.getText (0.75f, 100) == "Flute", "the host names the instrument at 0.75 " + instrument.getText (0.75f, 100));
    expect (parameterNamed (plugin, "Dynamics curve").getAllValueStrings() == juce::StringArray { "Soft", "Linear", "Hard" },
            "the host lists the dynamics curves wrongly");

    for (const auto* name : { "Transpose", "Bend range" })
    {
        auto& whole = parameterNamed (plugin, name);
        expect (whole.isDiscrete() && whole.getNumSteps() > 2 && whole.getNumSteps() < 100,
                juce::String (name) + " is not stepped in whole numbers (" + juce::String (whole.getNumSteps()) + " steps)");
    }

    checkValuesAfterRestore (plugin);

    // A program chosen: the host reads the program's instrument back at once. (The
    // host numbers the presets in its own order.)
    juce::StringArray programs;

    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        programs.add (plugin.getProgramName (i));

    expect (programs.contains ("Viola"), "the host lists no program \"Viola\": " + programs.joinIntoString (", "));
    plugin.setCurrentProgram (programs.indexOf ("Viola"));
    say ("    programs " + programs.joinIntoString (", ") + "; the viola's chosen: the host reads Instrument = " + instrument.getCurrentValueAsText());
    expect (instrument.getCurrentValueAsText() == "Viola", "after choosing the viola's program the host reads " + instrument.getCurrentValueAsText());

    // A switch the plug-in makes by itself (a MIDI program change) while its window is
    // open: the window tells the host, which then shows the new instrument.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        say ("    a program change with the window open: skipped, no DISPLAY");
        return;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    {
        const Deadline deadline ("creating the editor", 30);
        editor.reset (plugin.createEditorIfNeeded());
    }
    expect (editor != nullptr, "the plug-in created no editor");
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned (editor.get(), true);
    window->setVisible (true);
    pumpMessages (300);

    {
        const Deadline deadline ("a block with a program change", 30);
        onAudioThread ([&] { render (plugin, { { 0, juce::MidiMessage::programChange (1, 1) } }, 0.05, false); });
        pumpMessages (500);
        // The host takes what its interface wrote with its next block.
        onAudioThread ([&] { render (plugin, {}, 0.05, false); });
        pumpMessages (100);
    }

    say ("    MIDI program change 1 with the window open: the host reads Instrument = " + instrument.getCurrentValueAsText());
    expect (instrument.getCurrentValueAsText() == "Tenor Sax",
            "after a MIDI program change to the tenor sax the host reads " + instrument.getCurrentValueAsText());

    const Deadline closing ("closing the editor", 30);
    window->clearContentComponent();
    window.reset();
    editor.reset();
    pumpMessages (100);
}

void checkLv2 (juce::LV2PluginFormat& format, const juce::String& bundle, const juce::String& saveDir)
{
    const auto description = scanLv2 (format, bundle);
    const auto uri = description.fileOrIdentifier;

    say ("--- A at 44100 Hz, blocks of 512");
    auto a = create (format, description, "A");
    const auto binary = binaryLoadedFrom (juce::File (bundle));
    expect (binary.isNotEmpty(), "the instance does not run " + bundle + "'s binary (an installed copy with the same URI?)");
    say ("    runs " + binary);
    prepare (*a);

    say ("--- A given viola, dry, through the plug-in's LV2 state interface; non-realtime");
    restore (*a, lv2HostState (uri, viola, -100));
    a->setNonRealtime (true);
    playAndCheck (*a, "A", { 48, 130.81 }, 0.0, false);

    // JUCE's LV2 host saves the free-wheeling port with the state, and a host that loads
    // it restores the port: back to real time first, as a session is saved while it plays.
    backToRealtime (*a);

    say ("--- A's state saved by JUCE's LV2 host");
    const auto saved = stateOf (*a);
    const StateReader readLv2 = [uri] (const juce::MemoryBlock& turtle) { return pluginStateInLv2 (turtle, uri); };
    checkSavedInstrument (saved, "A", viola, readLv2);
    expect (! freeWheelingIn (saved), "the saved state says the host renders offline");

    for (const auto& line : juce::StringArray::fromLines (saved.toString().trimEnd()))
        say ("    | " + line.replace ("\t", "  "));

    destroy (a);

    say ("--- B restored from it");
    auto b = create (format, description, "B");
    restore (*b, saved);
    checkSameState (*b, "B", saved, readLv2);
    prepare (*b);
    b->setNonRealtime (true);
    playAndCheck (*b, "B", { 48, 130.81 }, 0.0, false);
    backToRealtime (*b);
    checkSameState (*b, "B after playing", saved, readLv2);

    if (saveDir.isNotEmpty())
        saveStateDirectory (saved, uri, juce::File (saveDir));

    checkLv2Parameters (*b);

    say ("--- Shutdown");
    destroy (b);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String bundle, saveDir;
    bool missingArchive = false, lv2 = false;
    double editorSeconds = -1.0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--missing-archive")
            missingArchive = true;
        else if (arg == "--show-editor" && i + 1 < argc)
            editorSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--lv2")
            lv2 = true;
        else if (arg == "--save-state" && i + 1 < argc)
            saveDir = argv[++i];
        else if (bundle.isEmpty() && ! arg.startsWith ("--"))
            bundle = arg;
        else
            bundle = {};
    }

    // The LV2 run covers states and pitch; archive and editor checks are the VST3 run's.
    if (bundle.isEmpty() || (lv2 && (missingArchive || editorSeconds >= 0.0)) || (! lv2 && saveDir.isNotEmpty()))
    {
        std::fprintf (stderr,
                      "usage: %s <Sonabrix.vst3> [--missing-archive] [--show-editor SECONDS]\n"
                      "       %s <Sonabrix.lv2> --lv2 [--save-state DIR]\n"
                      "Hosts the VST3 or LV2 bundle through JUCE and checks it as a DAW would.\n",
                      argv[0], argv[0]);
        return 2;
    }

    bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundle).getFullPathName();

    if (saveDir.isNotEmpty())
        saveDir = juce::File::getCurrentWorkingDirectory().getChildFile (saveDir).getFullPathName();
    expect (juce::File (bundle).isDirectory(), "no bundle at " + bundle);

    prepareXlib();

    {
        const juce::ScopedJuceInitialiser_GUI gui;
        Watchdog dog;
        watchdog = &dog;

        if (lv2)
        {
            juce::LV2PluginFormat format;
            checkLv2 (format, bundle, saveDir);
        }
        else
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
