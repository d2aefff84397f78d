// The five instruments of the sound set and how their entries are named.
// Shared by the renderer and by anything that inspects the rendered set.
#pragma once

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

inline constexpr std::array<Instrument, 5> instruments { {
    { "clarinet",  72, "wonRIDA",    50, 94, 0.7 },
    { "tenor sax", 67, "wonBEMUK",   44, 84, 1.0 },
    { "trumpet",   57, "wonGL",      52, 93, 5.6 },
    { "flute",     74, "wonPASIROK", 47, 86, 1.4 },
    { "viola",     42, "wonZETHUM",  48, 84, 1.0 },
} };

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
         + (e.articulation == Articulation::legato ? "-realleg-vels_" : "-vels_")
         + std::to_string (e.slot) + "aligned-adjusted.flac";
}

// All entries of one instrument, plain and legato for each recorded note.
inline std::vector<Entry> entriesFor (int instrument)
{
    const auto& inst = instruments[static_cast<size_t> (instrument)];
    std::vector<Entry> out;
    const int span = (inst.highestNote - inst.lowestNote) / 2 * 2;
    for (int slot = 10; slot <= 10 + span; slot += 2)
    {
        const int note = inst.lowestNote + slot - 10;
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
