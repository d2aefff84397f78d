// The instruments' vibrato balance, chosen from how each is played: a flautist's vibrato
// is mostly breath (intensity and colour, little pitch); a clarinettist uses little and
// keeps it light; a saxophonist's and a trumpeter's move the pitch under the note (jaw and
// lip), with some intensity; a violist's is the finger rolling the pitch both ways, with
// almost no change of bow pressure.

#include "engine/expression/Vibrato.h"

#include <algorithm>
#include <cmath>

namespace sonabrix
{
    Vibrato::Balance Vibrato::balanceFor (int instrument) noexcept
    {
        static constexpr Balance balances[] {
            { 12.0f, 6.0f, true },   // clarinet
            { 36.0f, 8.0f, true },   // tenor sax
            { 28.0f, 8.0f, true },   // trumpet
            { 8.0f, 16.0f, false },  // flute
            { 40.0f, 2.0f, false },  // viola
        };

        return balances[instrument >= 0 && instrument < 5 ? instrument : 0];
    }

    void Vibrato::noteStarted (bool legato) noexcept
    {
        if (! legato)
            sinceOnset = 0.0;
    }

    void Vibrato::reset() noexcept
    {
        phase = 0.0;
        sinceOnset = 1.0e9;
    }

    Vibrato::Offsets Vibrato::next (int numFrames, double sampleRate, const Settings& settings, const Balance& balance) noexcept
    {
        const auto seconds = (double) numFrames / sampleRate;
        constexpr auto twoPi = 2.0 * 3.14159265358979323846;

        // The depth grows in over the onset, smoothly (no corner where it starts or ends).
        const auto depthAt = [&] (double later)
        {
            const auto grown = settings.onsetSeconds <= 0.0f ? 1.0
                                                             : std::min (1.0, (sinceOnset + later) / (double) settings.onsetSeconds);
            return (double) settings.depth * (double) settings.control * grown * grown * (3.0 - 2.0 * grown);
        };

        // A wind player's pitch dips under the note and comes back to it; the intensity
        // swells with the rising pitch.
        const auto centsAt = [&] (double later)
        {
            const auto wave = std::sin (twoPi * (phase + later * (double) settings.rateHertz));
            return (float) (depthAt (later) * balance.pitchCents * (balance.below ? 0.5 * (wave - 1.0) : wave));
        };

        const auto middle = std::sin (twoPi * (phase + 0.5 * seconds * (double) settings.rateHertz));
        const Offsets offsets { centsAt (0.0), (float) (depthAt (0.5 * seconds) * balance.intensity * middle), centsAt (seconds) };

        phase += seconds * (double) settings.rateHertz;
        phase -= std::floor (phase);
        sinceOnset = std::min (sinceOnset + seconds, 1.0e9);
        return offsets;
    }
}
