// Arbitrary bytes as the MIDI reaching processBlock on a loaded clarinet: running
// status, truncated messages, SysEx, every channel, events placed anywhere in (and a
// little outside) blocks of 1 to 4096 frames, optionally merged with the on-screen
// keyboard's notes. Every output sample must be finite and stay below 100: the
// recordings stay under 0.1, so not even every voice at once with the reverb fully
// wet comes near it.
//
// The hall's impulse response would make the convolution nearly all of the work; a
// single tap in its place keeps our reverb stage around it running, cheaply.
//
// Input layout (bytes run out anywhere; what is missing reads as zero):
//   flags                     bit 0: attach an on-screen keyboard state
//                             bits 1-2: reverb amount -100, -50, 0 or 100
//                             bit 3: play at 8,000 Hz instead of 44,100 Hz
//   then per block:
//     size (2 bytes, LE)      block size 1 + size % 4096
//     count                   events count % 8; bit 3 with a keyboard: one key first
//     [key]                   note = key & 0x7f, released when bit 7 is set
//     per event:
//       position (2 bytes)    position % (block size + 4) - 2
//       length                1 + length % 16 bytes follow, as sent on the wire:
//                             a leading data byte plays under the running status

#include "tests/support/EngineHarness.h"
#include "tests/fuzz/FuzzTarget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    constexpr int maxBlocksPerInput = 64;
    constexpr int maxFramesPerInput = 8192;
    constexpr float outputBound = 100.0f;

    /** Recordings of every shape the loader accepts: one to four layers, lengths from a
        single frame to just past the loop start, small values. */
    juce::AudioBuffer<float> oddRecording (bool legato, int number)
    {
        static const int lengths[] { 1, 2, 3, 64, sonabrix::catalogue::loopStartFrame + 1,
                                     sonabrix::catalogue::loopStartFrame + 50 };
        const auto channels = 1 + (number / 2) % 4;
        const auto length = lengths[(number / 2 + (legato ? 1 : 0)) % 6];
        const auto sign = legato ? -1.0 : 1.0;

        return fixtures::makeAudio (channels, length, [=] (int c, int i)
        {
            return fixtures::q24 (sign * 0.01 * (c + 1) * (1.0 + (i % 7) / 7.0));
        });
    }

    /** A loaded clarinet at one rate, with the hall's reverb swapped for a single tap. */
    struct Player
    {
        explicit Player (double sampleRate) : engine (oddRecording, sampleRate)
        {
            auto& p = *engine.processor;
            fuzz::require (p.instrumentReady(), "the fixture clarinet loads");

            juce::AudioBuffer<float> tap (2, 1);
            tap.setSample (0, 0, 1.0f);
            tap.setSample (1, 0, 1.0f);
            p.reverb = std::make_unique<sonabrix::LiveReverb> (tap);
            fuzz::require (p.waitUntilReverbReady (10000), "the single-tap reverb gets ready");
        }

        /** What a freshly loaded processor holds, so every input starts from the same place. */
        void reset()
        {
            auto& p = *engine.processor;
            p.lastNote = -1;
            p.numNotesHeld = 0;
            std::fill (std::begin (p.noteIsHeld), std::end (p.noteIsHeld), false);
            std::fill (std::begin (p.voiceForNote), std::end (p.voiceForNote), nullptr);
            p.heldNotes.clearQuick();

            for (auto& voice : p.voices)
                voice = {};

            p.pitchBend = 0.0f;
            p.dynamicsStep = 0.0f;
            engine.holdDynamicsAt (127);

            p.drift = 0.5f;
            p.driftElapsed = 0.0f;
            std::fill (std::begin (p.driftHistory), std::end (p.driftHistory), 0.0f);
            p.random.setSeed (1);
            p.resetReverb();
        }

        fixtures::Engine engine;
    };

    struct Rig
    {
        juce::ScopedJuceInitialiser_GUI juce;

        // A host's usual rate, and a low one at which a few blocks carry a voice past
        // the loop start of its recording.
        Player usual { 44100.0 }, low { 8000.0 };
    };

    Rig* rig = nullptr;

    void removeRig()
    {
        delete rig;
        rig = nullptr;
    }

    struct Bytes
    {
        const juce::uint8* data;
        size_t size;
        size_t next = 0;

        bool empty() const { return next >= size; }
        juce::uint8 byte() { return next < size ? data[next++] : 0; }
        int u16() { const auto lo = byte(); return lo | (byte() << 8); }
    };
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig = new Rig();
    std::atexit (removeRig);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    Bytes in { data, size };
    const auto flags = in.byte();

    auto& player = (flags & 8) != 0 ? rig->low : rig->usual;
    player.reset();
    auto& processor = *player.engine.processor;

    static const float reverbAmounts[] { -100.0f, -50.0f, 0.0f, 100.0f };
    processor.applyReverberation (reverbAmounts[(flags >> 1) & 3]);

    std::unique_ptr<juce::MidiKeyboardState> keyboard;

    if ((flags & 1) != 0)
        keyboard = std::make_unique<juce::MidiKeyboardState>();

    processor.keyboardState = keyboard.get();

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::uint8 runningStatus = 0;
    int frames = 0;

    for (int block = 0; block < maxBlocksPerInput && frames < maxFramesPerInput && ! in.empty(); ++block)
    {
        const auto numFrames = 1 + in.u16() % 4096;
        const auto count = in.byte();

        if (keyboard != nullptr && (count & 8) != 0)
        {
            const auto key = in.byte();

            if ((key & 0x80) != 0)
                keyboard->noteOff (1, key & 0x7f, 0.0f);
            else
                keyboard->noteOn (1, key & 0x7f, 0.8f);
        }

        midi.clear();

        for (int e = 0; e < (count & 7); ++e)
        {
            const auto position = in.u16() % (numFrames + 4) - 2;
            const auto length = 1 + in.byte() % 16;
            juce::uint8 message[17];
            int used = 0;

            for (int i = 0; i < length && ! in.empty(); ++i)
            {
                const auto b = in.byte();

                if (i == 0 && b < 0x80 && runningStatus != 0)
                    message[used++] = runningStatus;

                message[used++] = b;
            }

            if (used == 0)
                break;

            if (message[0] >= 0x80 && message[0] < 0xf0)
                runningStatus = message[0];
            else if (message[0] >= 0xf0 && message[0] < 0xf8)
                runningStatus = 0; // system common messages cancel it; real-time ones do not

            midi.addEvent (message, used, position);
        }

        buffer.setSize (2, numFrames, false, false, true);
        processor.processBlock (buffer, midi);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* samples = buffer.getReadPointer (c);

            for (int i = 0; i < numFrames; ++i)
            {
                if (! std::isfinite (samples[i]) || std::abs (samples[i]) >= outputBound)
                {
                    std::fprintf (stderr, "invariant violated: block %d channel %d frame %d holds %g\n",
                                  block, c, i, (double) samples[i]);
                    std::abort();
                }
            }
        }

        frames += numFrames;
    }

    processor.keyboardState = nullptr;
    return 0;
}
