// Turns one SFZ region's recording into a take for the sound set: decoded through
// JUCE's audio formats (WAV, FLAC, Ogg Vorbis, AIFF at any rate and bit depth), mixed
// to mono, started at the region's offset, continued through its sustain loop when it
// has one, and resampled to the recordings' 44,100 Hz and the wanted pitch in one pass
// of libsamplerate's sinc converter (97 dB signal to noise, flat to 90 % of the band;
// its best setting, flat to 97 %, costs three times as long for nothing the 16-bit
// entries would keep). Runs on the caller's thread; any number of threads may decode
// at once.
#pragma once

#include "SfzReader.h"

#include <cstddef>
#include <vector>

namespace sonabrix::sfz
{

struct Take
{
    std::vector<float> samples; // at 44,100 Hz, mono
    bool loopTaken = false;     // continued through the region's (or the file's) loop
    bool loopedInside = false;  // too short to hold the note and without a loop: looped inside itself
    double sourceRate = 0.0;
    int sourceChannels = 0;
};

// `shiftSemitones` raises (or lowers) the recording's pitch; `frames` is how long the
// take must be. A recording without a loop that is too short for that is looped inside
// itself (from 45 % to about 90 % of it, crossfaded) when it lasts a second or more.
// Throws ReadError, naming the sample file and the region's line, when the file is
// missing, cannot be decoded, has a bad loop, or is shorter than that.
Take decodeTake (const Region& region, double shiftSemitones, size_t frames);

} // namespace sonabrix::sfz
