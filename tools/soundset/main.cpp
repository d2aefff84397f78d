// sonabrix-make-soundset: renders the player's sound set (five instruments,
// plain and legato entry per recorded note) from a General MIDI soundfont, or
// makes chosen instruments from SFZ sample libraries (--sfz ROW=FILE.sfz).
//
// Stages: render (or decode from the library) the takes of each note, shape each
// note into its two entries (layers, loops), calibrate each instrument from its
// entries, then write the FLAC files. Every stage runs on --jobs threads.

#include "Catalogue.h"
#include "tools/common/CommandLine.h"
#include "EntryShaping.h"
#include "FlacWriter.h"
#include "NoteRenderer.h"
#include "SoundAnalysis.h"
#include "tools/sfz/LibraryMapping.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sonabrix::soundset;
namespace an = sonabrix::analysis;

namespace
{

const char* const preferredSoundfont = "/usr/share/sounds/sf3/MuseScore_General.sf3";
const char* const fallbackSoundfont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

constexpr int renderVelocity = 120;

// Layer 3 sustain RMS times catalogue gain, the same for every instrument so
// full expression sounds equally loud whichever is playing.
constexpr double fullExpressionRms = 0.09;
// Layer 3 peak times catalogue gain stays below this, so two voices
// crossfading can never clip.
constexpr double peakCeiling = 0.45;
// Takes further off pitch than this are rendered again, retuned.
constexpr double retuneThresholdCents = 3.0;

struct Note
{
    int instrument;
    int slot;
    int midiNote;
    std::vector<float> take;
    std::vector<std::vector<float>> recordings; // from an SFZ library: one per velocity layer, softest first
    const sonabrix::sfz::NotePlan* plan = nullptr;
    bool loopTaken = false;
    bool loopedInside = false;
    double retuneCents = 0.0;
    Layers plain, legato;
    double level = 0.0; // RMS of the plain entry's layer 3, before calibration
};

struct Options
{
    fs::path outDir;
    int jobs = 2;
    std::string soundfont;
    std::map<int, fs::path> libraries;  // row -> .sfz file
    int maxShift = sonabrix::sfz::anyStretch; // --max-shift: the furthest a library's region is stretched
    std::vector<bool> rows = std::vector<bool> (instruments.size(), true);
};

const std::string usageText = std::string ("sonabrix-make-soundset --out DIR [--jobs N] [--soundfont FILE] [--sfz ROW=FILE.sfz]...\n"
                                           "                              [--rows ROW[,ROW...]]\n"
                                           "  renders the 208-entry sound set as 4-layer FLAC files into DIR\n"
                                           "  --sfz makes ROW's entries from an SFZ sample library instead (repeatable)\n"
                                           "                              [--max-shift N]\n"
                                           "  --rows makes only these rows' entries (default: all five)\n"
                                           "  --max-shift refuses a library whose regions lie more than N semitones from a\n"
                                           "    note of its row (by default the nearest region plays it, however far)\n"
                                           "  ROW: clarinet, tenor-sax, trumpet, flute, viola (or 0-4)\n"
                                           "  default soundfont: ") + preferredSoundfont + ", else " + fallbackSoundfont;
const sonabrix::tools::CommandLineHelp help { "sonabrix-make-soundset", usageText.c_str() };

[[noreturn]] void usage (const std::string& problem)
{
    std::exit (sonabrix::tools::usageError (help, problem.c_str()));
}

int rowNamed (const std::string& name)
{
    for (size_t i = 0; i < sonabrix::catalogue::rows.size(); ++i)
        if (name == sonabrix::catalogue::rows[i].commandName || name == std::to_string (i))
            return static_cast<int> (i);
    usage ("unknown row '" + name + "' (expected clarinet, tenor-sax, trumpet, flute, viola or 0-4)");
}

Options parseArgs (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
            {
                usage ("missing value after " + arg);
            }
            return argv[++i];
        };
        if (arg == "--out")
            o.outDir = value();
        else if (arg == "--jobs")
        {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol (v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 64)
            {
                usage ("--jobs wants 1..64, got '" + v + "'");
            }
            o.jobs = static_cast<int> (n);
        }
        else if (arg == "--soundfont")
            o.soundfont = value();
        else if (arg == "--max-shift")
        {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol (v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 0 || n > 127)
                usage ("--max-shift wants 0..127 semitones, got '" + v.substr (0, 40) + "'");
            o.maxShift = static_cast<int> (n);
        }
        else if (arg == "--sfz")
        {
            const std::string v = value();
            const auto equals = v.find ('=');
            if (equals == std::string::npos || equals + 1 == v.size())
                usage ("--sfz wants ROW=FILE.sfz, got '" + v + "'");
            const int row = rowNamed (v.substr (0, equals));
            if (o.libraries.count (row) != 0)
                usage ("--sfz names " + v.substr (0, equals) + " twice");
            o.libraries[row] = v.substr (equals + 1);
        }
        else if (arg == "--rows")
        {
            const std::string v = value();
            o.rows.assign (instruments.size(), false);
            size_t start = 0;
            while (start <= v.size())
            {
                const auto comma = std::min (v.find (',', start), v.size());
                o.rows[static_cast<size_t> (rowNamed (v.substr (start, comma - start)))] = true;
                start = comma + 1;
            }
        }
        else
            usage ("unknown argument '" + arg + "'");
    }
    if (o.outDir.empty())
    {
        usage ("--out DIR is required");
    }
    for (const auto& [row, file] : o.libraries)
        if (! o.rows[static_cast<size_t> (row)])
            usage (std::string ("--sfz names ") + sonabrix::catalogue::rows[static_cast<size_t> (row)].commandName
                   + ", which --rows leaves out");
    return o;
}

std::string resolveSoundfont (const std::string& requested)
{
    if (! requested.empty())
    {
        if (! fs::is_regular_file (requested))
            throw std::runtime_error ("soundfont not found: " + requested);
        return requested;
    }
    for (const char* candidate : { preferredSoundfont, fallbackSoundfont })
        if (fs::is_regular_file (candidate))
            return candidate;
    throw std::runtime_error (std::string ("no soundfont found (looked for ") + preferredSoundfont + " and "
                              + fallbackSoundfont + "); install musescore-general-soundfont or pass --soundfont");
}

// Runs work(index) for every index on `jobs` threads. Each thread gets its
// own context from makeContext. The first exception stops the rest and is
// rethrown here.
template <typename Context>
void runParallel (int jobs, size_t count,
                  const std::function<Context()>& makeContext,
                  const std::function<void (Context&, size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex errorLock;
    std::string firstError;

    auto worker = [&] {
        try
        {
            Context context = makeContext();
            for (size_t i = next++; i < count && ! failed; i = next++)
                work (context, i);
        }
        catch (const std::exception& e)
        {
            std::lock_guard<std::mutex> lock (errorLock);
            if (! failed.exchange (true))
                firstError = e.what();
        }
    };

    std::vector<std::thread> threads;
    const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (jobs), std::max<size_t> (count, 1)));
    for (int t = 0; t < n; ++t)
        threads.emplace_back (worker);
    for (auto& t : threads)
        t.join();
    if (failed)
        throw std::runtime_error (firstError);
}

// The same, for work that needs no per-thread context.
void runParallel (int jobs, size_t count, const std::function<void (size_t)>& work)
{
    struct NoContext {};
    runParallel<NoContext> (jobs, count, [] { return NoContext {}; }, [&] (NoContext&, size_t i) { work (i); });
}

// Prints a line when the last note of an instrument is done.
class Progress
{
public:
    template <typename Notes> // of Note or Note*
    Progress (const Notes& notes, const char* action)
        : verb (action), remaining (instruments.size(), 0)
    {
        for (const auto& n : notes)
            ++remaining[static_cast<size_t> (instrumentOf (n))];
        totals = remaining;
        rows = static_cast<size_t> (std::count_if (totals.begin(), totals.end(), [] (int t) { return t > 0; }));
    }

    void noteDone (int instrument)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (--remaining[static_cast<size_t> (instrument)] == 0)
        {
            ++finished;
            std::printf ("  [%zu/%zu] %s %s (%d notes)\n", finished, rows, verb,
                         instruments[static_cast<size_t> (instrument)].name,
                         totals[static_cast<size_t> (instrument)]);
            std::fflush (stdout);
        }
    }

private:
    static int instrumentOf (const Note& n) { return n.instrument; }
    static int instrumentOf (const Note* n) { return n->instrument; }

    const char* verb;
    std::vector<int> remaining, totals;
    size_t rows = 0, finished = 0;
    std::mutex mutex;
};

std::vector<Note> listNotes (const std::vector<bool>& rows)
{
    std::vector<Note> notes;
    for (const auto& e : allEntries())
        if (e.articulation == Articulation::plain && rows[static_cast<size_t> (e.instrument)])
        {
            notes.emplace_back();
            notes.back().instrument = e.instrument;
            notes.back().slot = e.slot;
            notes.back().midiNote = e.midiNote;
        }
    return notes;
}

void renderTakes (std::vector<Note>& allNotes, const std::string& soundfont, int jobs)
{
    std::vector<Note*> notes;
    for (auto& n : allNotes)
        if (n.plan == nullptr)
            notes.push_back (&n);
    if (notes.empty())
        return;

    Progress progress (notes, "rendered");
    runParallel<std::unique_ptr<NoteRenderer>> (
        jobs, notes.size(),
        [&] { return std::make_unique<NoteRenderer> (soundfont); },
        [&] (std::unique_ptr<NoteRenderer>& renderer, size_t i) {
            auto& note = *notes[i];
            const auto& inst = instruments[static_cast<size_t> (note.instrument)];
            const double expected = an::midiNoteHz (note.midiNote);

            note.take = renderer->render (inst.gmProgram, note.midiNote, renderVelocity, takeFrames);
            const double hz = sustainPitchHz (note.take, expected);
            if (hz <= 0.0)
                throw std::runtime_error (std::string ("no clear pitch in ") + inst.name + " note "
                                          + std::to_string (note.midiNote));
            const double cents = an::centsBetween (hz, expected);
            if (std::fabs (cents) > retuneThresholdCents)
                note.take = renderer->render (inst.gmProgram, note.midiNote, renderVelocity, takeFrames, -cents);

            if (sustainRms (note.take) < 1.0e-5)
                throw std::runtime_error (std::string ("soundfont gives silence for ") + inst.name + " note "
                                          + std::to_string (note.midiNote));
            progress.noteDone (note.instrument);
        });
}

// The takes of the notes planned from SFZ libraries, decoded, re-pitched and resampled.
void decodeRecordings (std::vector<Note>& allNotes, int jobs)
{
    std::vector<Note*> notes;
    for (auto& n : allNotes)
        if (n.plan != nullptr)
            notes.push_back (&n);
    if (notes.empty())
        return;

    Progress progress (notes, "decoded");
    runParallel (jobs, notes.size(), [&] (size_t i) {
        auto& note = *notes[i];
        auto takes = sonabrix::sfz::takesFor (*note.plan, takeFrames);
        note.recordings = std::move (takes.layers);
        note.loopTaken = takes.loopTaken;
        note.loopedInside = takes.loopedInside;
        note.retuneCents = takes.retuneCents;
        // A silent take is blamed on its own region's sample line.
        for (size_t k = 0; k < note.recordings.size(); ++k)
            if (! (sustainRms (note.recordings[k]) >= 1.0e-5))
                throw std::runtime_error (note.plan->layers[k]->samplePlace.text() + ": the recording for "
                                          + instruments[static_cast<size_t> (note.instrument)].name + " note "
                                          + std::to_string (note.midiNote) + " is silent where it should sustain");
        progress.noteDone (note.instrument);
    });
}

void buildEntries (std::vector<Note>& notes, int jobs)
{
    Progress progress (notes, "shaped");
    runParallel (
        jobs, notes.size(),
        [&] (size_t i) {
            auto& note = notes[i];
            const auto target = dynamicsTargetFor (note.instrument, note.midiNote);
            const Layers layers = note.plan != nullptr
                                    ? shapeRecordedLayers (note.recordings, an::midiNoteHz (note.midiNote), target)
                                    : shapeLayers (note.take, an::midiNoteHz (note.midiNote), target);
            std::vector<float>().swap (note.take);
            std::vector<std::vector<float>>().swap (note.recordings);

            note.plain = buildEntry (plainSource (layers, choosePlainDelay (layers, an::midiNoteHz (note.midiNote))));
            note.legato = buildEntry (legatoSource (layers, chooseLegatoStart (layers, an::midiNoteHz (note.midiNote))));

            const auto& loud = note.plain[layerCount - 1];
            note.level = an::rms (loud.data(), loud.size());
            progress.noteDone (note.instrument);
        });
}

// Per-instrument gain taking the median note to the common level.
std::vector<double> calibrate (const std::vector<Note>& notes)
{
    std::vector<double> gains;
    for (size_t i = 0; i < instruments.size(); ++i)
    {
        std::vector<double> levels;
        for (const auto& n : notes)
            if (n.instrument == static_cast<int> (i))
                levels.push_back (n.level);
        if (levels.empty())
        {
            gains.push_back (0.0);
            continue;
        }
        std::sort (levels.begin(), levels.end());
        const double median = levels.size() % 2 == 1
                                ? levels[levels.size() / 2]
                                : 0.5 * (levels[levels.size() / 2 - 1] + levels[levels.size() / 2]);
        gains.push_back (fullExpressionRms / (median * instruments[i].catalogueGain));
    }
    return gains;
}

std::vector<float> interleave (const Layers& layers, double gain)
{
    const size_t frames = layers[0].size();
    std::vector<float> out (frames * layerCount);
    for (size_t n = 0; n < frames; ++n)
        for (size_t k = 0; k < layerCount; ++k)
            out[n * layerCount + k] = static_cast<float> (layers[k][n] * gain);
    return out;
}

void writeEntries (std::vector<Note>& notes, const std::vector<double>& gains, const fs::path& outDir, int jobs)
{
    Progress progress (notes, "wrote");
    runParallel (
        jobs, notes.size(),
        [&] (size_t i) {
            auto& note = notes[i];
            const auto& inst = instruments[static_cast<size_t> (note.instrument)];
            const auto& loudPlain = note.plain[layerCount - 1];
            const auto& loudLegato = note.legato[layerCount - 1];

            // Rare loud notes are pulled down so both entries stay under the ceiling.
            double gain = gains[static_cast<size_t> (note.instrument)];
            const double loudest = std::max (an::peak (loudPlain.data(), loudPlain.size()),
                                             an::peak (loudLegato.data(), loudLegato.size()));
            gain = std::min (gain, peakCeiling / (loudest * inst.catalogueGain));

            for (const auto& [articulation, entry] : { std::pair { Articulation::plain, &note.plain },
                                                       std::pair { Articulation::legato, &note.legato } })
            {
                const Entry e { note.instrument, note.slot, note.midiNote, articulation };
                const fs::path path = outDir / entryFileName (e);
                sonabrix::tools::FlacWriteOptions options;
                options.compressionLevel = 8;
                std::string error;
                if (! sonabrix::tools::writeFlac16 (path.string(), interleave (*entry, gain), layerCount, error, options))
                    throw std::runtime_error (error);
            }
            note.plain = {};
            note.legato = {};
            progress.noteDone (note.instrument);
        });
}

} // namespace

int main (int argc, char** argv)
{
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    const Options options = parseArgs (argc, argv);
    const auto started = std::chrono::steady_clock::now();

    try
    {
        auto notes = listNotes (options.rows);

        // Libraries are read and planned before anything is rendered, so a broken one
        // stops the tool at once.
        std::map<int, sonabrix::sfz::Library> libraries;
        std::map<int, sonabrix::sfz::RowPlan> plans;
        for (const auto& [row, file] : options.libraries)
        {
            libraries[row] = sonabrix::sfz::readLibrary (file);
            plans[row] = sonabrix::sfz::planRow (libraries[row], row, options.maxShift);
        }
        for (auto& note : notes)
            if (const auto plan = plans.find (note.instrument); plan != plans.end())
                for (const auto& planned : plan->second.notes)
                    if (planned.midiNote == note.midiNote)
                        note.plan = &planned;

        const bool rendering = std::any_of (notes.begin(), notes.end(), [] (const Note& n) { return n.plan == nullptr; });
        const std::string soundfont = rendering ? resolveSoundfont (options.soundfont) : std::string();
        std::error_code ec;
        fs::create_directories (options.outDir, ec);
        if (ec || ! fs::is_directory (options.outDir))
            throw std::runtime_error ("cannot create output directory " + options.outDir.string());

        if (libraries.empty())
            std::printf ("sonabrix-make-soundset: %zu notes from %s, %d job(s)\n", notes.size(), soundfont.c_str(),
                         options.jobs);
        else
            std::printf ("sonabrix-make-soundset: %zu notes, %zu row(s) from SFZ libraries, %d job(s)\n", notes.size(),
                         libraries.size(), options.jobs);
        std::fflush (stdout);

        decodeRecordings (notes, options.jobs);
        renderTakes (notes, soundfont, options.jobs);
        buildEntries (notes, options.jobs);
        const auto gains = calibrate (notes);

        // Loops: counted per entry, before writing frees the notes.
        std::map<int, std::pair<int, int>> loops; // row -> taken, made
        std::map<int, int> loopedInside;
        std::map<int, double> retunes;
        for (const auto& note : notes)
            if (note.plan != nullptr)
            {
                (note.loopTaken ? loops[note.instrument].first : loops[note.instrument].second) += 2;
                loopedInside[note.instrument] += note.loopedInside ? 2 : 0;
                retunes[note.instrument] = std::max (retunes[note.instrument], note.retuneCents);
            }
        writeEntries (notes, gains, options.outDir, options.jobs);

        for (const auto& [row, library] : libraries)
            std::printf ("%s", sonabrix::sfz::describe (library, plans[row], loops[row].first, loops[row].second,
                                                        loopedInside[row], retunes[row]).c_str());

        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("sonabrix-make-soundset: wrote %zu files to %s in %.1f s\n", notes.size() * 2,
                     options.outDir.string().c_str(), seconds);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "sonabrix-make-soundset: error: %s\n", e.what());
        return sonabrix::tools::exitFailure;
    }
}
