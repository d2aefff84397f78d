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

// The soft layers are the take through a zero-phase high shelf (a low-pass twice over,
// blended with a little of the take): its gain at every frequency is real and positive,
// so any blend of two layers only scales each partial and never cancels one. The
// corner is searched per layer until the layer's brightness sits where the entry's
// target puts it; this much of the take is kept at high frequencies.
inline constexpr double softLayerShelf = 0.001;

// The lowest corner the search tries, as a multiple of the fundamental.
inline constexpr double lowestCornerPerFundamental = 0.5;

// Where even the darkest shelf cannot make layer 0 dark enough against the take (a
// note with few overtones), layer 3 gains overtones of its own from a gentle
// waveshaping of the take, at most this much of it.
inline constexpr double maxOvertoneAmount = 2.0;

double sustainRms (const std::vector<float>& take);

// Median pitch over the sustain window, searched within half an octave of
// `expectedHz`; 0 when no pitch is found.
double sustainPitchHz (const std::vector<float>& take, double expectedHz);

// Forward-backward one-pole low-pass: no phase shift, so layers stay
// sample-aligned with the unfiltered one.
void zeroPhaseLowPass (std::vector<float>& x, double cornerHz);

// Brightness of a take or layer over its sustain window (see analysis::brightnessHz).
double sustainBrightness (const std::vector<float>& take);

// The take through the soft layers' shelf with the given corner.
std::vector<float> darkened (const std::vector<float>& take, double cornerHz);

// The take with overtones added by waveshaping (amount 0: the take itself), scaled back
// to the take's sustain level. The shaping acts on the waveform itself, so what it adds
// is locked to the note's own partials, and it grows with the level, as an instrument's
// upper partials do.
std::vector<float> withOvertones (const std::vector<float>& take, double amount);

// Layer 3 is the take (with overtones added where it has too few to reach the target);
// layers 0..2 are darkened copies of layer 3, their brightness ratios to layer 3 spaced
// evenly (in log terms) between the target's and none, their levels so that each of the
// player's three crossfades climbs by the same ratio.
Layers shapeLayers (const std::vector<float>& take, double fundamentalHz, const DynamicsTarget& target);

// The same from recordings of the note at several dynamics (an SFZ library's velocity
// layers), softest first, all as long as each other. The loudest is layer 3. The softest
// is layer 0, darkened where it is brighter than the target puts it below layer 3. Two
// recordings: layers 1 and 2 are layer 3 darkened to stand evenly (in log terms) between
// the two, as shapeLayers makes them. Four: each recording is its own layer. The levels
// below layer 3 are set as shapeLayers sets them, whatever the recordings' own levels.
// One recording: shapeLayers.
Layers shapeRecordedLayers (const std::vector<std::vector<float>>& takes, double fundamentalHz,
                            const DynamicsTarget& target);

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
