// Turns one rendered take per note into the entries of the sound set:
// dynamic layers, a crossfaded sustain loop and the legato variant.
#pragma once

#include "Catalogue.h"

#include <array>
#include <cstddef>
#include <vector>

namespace sonabrix::soundset
{

using Layers = std::array<std::vector<float>, layerCount>;

// Entry length range: the loop runs from loopStartFrame to the end and must
// last well over 1.5 s; shorter files load faster.
inline constexpr size_t minEntryFrames = 99225;  // 2.25 s
inline constexpr size_t maxEntryFrames = 105840; // 2.40 s
inline constexpr size_t loopCrossfadeFrames = 4096;

// Sustain window used for level figures: the first 1.5 s of the loop.
inline constexpr size_t sustainFrames = 66150;

// Legato entries start this far into the take, past the attack.
inline constexpr size_t legatoEarliestStart = 15435; // 0.35 s
inline constexpr size_t legatoLatestStart = 24255;   // 0.55 s

// Plain entries may start with up to this much silence (see choosePlainDelay).
inline constexpr size_t maxPlainDelay = 441; // 10 ms

// Frames to render per note: the latest legato start plus the longest entry,
// with room for the level smoothing and zero-phase filters at the end.
inline constexpr size_t takeFrames = legatoLatestStart + maxEntryFrames + 16384;

// Level of the softer layers relative to layer 3 (sustain RMS, dB) and the
// high shelf that darkens them: `shelf` is the gain left at high
// frequencies; the corner is the higher of a fixed frequency and a multiple
// of the fundamental, so high notes keep their fundamental.
struct LayerShape
{
    double levelDb;
    double shelf;
    double cornerHz;
    double cornerPerFundamental;
};

inline constexpr std::array<LayerShape, layerCount - 1> softLayerShapes { {
    { -9.0, 0.10, 1500.0, 1.0 },
    { -6.0, 0.25, 2500.0, 1.75 },
    { -3.0, 0.50, 4000.0, 2.5 },
} };

double sustainRms (const std::vector<float>& take);

// Median pitch over the sustain window, searched within half an octave of
// `expectedHz`; 0 when no pitch is found.
double sustainPitchHz (const std::vector<float>& take, double expectedHz);

// Forward-backward one-pole low-pass: no phase shift, so layers stay
// sample-aligned with the unfiltered one.
void zeroPhaseLowPass (std::vector<float>& x, double cornerHz);

// Layer 3 is the take itself; layers 0..2 are shelved and scaled copies.
Layers shapeLayers (const std::vector<float>& take, double fundamentalHz);

// Judges how well the waveform suits a loop seam at a frame of the take.
// A seam that continues the original waveform inherits the step into that
// frame and the levels either side, so both are checked: a score of 1 or
// less means the step is at most 0.7 of the largest step of the sustain and
// the 10 ms either side differ by at most 0.8 dB, on every layer.
class SeamJudge
{
public:
    explicit SeamJudge (const Layers& note);
    double score (size_t frame) const;

private:
    const Layers& layers;
    std::array<double, layerCount> largestStep {};
};

// Silence before the plain entry's attack: the shortest delay (under a
// period, at most maxPlainDelay) that puts a seam-friendly point of the
// waveform at loopStartFrame.
size_t choosePlainDelay (const Layers& note, double fundamentalHz);

// Where the legato entry starts in the take: at sustain level and on
// pitch, with a seam-friendly point one loop-start later.
size_t chooseLegatoStart (const Layers& note, double fundamentalHz);

// The frames an entry is cut from: the take delayed by `delay` frames
// (plain), or the take from `start` on (legato).
Layers plainSource (const Layers& note, size_t delay);
Layers legatoSource (const Layers& note, size_t start);

// Gain curve (from loopStartFrame on) that holds the slow level of the
// sustain at its value at loopStartFrame; vibrato-rate changes pass.
std::vector<double> sustainLevelling (const std::vector<float>& source, size_t length);

// Evens out the 10 ms either side of loopStartFrame (a tremolo caught
// mid-swing) with a short, continuous gain bump around it.
void levelSeam (Layers& source);

// Loop length (= entry length) whose end lines up best with the frames
// just before the loop start.
size_t chooseEntryLength (const std::vector<float>& source);

// Cuts an entry from `source`: levels the sustain and the seam, then
// crossfades the loop's end into the frames before the loop start, so the
// wrap continues the original waveform.
Layers buildEntry (const Layers& source);

} // namespace sonabrix::soundset
