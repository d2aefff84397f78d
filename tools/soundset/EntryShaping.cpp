#include "EntryShaping.h"

#include "SoundAnalysis.h"

#include <algorithm>
#include <cmath>

namespace sonabrix::soundset
{

namespace an = sonabrix::analysis;

namespace
{
constexpr size_t edgeWindow = 441;          // 10 ms
constexpr size_t legatoOnsetWindow = 128;   // 3 ms
constexpr size_t legatoSettleFrames = 1323; // 30 ms
constexpr double legatoPitchToleranceCents = 10.0;

// Seam tolerances the judge scores against (1.0 = at the limit): well inside
// what a seamless wrap needs, since the crossfade blends in a little of the
// loop's end.
constexpr double seamStepLimit = 0.7; // of the sustain's largest step
constexpr double seamLevelLimitDb = 0.8;

double correlation (const float* a, const float* b, size_t n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += static_cast<double> (a[i]) * b[i];
        aa += static_cast<double> (a[i]) * a[i];
        bb += static_cast<double> (b[i]) * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

// Raised-cosine crossfade from `from` to `to`, ending exactly on `to`. The
// gains are normalised for the material's correlation, so unrelated
// waveforms do not dip in level halfway through.
void crossfade (const float* from, const float* to, float* dst, size_t n, double correlationOfInputs)
{
    const double rho = std::clamp (correlationOfInputs, 0.0, 1.0);
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (M_PI * static_cast<double> (i + 1) / static_cast<double> (n));
        const double a = 1.0 - w, b = w;
        const double norm = std::sqrt (a * a + b * b + 2.0 * rho * a * b);
        dst[i] = static_cast<float> ((a * from[i] + b * to[i]) / norm);
    }
}

// Level of the 10 ms after `frame` relative to the 10 ms before it, in dB.
double edgeLevelDifferenceDb (const float* x, size_t frame)
{
    return an::toDb (an::rms (x + frame, edgeWindow)) - an::toDb (an::rms (x + frame - edgeWindow, edgeWindow));
}
} // namespace

double sustainRms (const std::vector<float>& take)
{
    return an::rms (take.data() + loopStartFrame, sustainFrames);
}

double sustainPitchHz (const std::vector<float>& take, double expectedHz)
{
    constexpr size_t window = 4096;
    std::vector<double> found;
    for (size_t pos = loopStartFrame; pos + window <= loopStartFrame + sustainFrames; pos += window)
    {
        const double hz = an::yinPitch (take.data() + pos, window, sampleRate,
                                        expectedHz / std::sqrt (2.0), expectedHz * std::sqrt (2.0));
        if (hz > 0.0)
            found.push_back (hz);
    }
    if (found.empty())
        return 0.0;
    std::sort (found.begin(), found.end());
    return found[found.size() / 2];
}

void zeroPhaseLowPass (std::vector<float>& x, double cornerHz)
{
    if (x.empty())
        return;
    const double a = std::exp (-2.0 * M_PI * cornerHz / sampleRate);
    const double b = 1.0 - a;

    // Start each pass from the edge value so the ends do not ramp from zero.
    double z = x.front();
    for (auto& s : x)
        s = static_cast<float> (z = b * s + a * z);
    z = x.back();
    for (auto it = x.rbegin(); it != x.rend(); ++it)
        *it = static_cast<float> (z = b * *it + a * z);
}

double sustainBrightness (const std::vector<float>& take)
{
    return an::brightnessHz (take.data() + loopStartFrame, sustainFrames, sampleRate);
}

std::vector<float> darkened (const std::vector<float>& take, double cornerHz)
{
    std::vector<float> low = take;
    zeroPhaseLowPass (low, cornerHz);
    zeroPhaseLowPass (low, cornerHz);

    std::vector<float> out (take.size());
    for (size_t i = 0; i < take.size(); ++i)
        out[i] = static_cast<float> (softLayerShelf * take[i] + (1.0 - softLayerShelf) * low[i]);
    return out;
}

std::vector<float> withOvertones (const std::vector<float>& take, double amount)
{
    if (amount <= 0.0)
        return take;

    // Chebyshev polynomials of the waveform relative to its sustain peak: T2 doubles a
    // sinusoid's frequency and T3 triples it, in phase with it.
    const double full = std::max (an::peak (take.data() + loopStartFrame, sustainFrames), 1.0e-9);
    std::vector<float> even (take.size()), odd (take.size());
    for (size_t i = 0; i < take.size(); ++i)
    {
        const double u = take[i] / full;
        even[i] = static_cast<float> (u * u);
        odd[i] = static_cast<float> (4.0 * u * u * u - 3.0 * u);
    }

    // u^2 carries a slow offset with the level: its own low-pass (no phase shift) removes it.
    std::vector<float> offset = even;
    zeroPhaseLowPass (offset, 20.0);
    zeroPhaseLowPass (offset, 20.0);

    std::vector<float> out (take.size());
    for (size_t i = 0; i < take.size(); ++i)
        out[i] = static_cast<float> (take[i] + amount * full * (0.5 * (even[i] - offset[i]) + 0.25 * odd[i]));

    const double gain = sustainRms (take) / std::max (sustainRms (out), 1.0e-12);
    for (auto& v : out)
        v = static_cast<float> (v * gain);
    return out;
}

namespace
{
// The corner at which the darkened take is `wanted` Hz bright; brightness rises with the
// corner, so halving the interval (in log frequency) finds it.
double cornerForBrightness (const std::vector<float>& take, double lowestCorner, double wanted)
{
    // Far above the audio band the low-pass passes everything: the take itself.
    double lo = std::log (lowestCorner), hi = std::log (4.0 * sampleRate);
    for (int i = 0; i < 16; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (sustainBrightness (darkened (take, std::exp (mid))) < wanted ? lo : hi) = mid;
    }
    return std::exp (0.5 * (lo + hi));
}

// Levels below layer 3. The player crossfades from half of layer 0 to layer 1, then from
// layer 1 to 2 and from 2 to 3, each over the same stretch of the dynamics scale. A linear
// crossfade climbs fastest in dB at its quiet end, the more so the larger its ratio, so
// the three ratios are made equal: the crescendo then climbs as evenly as such crossfades
// can. Each of layers 0 to 2 is scaled to its level below the loudest layer's RMS.
void setLevelsBelowLoud (Layers& layers, double loudRms, const DynamicsTarget& target)
{
    const double stepDb = (target.levelSpanDb + 20.0 * std::log10 (2.0)) / 3.0;
    const std::array<double, layerCount - 1> levelsDb { -target.levelSpanDb, -2.0 * stepDb, -stepDb };

    for (size_t k = 0; k + 1 < layerCount; ++k)
    {
        const double r = sustainRms (layers[k]);
        const double gain = r > 0.0 ? loudRms * std::pow (10.0, levelsDb[k] / 20.0) / r : 0.0;
        for (auto& s : layers[k])
            s = static_cast<float> (s * gain);
    }
}
} // namespace

Layers shapeLayers (const std::vector<float>& take, double fundamentalHz, const DynamicsTarget& target)
{
    Layers layers;
    const double loudRms = sustainRms (take);
    const double lowestCorner = lowestCornerPerFundamental * fundamentalHz;
    const double darkest = sustainBrightness (darkened (take, lowestCorner));

    // Layer 3: the take, or the take with just enough overtones added that the darkest
    // layer 0 is the target's ratio below it.
    auto loud = take;
    if (sustainBrightness (take) < target.brightness * darkest)
    {
        double lo = 0.0, hi = maxOvertoneAmount;
        for (int i = 0; i < 20; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (sustainBrightness (withOvertones (take, mid)) < target.brightness * darkest ? lo : hi) = mid;
        }
        loud = withOvertones (take, hi);
    }
    const double loudBrightness = sustainBrightness (loud);

    for (size_t k = 0; k + 1 < layerCount; ++k)
    {
        // Brightness: layer k stands (3 - k) thirds of the way (in log terms) from layer
        // 3 to the target's layer 0.
        const double share = static_cast<double> (layerCount - 1 - k) / static_cast<double> (layerCount - 1);
        const double wanted = loudBrightness / std::pow (target.brightness, share);
        layers[k] = darkened (loud, cornerForBrightness (loud, lowestCorner, wanted));
    }

    setLevelsBelowLoud (layers, loudRms, target);
    layers[layerCount - 1] = std::move (loud);
    return layers;
}

Layers shapeRecordedLayers (const std::vector<std::vector<float>>& takes, double fundamentalHz,
                            const DynamicsTarget& target)
{
    if (takes.size() < 2)
        return shapeLayers (takes.front(), fundamentalHz, target);

    const auto& loud = takes.back();
    const double loudRms = sustainRms (loud);
    const double loudBrightness = sustainBrightness (loud);
    const double lowestCorner = lowestCornerPerFundamental * fundamentalHz;

    // The softest recording, no brighter than the target's ratio below the loudest.
    auto soft = takes.front();
    const double softest = loudBrightness / target.brightness;
    if (sustainBrightness (soft) > softest)
    {
        auto darkest = darkened (soft, lowestCorner);
        if (sustainBrightness (darkest) < softest)
            soft = darkened (soft, cornerForBrightness (soft, lowestCorner, softest));
        else
            soft = std::move (darkest);
    }
    const double ratio = loudBrightness / std::max (sustainBrightness (soft), 1.0e-9);

    Layers layers;
    layers[0] = std::move (soft);
    for (size_t k = 1; k + 1 < layerCount; ++k)
    {
        if (takes.size() >= layerCount)
            layers[k] = takes[k];
        else
        {
            const double share = static_cast<double> (layerCount - 1 - k) / static_cast<double> (layerCount - 1);
            layers[k] = darkened (loud, cornerForBrightness (loud, lowestCorner, loudBrightness / std::pow (ratio, share)));
        }
    }

    setLevelsBelowLoud (layers, loudRms, target);
    layers[layerCount - 1] = loud;
    return layers;
}

SeamJudge::SeamJudge (const Layers& note)
    : layers (note)
{
    for (size_t k = 0; k < layerCount; ++k)
    {
        const auto& x = layers[k];
        for (size_t i = loopStartFrame; i + 1 < loopStartFrame + sustainFrames; ++i)
            largestStep[k] = std::max (largestStep[k], static_cast<double> (std::fabs (x[i + 1] - x[i])));
    }
}

double SeamJudge::score (size_t frame) const
{
    double score = 0.0;
    for (size_t k = 0; k < layerCount; ++k)
    {
        const auto& x = layers[k];
        const double step = std::fabs (x[frame] - x[frame - 1]);
        score = std::max ({ score,
                            largestStep[k] > 0.0 ? step / largestStep[k] / seamStepLimit : 0.0,
                            std::fabs (edgeLevelDifferenceDb (x.data(), frame)) / seamLevelLimitDb });
    }
    return score;
}

size_t choosePlainDelay (const Layers& note, double fundamentalHz)
{
    // The phase of the waveform at the loop start decides the seam; a delay
    // under one period reaches every phase.
    const SeamJudge judge (note);
    const auto period = static_cast<size_t> (std::ceil (sampleRate / fundamentalHz));
    const size_t limit = std::min (period, maxPlainDelay);
    size_t best = 0;
    double bestScore = 1.0e9;
    for (size_t delay = 0; delay < limit; ++delay)
    {
        const double score = judge.score (loopStartFrame - delay);
        if (score <= 1.0)
            return delay;
        if (score < bestScore)
        {
            bestScore = score;
            best = delay;
        }
    }
    return best;
}

size_t chooseLegatoStart (const Layers& note, double fundamentalHz)
{
    const SeamJudge judge (note);
    const auto& loud = note[layerCount - 1];
    const double sustainDb = an::toDb (sustainRms (loud));

    // On pitch right away: a vibrato caught at its extreme would sound like
    // a scoop into the note.
    auto onPitch = [&] (size_t s) {
        constexpr size_t window = 2048;
        for (size_t at : { s, s + legatoSettleFrames })
        {
            const double hz = an::yinPitch (loud.data() + at, window, sampleRate,
                                            fundamentalHz / std::sqrt (2.0), fundamentalHz * std::sqrt (2.0));
            if (hz <= 0.0 || std::fabs (an::centsBetween (hz, fundamentalHz)) > legatoPitchToleranceCents)
                return false;
        }
        return true;
    };

    size_t best = legatoEarliestStart;
    double bestScore = 1.0e9;
    for (size_t s = legatoEarliestStart; s < legatoLatestStart; ++s)
    {
        // Enter at the sustain's own level, neither a dip nor a swell, and
        // not in a quiet stretch of the cycle, which would read as a fade-in.
        const double levelScore = std::max (
            std::fabs (an::toDb (an::rms (loud.data() + s, edgeWindow)) - sustainDb),
            (sustainDb - an::toDb (an::rms (loud.data() + s, legatoOnsetWindow))) / 6.0);
        if (levelScore > 1.0 && levelScore >= bestScore)
            continue;
        const double score = std::max (levelScore, judge.score (s + loopStartFrame));
        if (score <= 1.0 && onPitch (s))
            return s;
        // Fallback: the best level and seam, with pitch as the tie-break.
        const double ranked = score + (score <= 1.0 ? 0.5 : 0.0);
        if (ranked < bestScore)
        {
            bestScore = ranked;
            best = s;
        }
    }
    return best;
}

Layers plainSource (const Layers& note, size_t delay)
{
    Layers out;
    for (size_t k = 0; k < layerCount; ++k)
    {
        out[k].assign (delay, 0.0f);
        out[k].insert (out[k].end(), note[k].begin(), note[k].end() - static_cast<long> (delay));
    }
    return out;
}

Layers legatoSource (const Layers& note, size_t start)
{
    Layers out;
    for (size_t k = 0; k < layerCount; ++k)
        out[k].assign (note[k].begin() + static_cast<long> (start), note[k].end());
    return out;
}

std::vector<double> sustainLevelling (const std::vector<float>& source, size_t length)
{
    // Hann-weighted power over 0.6 s: two or more vibrato cycles, so only the
    // slow swell or fade of the note is followed.
    constexpr long halfWindow = 13230;
    constexpr size_t hop = 441;

    std::vector<double> window (2 * halfWindow + 1);
    for (long i = -halfWindow; i <= halfWindow; ++i)
        window[static_cast<size_t> (i + halfWindow)] = 0.5 + 0.5 * std::cos (M_PI * static_cast<double> (i) / halfWindow);

    auto slowLevel = [&] (size_t centre) {
        double sum = 0.0, weights = 0.0;
        for (long i = -halfWindow; i <= halfWindow; ++i)
        {
            const long n = static_cast<long> (centre) + i;
            if (n < 0 || n >= static_cast<long> (source.size()))
                continue;
            const double w = window[static_cast<size_t> (i + halfWindow)];
            sum += w * static_cast<double> (source[static_cast<size_t> (n)]) * source[static_cast<size_t> (n)];
            weights += w;
        }
        return std::sqrt (sum / std::max (weights, 1.0e-30));
    };

    std::vector<double> points;
    for (size_t n = loopStartFrame; n < length + hop; n += hop)
        points.push_back (slowLevel (n));

    const double reference = points.front();
    std::vector<double> gain (length - loopStartFrame);
    for (size_t i = 0; i < gain.size(); ++i)
    {
        const size_t p = i / hop;
        const double frac = static_cast<double> (i % hop) / hop;
        const double level = points[p] + (points[p + 1] - points[p]) * frac;
        // Bounded, so a near-silent stretch is never blown up.
        gain[i] = std::clamp (reference / std::max (level, 1.0e-9), 0.5, 2.0);
    }
    return gain;
}

namespace
{
// Bump shape in units of edgeWindow from the loop start: rises over the
// window before the one that precedes the loop start, falls through zero at
// the loop start, and returns over the window after the one that follows.
double seamBump (long n)
{
    const double t = static_cast<double> (n - static_cast<long> (loopStartFrame)) / edgeWindow;
    if (t <= -2.0 || t >= 2.0)
        return 0.0;
    if (t < -1.0)
        return t + 2.0;
    if (t > 1.0)
        return t - 2.0;
    return -t;
}

double bumpedEdgeDifferenceDb (const std::vector<float>& x, double amountDb)
{
    double before = 0.0, after = 0.0;
    for (size_t i = 0; i < edgeWindow; ++i)
    {
        const size_t b = loopStartFrame - edgeWindow + i, a = loopStartFrame + i;
        const double gb = std::pow (10.0, amountDb * seamBump (static_cast<long> (b)) / 20.0);
        const double ga = std::pow (10.0, amountDb * seamBump (static_cast<long> (a)) / 20.0);
        before += x[b] * gb * x[b] * gb;
        after += x[a] * ga * x[a] * ga;
    }
    return 10.0 * std::log10 (std::max (after, 1.0e-30) / std::max (before, 1.0e-30));
}
} // namespace

void levelSeam (Layers& source)
{
    // Each layer on its own: their waveforms differ, so do their edge levels.
    for (auto& layer : source)
    {
        if (std::fabs (edgeLevelDifferenceDb (layer.data(), loopStartFrame)) < 0.1)
            continue;

        // The difference falls steadily as the bump grows; bisect for zero.
        double lo = -6.0, hi = 6.0;
        const bool loPositive = bumpedEdgeDifferenceDb (layer, lo) > 0.0;
        if (loPositive == (bumpedEdgeDifferenceDb (layer, hi) > 0.0))
            continue;
        for (int i = 0; i < 40; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            if ((bumpedEdgeDifferenceDb (layer, mid) > 0.0) == loPositive)
                lo = mid;
            else
                hi = mid;
        }
        const double amountDb = 0.5 * (lo + hi);

        for (size_t n = loopStartFrame - 2 * edgeWindow; n < loopStartFrame + 2 * edgeWindow; ++n)
            layer[n] = static_cast<float> (layer[n] * std::pow (10.0, amountDb * seamBump (static_cast<long> (n)) / 20.0));
    }
}

size_t chooseEntryLength (const std::vector<float>& source)
{
    constexpr size_t x = loopCrossfadeFrames;
    const float* y = source.data();
    const float* before = y + loopStartFrame - x;

    double energyBefore = 0.0;
    for (size_t i = 0; i < x; ++i)
        energyBefore += static_cast<double> (before[i]) * before[i];

    // Sliding energy of the candidate end window.
    double energyEnd = 0.0;
    for (size_t i = 0; i < x; ++i)
        energyEnd += static_cast<double> (y[minEntryFrames - x + i]) * y[minEntryFrames - x + i];

    size_t best = minEntryFrames;
    double bestScore = -2.0;
    for (size_t len = minEntryFrames; len <= maxEntryFrames; ++len)
    {
        const float* end = y + len - x;
        if (len > minEntryFrames)
        {
            const double added = end[x - 1], dropped = end[-1];
            energyEnd += added * added - dropped * dropped;
        }
        double dot = 0.0;
        for (size_t i = 0; i < x; ++i)
            dot += static_cast<double> (end[i]) * before[i];
        const double score = dot / std::sqrt (std::max (energyEnd, 1.0e-30) * std::max (energyBefore, 1.0e-30));
        if (score > bestScore)
        {
            bestScore = score;
            best = len;
        }
    }
    return best;
}

Layers buildEntry (const Layers& source)
{
    constexpr size_t x = loopCrossfadeFrames;

    // A held note is sustained: take out slow swells and fades of the take.
    const auto levelling = sustainLevelling (source[layerCount - 1], maxEntryFrames);
    Layers levelled = source;
    for (auto& layer : levelled)
        for (size_t n = loopStartFrame; n < maxEntryFrames; ++n)
            layer[n] = static_cast<float> (layer[n] * levelling[n - loopStartFrame]);
    levelSeam (levelled);

    const size_t length = chooseEntryLength (levelled[layerCount - 1]);
    const auto& loud = levelled[layerCount - 1];
    const double rho = correlation (loud.data() + length - x, loud.data() + loopStartFrame - x, x);

    Layers entry;
    for (size_t k = 0; k < layerCount; ++k)
    {
        const auto& src = levelled[k];
        auto& out = entry[k];
        out.assign (src.begin(), src.begin() + static_cast<long> (length));

        // The end fades into what precedes the loop start, reaching it exactly
        // on the last frame, so the wrap continues the original waveform.
        crossfade (src.data() + length - x, src.data() + loopStartFrame - x, out.data() + length - x, x, rho);
    }
    return entry;
}

} // namespace sonabrix::soundset
