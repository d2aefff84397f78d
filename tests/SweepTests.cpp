// A processing sweep, as hosts are tested: every instrument of the real sound set at
// rates from 22,050 to 192,000 Hz and blocks from 1 to 16,384 frames (and blocks that
// change size from call to call), with random notes, legato runs, controller sweeps,
// bends and reverb amounts. The output stays finite, free of denormals and bounded,
// the audio thread never allocates, and once every note has ended the output falls
// silent within the release and the reverb's tail: no voice is left sounding.

#include "engine/ClarinetAudioProcessor.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr int varyingBlocks = -1;

    struct Config
    {
        int instrument;
        double sampleRate;
        int blockSize; // or varyingBlocks: 1..16,384, a new size every call
    };

    std::vector<Config> configs()
    {
        const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
        const int blocks[] { 1, 7, 64, 441, 512, 4096, 16384, varyingBlocks };
        std::vector<Config> result;

        // Every block size once, the rates and the instruments in turn, so that every
        // rate and every instrument is met, each time with another block size. (Blocks
        // of one frame cost the most: they meet the lowest rate.)
        for (int i = 0; i < 8; ++i)
            result.push_back ({ i % sonabrix::numInstruments, rates[i % 6], blocks[i % 8] });

        return result;
    }

    /** A random performance over numFrames: notes in and a little outside the range,
        overlapping legato runs, CC1/CC11 sweeps and bends, every note released at the
        end. Events are (frame, message). */
    std::vector<std::pair<juce::int64, juce::MidiMessage>> performance (const InstrumentInfo& info, juce::int64 numFrames, juce::Random& random)
    {
        std::vector<std::pair<juce::int64, juce::MidiMessage>> events;
        std::vector<int> held;

        for (juce::int64 frame = 0; frame < numFrames; frame += 1 + random.nextInt (int (numFrames / 40)))
        {
            const auto channel = 1 + random.nextInt (16);

            switch (random.nextInt (6))
            {
                case 0:
                case 1:
                {
                    const auto note = info.lowestNote - 2 + random.nextInt (info.highestNote - info.lowestNote + 5);
                    events.push_back ({ frame, juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random.nextInt (127))) });
                    held.push_back (note);
                    break;
                }
                case 2:
                    if (! held.empty())
                    {
                        const auto i = (size_t) random.nextInt ((int) held.size());
                        events.push_back ({ frame, juce::MidiMessage::noteOff (channel, held[i]) });
                        held.erase (held.begin() + (long) i);
                    }
                    break;
                case 3:
                    for (int step = 0; step < 8; ++step) // a sweep
                        events.push_back ({ frame + step, juce::MidiMessage::controllerEvent (channel, random.nextBool() ? 1 : 11, random.nextInt (128)) });
                    break;
                case 4:
                    events.push_back ({ frame, juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)) });
                    break;
                default:
                    events.push_back ({ frame, juce::MidiMessage::controllerEvent (channel, 64, 127) }); // not handled: ignored
                    break;
            }
        }

        for (auto note : held)
            events.push_back ({ numFrames, juce::MidiMessage::noteOff (1, note) });

        return events;
    }

    bool isDenormal (float v) noexcept
    {
        return v != 0.0f && std::abs (v) < std::numeric_limits<float>::min();
    }
}

TEST (ProcessingSweep, EveryInstrumentRateAndBlockSizeStaysCleanAndFallsSilent)
{
    auto environment = ClarinetAudioProcessor::Environment::offline (juce::File (SONABRIX_BUILT_ARCHIVE));
    ClarinetAudioProcessor processor (environment);
    processor.stopTimer();

    // Blocks come far faster than real time here, as in a renderer: the reverb must wait
    // for its workers (a device's blocks never outrun them unless the machine is overloaded).
    processor.setNonRealtime (true);

    juce::Random random (20261216);
    const auto catalogue = sonabrix::makeInstrumentCatalogue();
    const auto tailSeconds = 0.05 + 87116.0 / 44100.0 + 0.2; // release, the reverb's impulse, margin
    int loadedInstrument = -1;

    for (const auto& c : configs())
    {
        SCOPED_TRACE (juce::String (catalogue[(size_t) c.instrument].name) + " at " + juce::String (c.sampleRate)
                      + " Hz, blocks of " + (c.blockSize == varyingBlocks ? juce::String ("1..16384") : juce::String (c.blockSize)));

        if (c.instrument != loadedInstrument)
        {
            processor.loadInstrument (c.instrument);

            if (! processor.instrumentReady())
                GTEST_SKIP() << "no sound set in this build (an empty archive)";

            loadedInstrument = c.instrument;
        }

        const auto largestBlock = c.blockSize == varyingBlocks ? 16384 : c.blockSize;
        processor.setRateAndBufferSizeDetails (c.sampleRate, largestBlock);
        processor.prepareToPlay (c.sampleRate, largestBlock);
        ASSERT_TRUE (processor.waitUntilReverbReady (20000));
        processor.applyReverberation ((float) (random.nextInt (201) - 100));

        const auto playFrames = (juce::int64) (0.4 * c.sampleRate);
        const auto totalFrames = playFrames + (juce::int64) (tailSeconds * c.sampleRate);
        const auto events = performance (catalogue[(size_t) c.instrument], playFrames, random);

        juce::AudioBuffer<float> buffer (2, largestBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (65536);
        size_t nextEvent = 0;
        float peak = 0.0f, tailPeak = 0.0f;
        long allocations = 0;
        const auto silentFrom = playFrames + (juce::int64) ((0.05 + 87116.0 / 44100.0 + 0.1) * c.sampleRate);

        for (juce::int64 start = 0; start < totalFrames;)
        {
            const auto n = (int) std::min<juce::int64> (totalFrames - start,
                                                         c.blockSize == varyingBlocks ? 1 + random.nextInt (16384) : c.blockSize);
            buffer.setSize (2, n, false, false, true);
            midi.clear();

            for (; nextEvent < events.size() && events[nextEvent].first < start + n; ++nextEvent)
                midi.addEvent (events[nextEvent].second, (int) (events[nextEvent].first - start));

            fixtures::allocationCount = 0;
            fixtures::countingAllocations = true;
            processor.processBlock (buffer, midi);
            fixtures::countingAllocations = false;
            allocations += fixtures::allocationCount;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                {
                    const auto v = buffer.getSample (channel, i);
                    ASSERT_TRUE (std::isfinite (v)) << "frame " << start + i;
                    ASSERT_FALSE (isDenormal (v)) << "frame " << start + i;
                    peak = std::max (peak, std::abs (v));

                    if (start + i >= silentFrom)
                        tailPeak = std::max (tailPeak, std::abs (v));
                }

            start += n;
        }

       #if SONABRIX_COUNTS_ALLOCATIONS
        EXPECT_EQ (allocations, 0);
       #endif
        EXPECT_GT (peak, 1.0e-3f) << "the performance made no sound";
        // Several overlapping notes of the loudest instrument through the full reverb
        // stay well inside this; a runaway gain or feedback would not.
        EXPECT_LT (peak, 4.0f);
        EXPECT_LT (tailPeak, 1.0e-6f) << "still sounding after every note ended (-120 dBFS)";

        for (const auto& voice : processor.voices)
            EXPECT_EQ (voice.state, idle);

    }
}
