// The five instruments of the sound set and how their entries are named.
// Shared by the renderer and by anything that inspects the rendered set.
#pragma once

#include "engine/CatalogueData.h"

#include <array>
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

// The soundfont programs that stand for the player's catalogue rows, in row order.
inline constexpr std::array<int, 5> gmPrograms { 72, 67, 57, 74, 42 };

inline constexpr std::array<Instrument, 5> instruments = [] {
    std::array<Instrument, 5> result {};
    for (size_t i = 0; i < result.size(); ++i)
    {
        const auto& row = catalogue::rows[i];
        result[i] = { row.name, gmPrograms[i], row.samplePrefix, row.lowestNote, row.highestNote, row.gain };
    }
    return result;
}();

// Layout every entry follows.
inline constexpr int sampleRate = 44100;
inline constexpr int layerCount = 4;        // channel 0 softest .. 3 loudest
inline constexpr int loopStartFrame = 22050; // the player wraps back here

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
