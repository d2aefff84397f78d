// sonabrix-make-impulse: writes the hall impulse response the player's
// reverb convolves with. Stereo, 87,116 frames at 44.1 kHz, 16-bit FLAC.
//
// Built from a handful of early reflections per channel plus a diffuse tail
// of independent noise per channel. The tail is split into three bands with
// their own decay times so highs die away faster than lows, as in a real hall.

#include "FlacWriter.h"
#include "tools/common/CommandLine.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr int sampleRate = 44100;
constexpr int totalFrames = 87116;
constexpr int channels = 2;
constexpr uint64_t defaultSeed = 0x5a0b21c5u;

constexpr double preDelaySeconds = 0.012;
constexpr double buildUpSeconds = 0.030;  // diffuse field density ramp
constexpr double fadeOutSeconds = 0.120;
constexpr double peakTarget = 0.8913;     // -1 dBFS

// Band split points and their RT60s: lows ring longest.
constexpr double lowSplitHz = 600.0;
constexpr double highSplitHz = 3500.0;
constexpr double rt60Low = 1.8;
constexpr double rt60Mid = 1.4;
constexpr double rt60High = 0.7;
constexpr double airStartHz = 16000.0;
constexpr double airFloorHz = 2500.0;
constexpr double airFallSeconds = 0.5;

// Own generator so the output is identical with any standard library.
struct SplitMix64
{
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    double uniform() { return static_cast<double> (next() >> 11) * (1.0 / 9007199254740992.0); }

    // Irwin-Hall of three uniforms: bell-shaped, unit variance, no libm.
    double noise() { return (uniform() + uniform() + uniform() - 1.5) * 2.0; }
};

struct OnePoleLowPass
{
    double a = 0.0, z = 0.0;

    explicit OnePoleLowPass (double cutoffHz) { setCutoff (cutoffHz); }

    void setCutoff (double hz) { a = std::exp (-2.0 * M_PI * hz / sampleRate); }
    double process (double x) { return z = (1.0 - a) * x + a * z; }
};

// Two poles give a steeper split, so a slow band does not leak far into
// the next one up.
struct TwoPoleLowPass
{
    OnePoleLowPass p1, p2;

    explicit TwoPoleLowPass (double cutoffHz) : p1 (cutoffHz), p2 (cutoffHz) {}

    double process (double x) { return p2.process (p1.process (x)); }
};

double decayGain (double t, double rt60) { return std::pow (10.0, -3.0 * t / rt60); }

std::vector<double> makeChannel (uint64_t seed, int channel)
{
    SplitMix64 rng { seed * 0x100000001b3ull + static_cast<uint64_t> (channel) * 0x9e3779b9ull + 1 };
    std::vector<double> out (totalFrames, 0.0);

    const int preDelay = static_cast<int> (preDelaySeconds * sampleRate);

    // Early reflections: sparse taps, placed differently per channel, softened
    // by a low-pass since walls absorb highs.
    std::vector<double> early (totalFrames, 0.0);
    constexpr int reflections = 9;
    for (int i = 0; i < reflections; ++i)
    {
        const double t = 0.004 + 0.075 * (i + rng.uniform()) / reflections;
        const int pos = preDelay + static_cast<int> (t * sampleRate);
        const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
        early[static_cast<size_t> (pos)] += sign * (0.55 + 0.45 * rng.uniform()) * std::exp (-t / 0.06);
    }
    OnePoleLowPass wall (7000.0);
    for (auto& s : early)
        s = wall.process (s);

    // Diffuse tail: white noise split into complementary bands, each with its
    // own exponential decay.
    TwoPoleLowPass lowSplit (lowSplitHz), highSplit (highSplitHz);
    OnePoleLowPass air (20000.0);
    constexpr double tailLevel = 0.16;
    const int tailStart = preDelay + static_cast<int> (0.003 * sampleRate);
    for (int n = tailStart; n < totalFrames; ++n)
    {
        const double white = rng.noise();
        const double low = lowSplit.process (white);
        const double rest = white - low;
        const double mid = highSplit.process (rest);
        const double high = rest - mid;

        const double t = static_cast<double> (n - tailStart) / sampleRate;
        const double buildUp = 1.0 - std::exp (-t / (buildUpSeconds / 3.0));
        const double banded = low * decayGain (t, rt60Low) + mid * decayGain (t, rt60Mid) + high * decayGain (t, rt60High);

        // Air absorption: the tail gets duller as it ages.
        air.setCutoff (airFloorHz + (airStartHz - airFloorHz) * std::exp (-t / airFallSeconds));
        out[static_cast<size_t> (n)] = tailLevel * buildUp * air.process (banded);
    }

    for (size_t n = 0; n < out.size(); ++n)
        out[n] += early[n];

    // Remove DC the band split and short window may leave behind.
    double prevIn = 0.0, prevOut = 0.0;
    const double r = std::exp (-2.0 * M_PI * 15.0 / sampleRate);
    for (auto& s : out)
    {
        const double y = s - prevIn + r * prevOut;
        prevIn = s;
        prevOut = y;
        s = y;
    }
    return out;
}

bool parseSeed (const char* text, uint64_t& seed)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull (text, &end, 0);
    if (end == text || *end != '\0')
        return false;
    seed = v;
    return true;
}

const sonabrix::tools::CommandLineHelp help { "sonabrix-make-impulse", "sonabrix-make-impulse OUT.flac [--seed N]" };

} // namespace

int main (int argc, char** argv)
{
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    std::string outPath;
    uint64_t seed = defaultSeed;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--seed")
        {
            if (i + 1 >= argc || ! parseSeed (argv[i + 1], seed))
                return sonabrix::tools::usageError (help, "--seed needs a number");
            ++i;
        }
        else if (outPath.empty() && arg.rfind ("--", 0) != 0)
            outPath = arg;
        else
            return sonabrix::tools::usageError (help, ("unexpected argument '" + arg + "'").c_str());
    }
    if (outPath.empty())
        return sonabrix::tools::usageError (help, "the output file is missing");

    std::array<std::vector<double>, channels> ch;
    for (int c = 0; c < channels; ++c)
        ch[static_cast<size_t> (c)] = makeChannel (seed, c);

    // One gain for both channels keeps the stereo balance of the reflections.
    double peak = 0.0;
    for (const auto& c : ch)
        for (double s : c)
            peak = std::max (peak, std::abs (s));
    const double gain = peak > 0.0 ? peakTarget / peak : 0.0;

    const int fadeFrames = static_cast<int> (fadeOutSeconds * sampleRate);
    std::vector<float> interleaved (static_cast<size_t> (totalFrames) * channels);
    for (int n = 0; n < totalFrames; ++n)
    {
        const int fromEnd = totalFrames - 1 - n;
        const double fade = fromEnd >= fadeFrames ? 1.0
                          : 0.5 - 0.5 * std::cos (M_PI * fromEnd / fadeFrames);
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<size_t> (n * channels + c)] =
                static_cast<float> (ch[static_cast<size_t> (c)][static_cast<size_t> (n)] * gain * fade);
    }

    sonabrix::tools::FlacWriteOptions options;
    options.compressionLevel = 8;
    std::string error;
    if (! sonabrix::tools::writeFlac16 (outPath, interleaved, channels, error, options))
    {
        std::fprintf (stderr, "sonabrix-make-impulse: %s\n", error.c_str());
        return sonabrix::tools::exitFailure;
    }
    return 0;
}
