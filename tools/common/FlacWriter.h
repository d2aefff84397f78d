// Minimal FLAC writer shared by the offline tools: interleaved float frames
// in, 16-bit FLAC out. Samples are clamped, so overs cannot wrap around.
#pragma once

#include <string>
#include <vector>

namespace sonabrix::tools
{

struct FlacWriteOptions
{
    int sampleRate = 44100;
    int compressionLevel = 5; // 0..8, as libFLAC defines them
};

// Writes `interleaved` (frames * channels floats, nominal range -1..1) to
// `path`. The file is written under a temporary name next to `path` and
// renamed at the end, so a reader never sees a half-written file.
// Returns false and fills `error` on failure.
bool writeFlac16 (const std::string& path,
                  const std::vector<float>& interleaved,
                  int channels,
                  std::string& error,
                  const FlacWriteOptions& options = {});

// Float to 16-bit with rounding and clamping; exposed so callers can
// predict the exact stored values.
short floatToPcm16 (float x);

} // namespace sonabrix::tools
