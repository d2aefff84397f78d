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
    double sourceRate = 0.0;
    int sourceBits = 0;
    int sourceChannels = 0;
};

// `shiftSemitones` raises (or lowers) the recording's pitch; `frames` is how long the
// take must be. Throws ReadError, naming the sample file and the region's line, when
// the file is missing, cannot be decoded, has a bad loop, or is too short for a held
// note without a loop.
Take decodeTake (const Region& region, double shiftSemitones, size_t frames);

} // namespace sonabrix::sfz
