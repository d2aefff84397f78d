// The five instruments of the sound set and how their entries are named.
// Shared by the renderer and by anything that inspects the rendered set.
#pragma once

#include "engine/CatalogueData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace sonabrix::soundset
{

struct Instrument
{
    const char* name;
    int gmProgram;        // 1-based General MIDI program number
    const char* prefix;   // entry name prefix in the catalogue
    int lowestNote;
    int highestNote;
    double catalogueGain; // the player multiplies samples by this
};

inline constexpr std::array<Instrument, catalogue::rows.size()> instruments = [] {
    std::array<Instrument, catalogue::rows.size()> result {};
    for (size_t i = 0; i < result.size(); ++i)
    {
        const auto& row = catalogue::rows[i];
        result[i] = { row.name, row.gmProgram, row.samplePrefix, row.lowestNote, row.highestNote, row.gain };
    }
    return result;
}();

// How far an entry's layers spread from layer 0 (pianissimo) to layer 3 (fortissimo):
// the level (sustain RMS, dB) and the brightness (power-weighted spectral centroid below
// 10 kHz, layer 3 over layer 0), each with the tolerance the tests allow. One target per
// register: the low, middle and high third of the instrument's range. README.md gives
// the published measurements behind them.
struct DynamicsTarget
{
    double levelSpanDb;
    double levelToleranceDb;
    double brightness;
    double brightnessTolerance;
};

// Per instrument in row order, low / middle / high register.
inline constexpr std::array<std::array<DynamicsTarget, 3>, catalogue::rows.size()> dynamicsTargets { {
    { { { 30.0, 3.0, 2.2, 0.4 }, { 26.0, 3.0, 1.9, 0.3 }, { 20.0, 3.0, 1.5, 0.25 } } }, // clarinet
    { { { 26.0, 3.0, 2.4, 0.4 }, { 25.0, 3.0, 2.1, 0.35 }, { 21.0, 3.0, 1.7, 0.3 } } }, // tenor sax
    { { { 28.0, 3.0, 2.8, 0.5 }, { 26.0, 3.0, 2.5, 0.4 }, { 20.0, 3.0, 1.9, 0.3 } } },  // trumpet
    { { { 20.0, 3.0, 1.4, 0.15 }, { 22.0, 3.0, 1.3, 0.15 }, { 20.0, 3.0, 1.2, 0.1 } } }, // flute
    { { { 28.0, 3.0, 1.6, 0.25 }, { 27.0, 3.0, 1.5, 0.2 }, { 23.0, 3.0, 1.4, 0.2 } } },  // viola
} };

// The target for one note: the register targets hold at the middle of each third of the
// range and are interpolated in between, so neighbouring notes never jump.
inline DynamicsTarget dynamicsTargetFor (int instrument, int midiNote)
{
    const auto& row = catalogue::rows[static_cast<size_t> (instrument)];
    const auto& targets = dynamicsTargets[static_cast<size_t> (instrument)];
    const double range = std::max (1, row.highestNote - row.lowestNote);
    // Position in register centres: 0 at the low third's middle, 2 at the high third's.
    const double position = std::clamp ((midiNote - row.lowestNote) / range * 3.0 - 0.5, 0.0, 2.0);
    const auto lower = static_cast<size_t> (std::min (1.0, std::floor (position)));
    const double t = position - static_cast<double> (lower);
    const auto& a = targets[lower];
    const auto& b = targets[lower + 1];
    const auto mix = [t] (double x, double y) { return x + (y - x) * t; };
    return { mix (a.levelSpanDb, b.levelSpanDb), mix (a.levelToleranceDb, b.levelToleranceDb),
             mix (a.brightness, b.brightness), mix (a.brightnessTolerance, b.brightnessTolerance) };
}

// Layout every entry follows (the player reads it from the same place).
inline constexpr int sampleRate = catalogue::recordingRate;
inline constexpr int layerCount = catalogue::layerCount;         // channel 0 softest .. 3 loudest
inline constexpr int loopStartFrame = catalogue::loopStartFrame; // the player wraps back here

enum class Articulation { plain, legato };

// One file of the set: a recorded note (every second semitone; the player
// shifts up a semitone for the notes in between).
struct Entry
{
    int instrument;   // index into `instruments`
    int slot;         // N in the name: 10, 12, ...
    int midiNote;     // lowestNote + slot - 10
    Articulation articulation;
};

inline std::string entryFileName (const Entry& e)
{
    const auto& inst = instruments[static_cast<size_t> (e.instrument)];
    return std::string (inst.prefix)
         + (e.articulation == Articulation::legato ? catalogue::legatoInfix : catalogue::plainInfix)
         + std::to_string (e.slot) + catalogue::entrySuffix;
}

// All entries of one instrument, plain and legato for each recorded note.
inline std::vector<Entry> entriesFor (int instrument)
{
    const auto& inst = instruments[static_cast<size_t> (instrument)];
    std::vector<Entry> out;
    // Every second note from the lowest names an entry; the note above plays it raised.
    for (int note = inst.lowestNote; note <= inst.highestNote; note += 2)
    {
        const int slot = catalogue::entryNumber (inst.lowestNote, note);
        out.push_back ({ instrument, slot, note, Articulation::plain });
        out.push_back ({ instrument, slot, note, Articulation::legato });
    }
    return out;
}

inline std::vector<Entry> allEntries()
{
    std::vector<Entry> out;
    for (int i = 0; i < static_cast<int> (instruments.size()); ++i)
        for (const auto& e : entriesFor (i))
            out.push_back (e);
    return out;
}

} // namespace sonabrix::soundset
