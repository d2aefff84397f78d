#pragma once

#include <array>

namespace sonabrix
{
    /** A player's vibrato, as winds and strings make it: the pitch and the intensity (the
        dynamics value, so loudness and tone colour, as the layers blend) move together at
        the vibrato's rate, and the depth grows in over the onset after a note that starts
        a phrase (a legato note goes on with the vibrato as it was).

        Audio thread; allocates nothing. With a depth of 0 it is never asked, and nothing
        changes by a bit. */
    class Vibrato
    {
    public:
        /** How an instrument's vibrato moves at full depth: pitch in cents and intensity in
            dynamics units (0 to 127); `below`: the pitch dips under the note and comes back
            (a wind player's), rather than swinging both ways (a string player's). */
        struct Balance
        {
            float pitchCents;
            float intensity;
            bool below;
        };

        /** The balance for each instrument row: clarinet, tenor sax, trumpet, flute, viola. */
        static Balance balanceFor (int instrument) noexcept;

        struct Settings
        {
            float depth = 0.0f;        // 0 to 1
            float rateHertz = 5.5f;
            float onsetSeconds = 0.25f;
            float control = 1.0f;      // 0 to 1: the chosen controller's scaling of the depth
        };

        /** Where a pass stands: cents added to the pitch at its first frame and after its
            last (the voices glide between them), and units added to the dynamics. */
        struct Offsets
        {
            float cents = 0.0f;
            float dynamics = 0.0f;
            float centsAfter = 0.0f;
        };

        /** A note started; a phrase's first note (not legato) starts the onset again. */
        void noteStarted (bool legato) noexcept;

        /** Forgets the phase and the onset (a new performance). */
        void reset() noexcept;

        /** The offsets for a pass of numFrames frames (the pitch at its ends, the intensity
            at its middle), and the vibrato moved on by as much. */
        Offsets next (int numFrames, double sampleRate, const Settings& settings, const Balance& balance) noexcept;

    private:
        double phase = 0.0;          // 0 to 1
        double sinceOnset = 1.0e9;   // seconds since the phrase's first note
    };
}
