#include "LibraryMapping.h"

#include "SampleDecoder.h"
#include "tools/common/Numbers.h"
#include "tools/soundset/Catalogue.h"
#include "tools/soundset/EntryShaping.h"
#include "tools/soundset/SoundAnalysis.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <set>
#include <sstream>

namespace sonabrix::sfz
{

namespace
{
constexpr double retuneThresholdCents = 1.5;
// A measurement further off than this is taken for a misreading (an octave, a strong
// partial), not for the recording's tuning, and left alone.
constexpr double retuneLimitCents = 50.0;

bool soundsOnKeyPress (const Region& r)
{
    return (r.trigger == "attack" || r.trigger == "first") && r.lokey >= 0 && r.hikey >= 0;
}

int distanceToKeys (const Region& r, int note)
{
    return note < r.lokey ? r.lokey - note : (note > r.hikey ? note - r.hikey : 0);
}

// With its sign, as printf's "%+.*f" in the C locale.
std::string fixed (double x, int decimals)
{
    const auto text = tools::fixedNumber (x, decimals);
    return text.empty() || text.front() == '-' ? text : "+" + text;
}
} // namespace

RowPlan planRow (const Library& library, int row, int maxStretch)
{
    const auto& inst = soundset::instruments.at ((size_t) row);
    RowPlan plan;
    plan.row = row;

    std::vector<const Region*> playable;
    for (const auto& r : library.regions)
    {
        if (! soundsOnKeyPress (r))
            ++plan.skippedTriggers;
        else if (r.seqPosition > 1)
            ++plan.skippedRoundRobins;
        else
            playable.push_back (&r);
    }
    if (playable.empty())
        throw ReadError (library.sfzFile.string() + ": expected regions that sound on a key press, found none");

    std::set<const Region*> used;
    std::vector<int> unreachable;
    for (int note = inst.lowestNote; note <= inst.highestNote; note += 2)
    {
        int nearest = 1000;
        for (const auto* r : playable)
            nearest = std::min (nearest, distanceToKeys (*r, note));
        if (maxStretch != anyStretch && nearest > maxStretch)
        {
            unreachable.push_back (note);
            continue;
        }

        // One region per velocity range, the first written, ranges softest first.
        std::vector<const Region*> ranges;
        for (const auto* r : playable)
            if (distanceToKeys (*r, note) == nearest
                && std::none_of (ranges.begin(), ranges.end(), [r] (const Region* o) {
                       return o->lovel == r->lovel && o->hivel == r->hivel;
                   }))
                ranges.push_back (r);
        std::stable_sort (ranges.begin(), ranges.end(), [] (const Region* a, const Region* b) {
            return a->hivel != b->hivel ? a->hivel < b->hivel : a->lovel < b->lovel;
        });

        NotePlan n;
        n.midiNote = note;
        n.layersFound = (int) ranges.size();
        n.stretched = nearest > 0;
        const size_t count = ranges.size();
        if (count <= 2)
            n.layers = ranges;
        else if (count == 3)
            n.layers = { ranges.front(), ranges.back() };
        else
            for (size_t k = 0; k < (size_t) soundset::layerCount; ++k)
                n.layers.push_back (ranges[(size_t) std::lround ((double) k * (double) (count - 1) / 3.0)]);

        for (const auto* r : n.layers)
        {
            const double shift = note - r->pitchKeycenter + r->transpose + r->tuneCents / 100.0;
            n.shifts.push_back (shift);
            used.insert (r);
            if (std::fabs (shift) > std::fabs (plan.largestShift))
            {
                plan.largestShift = shift;
                plan.largestShiftNote = note;
                plan.largestShiftKey = r->pitchKeycenter;
            }
        }
        plan.notes.push_back (std::move (n));
    }

    if (! unreachable.empty())
    {
        int lowest = 127, highest = 0;
        for (const auto* r : playable)
        {
            lowest = std::min (lowest, r->lokey);
            highest = std::max (highest, r->hikey);
        }
        std::string notes;
        for (int n : unreachable)
            notes += (notes.empty() ? "" : ", ") + std::to_string (n);
        throw ReadError (library.sfzFile.string() + ": no region holds notes " + notes + " of the " + inst.name
                         + " (its range is " + std::to_string (inst.lowestNote) + ".." + std::to_string (inst.highestNote)
                         + "; the library's regions span keys " + std::to_string (lowest) + ".." + std::to_string (highest)
                         + ", and --max-shift " + std::to_string (maxStretch) + " stretches notes at most " + std::to_string (maxStretch)
                         + " semitones beyond them)");
    }
    plan.regionsUsed = (int) used.size();
    return plan;
}

NoteTakes takesFor (const NotePlan& note, size_t frames)
{
    NoteTakes out;
    const double expected = analysis::midiNoteHz (note.midiNote);
    for (size_t k = 0; k < note.layers.size(); ++k)
    {
        const auto& region = *note.layers[k];
        auto take = decodeTake (region, note.shifts[k], frames);
        const double hz = soundset::sustainPitchHz (take.samples, expected);
        if (hz > 0.0)
        {
            const double cents = analysis::centsBetween (hz, expected);
            if (std::fabs (cents) > retuneThresholdCents && std::fabs (cents) <= retuneLimitCents)
            {
                take = decodeTake (region, note.shifts[k] - cents / 100.0, frames);
                out.retuneCents = std::max (out.retuneCents, std::fabs (cents));
            }
        }
        if (k + 1 == note.layers.size())
            out.loopTaken = take.loopTaken;
        out.loopedInside = out.loopedInside || take.loopedInside;
        out.layers.push_back (std::move (take.samples));
    }
    return out;
}

std::string describe (const Library& library, const RowPlan& plan, int loopsTaken, int loopsMade, int loopedInside,
                      double largestRetune)
{
    int fewest = 1000, most = 0, stretched = 0;
    for (const auto& n : plan.notes)
    {
        fewest = std::min (fewest, n.layersFound);
        most = std::max (most, n.layersFound);
        stretched += n.stretched ? 1 : 0;
    }
    const int used = plan.notes.empty() ? 0 : (int) plan.notes.front().layers.size();

    std::ostringstream s;
    s.imbue (std::locale::classic()); // counts without a host's thousands separators
    s << "  " << catalogue::rows.at ((size_t) plan.row).commandName << " from " << library.sfzFile.string() << " (" << library.filesRead << " file"
      << (library.filesRead == 1 ? "" : "s") << ", " << library.regions.size() << " regions)\n";
    s << "    regions used: " << plan.regionsUsed << "\n";
    s << "    velocity layers found: " << (fewest == most ? std::to_string (most) : std::to_string (fewest) + " to " + std::to_string (most))
      << " per note; made into the four dynamic layers from " << used << (used == 1 ? " recording" : " recordings") << "\n";
    s << "    largest shift: " << fixed (plan.largestShift, 2) << " semitones (note " << plan.largestShiftNote << " from key "
      << plan.largestShiftKey << "); " << stretched << " notes beyond the library's keys; largest retune after measuring "
      << fixed (largestRetune, 1).substr (1) << " cents\n";
    if (stretched > 0)
    {
        // Which notes are played from a region that does not hold them, and how far.
        s << "    stretched:";
        for (const auto& n : plan.notes)
            if (n.stretched && ! n.shifts.empty())
                s << " " << n.midiNote << " (" << fixed (n.shifts.front(), 2) << ")";
        s << "\n";
    }
    s << "    loops: " << loopsTaken << " taken from the library, " << loopsMade << " made; " << loopedInside
      << " entries from recordings too short to hold a note, looped inside them\n";
    s << "    skipped: " << library.generatorRegions << " generator regions, " << plan.skippedTriggers
      << " regions not started by a key press (release, legato, controller), " << plan.skippedRoundRobins << " round robins after the first\n";
    s << "    opcodes ignored: ";
    if (library.ignoredOpcodes.empty())
        s << "none";
    bool first = true;
    for (const auto& [name, count] : library.ignoredOpcodes)
    {
        s << (first ? "" : ", ") << name << " x" << count;
        first = false;
    }
    s << "\n";
    return s.str();
}

} // namespace sonabrix::sfz
