// Which of an SFZ library's recordings make which entry of a catalogue row, and the
// takes cut from them. Runs on the caller's thread; takesFor may run on several
// threads at once (it only reads the plan and the library).
//
// For every note the row records (every other note of its range):
// - the regions that sound on a key press (trigger attack or first, a key range, the
//   first of any round robin) and whose key range holds the note; a note that no region holds takes
//   the nearest region, however far (the summary lists those notes and their shifts), unless a
//   largest stretch is given: a note further than that is an error;
// - one region per velocity range (regions that overlap at the same key and velocity,
//   such as microphone blends, give the first one written), softest first;
// - one or two ranges are used as they are, three give their softest and loudest, more
//   than four give four chosen evenly across them;
// - each recording is re-pitched from its pitch_keycenter (with tune and transpose) to
//   the note, and retuned once more where its measured pitch is off by more than 1.5 cents (and no
//   more than 50, beyond which the measurement is not trusted).
#pragma once

#include "SfzReader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sonabrix::sfz
{

inline constexpr int anyStretch = -1; // planRow's largest stretch: none, the nearest region plays

struct NotePlan
{
    int midiNote = 0;
    std::vector<const Region*> layers; // softest first
    std::vector<double> shifts;        // semitones each recording is moved
    int layersFound = 0;               // distinct velocity ranges at this note
    bool stretched = false;            // no region holds the note; the nearest one plays it
};

struct RowPlan
{
    int row = 0;
    std::vector<NotePlan> notes;
    int regionsUsed = 0;
    int skippedRoundRobins = 0; // regions with seq_position above 1
    int skippedTriggers = 0;    // release, legato and keyless regions
    double largestShift = 0.0;
    int largestShiftNote = 0, largestShiftKey = 0;
};

// Throws ReadError when no region sounds on a key press, or when a note of the row lies
// further than maxStretch semitones (when not anyStretch) past every region's keys.
RowPlan planRow (const Library& library, int row, int maxStretch = anyStretch);

struct NoteTakes
{
    std::vector<std::vector<float>> layers; // softest first, `frames` long each
    bool loopTaken = false;                 // the loudest layer continued through the library's loop
    bool loopedInside = false;              // a recording too short to hold the note was looped inside itself
    double retuneCents = 0.0;               // the largest correction applied after measuring
};

NoteTakes takesFor (const NotePlan& note, size_t frames);

// What the tool prints for a row made from a library.
std::string describe (const Library& library, const RowPlan& plan, int loopsTaken, int loopsMade, int loopedInside,
                      double largestRetune);

} // namespace sonabrix::sfz
