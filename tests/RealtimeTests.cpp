// What the audio thread must never do: allocate, or see a load half done.

#include "tests/support/EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/support/AllocationCounter.h"

using fixtures::allocationCount;
using fixtures::countingAllocations;

namespace
{
    /** A dense stream: legato runs over the whole range, controllers, bends, repeats. */
    juce::MidiBuffer busyBlock (int blockIndex, int blockSize)
    {
        juce::MidiBuffer midi;
        juce::Random random (blockIndex);

        for (int i = 0; i < 48; ++i)
        {
            const auto position = random.nextInt (blockSize);
            const auto note = 45 + random.nextInt (55);

            switch (random.nextInt (5))
            {
                case 0:
                case 1:  midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), note, (juce::uint8) (1 + random.nextInt (127))), position); break;
                case 2:  midi.addEvent (juce::MidiMessage::noteOff (1, note), position); break;
                case 3:  midi.addEvent (juce::MidiMessage::controllerEvent (1, random.nextBool() ? 1 : 11, random.nextInt (128)), position); break;
                default: midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), position); break;
            }
        }

        return midi;
    }
}

TEST (Realtime, ProcessBlockAllocatesNothingUnderABusyStream)
{
   #if ! SONABRIX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
   #endif

    for (int blockSize : { 64, 512, 1024, 5000 })
    {
        fixtures::Engine engine (fixtures::constantLayers, 44100.0, blockSize);
        auto& p = *engine.processor;
        p.applyReverberation (-50.0f);
        p.driftElapsed = 0.0f; // let the drift run too

        juce::AudioBuffer<float> buffer (2, blockSize);
        std::vector<juce::MidiBuffer> blocks;

        for (int b = 0; b < 200; ++b)
            blocks.push_back (busyBlock (b, blockSize));

        allocationCount = 0;

        for (auto& midi : blocks)
        {
            countingAllocations = true;
            p.processBlock (buffer, midi);
            countingAllocations = false;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto v = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (v));
                    ASSERT_TRUE (v == 0.0f || std::abs (v) >= std::numeric_limits<float>::min());
                }
        }

        EXPECT_EQ (allocationCount, 0) << "block size " << blockSize;
        EXPECT_GT (p.heldNotes.size(), 0);
    }
}

TEST (Realtime, OnScreenKeyboardNotesAllocateNothing)
{
   #if ! SONABRIX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
   #endif

    fixtures::Engine engine (fixtures::constantLayers, 44100.0, 64);
    auto& p = *engine.processor;
    juce::MidiKeyboardState keyboard;
    p.keyboardState = &keyboard;

    juce::AudioBuffer<float> buffer (2, 64);
    allocationCount = 0;

    for (int b = 0; b < 400; ++b)
    {
        // Clicks arrive on the message thread between blocks, several at a time.
        for (int k = 0; k < 1 + b % 4; ++k)
        {
            const auto note = 50 + (b * 7 + k * 5) % 45;
            if ((b + k) % 3 == 0)
                keyboard.noteOff (1, note, 0.0f);
            else
                keyboard.noteOn (1, note, 0.8f);
        }

        // A host's buffer that has only ever held its own few events, as JUCE's
        // player hands over: no room to spare for the keyboard's.
        juce::MidiBuffer midi;
        if (b % 5 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, b % 128), 0);

        countingAllocations = true;
        p.processBlock (buffer, midi);
        countingAllocations = false;
    }

    EXPECT_EQ (allocationCount, 0);
    EXPECT_GT (p.heldNotes.size(), 0) << "the keyboard's notes reached the voices";

    p.keyboardState = nullptr;
}

TEST (Realtime, AnAttachedKeyboardChangesNothingForTheHostsEvents)
{
    // The same stream, one engine with an idle on-screen keyboard attached: the same
    // output, events placed outside their block (as a careless host may) included.
    fixtures::Engine plain (fixtures::constantLayers, 44100.0, 64);
    fixtures::Engine withKeyboard (fixtures::constantLayers, 44100.0, 64);
    juce::MidiKeyboardState keyboard;
    withKeyboard.processor->keyboardState = &keyboard;

    const std::vector<std::vector<std::pair<int, juce::MidiMessage>>> blocks {
        { { 0, juce::MidiMessage::noteOn (1, 60, 1.0f) }, { 10, juce::MidiMessage::controllerEvent (1, 11, 90) } },
        { { 70, juce::MidiMessage::noteOff (1, 60) } },     // past the block's end
        { { -5, juce::MidiMessage::noteOn (1, 64, 1.0f) } }, // before its start
        { { 20, juce::MidiMessage::noteOff (1, 64) } },
        {}, {}, {}, {},
    };

    juce::AudioBuffer<float> a (2, 64), b (2, 64);

    for (auto& events : blocks)
    {
        juce::MidiBuffer midiA, midiB;
        for (auto& [position, message] : events)
        {
            midiA.addEvent (message, position);
            midiB.addEvent (message, position);
        }

        plain.processor->processBlock (a, midiA);
        withKeyboard.processor->processBlock (b, midiB);

        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "frame " << i;
    }

    EXPECT_EQ (withKeyboard.processor->numNotesHeld, 0);
    withKeyboard.processor->keyboardState = nullptr;
}

TEST (Realtime, ABlockDenserThanTheKeyboardsRoomPlaysEveryEventWithoutAllocating)
{
   #if ! SONABRIX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
   #endif

    // Far more events than the merge buffer holds (a host's burst of controllers), a
    // note under way and a click on the keyboard waiting: the block allocates nothing,
    // plays every host event in order, and the click is played in the next block.
    fixtures::Engine engine (fixtures::constantLayers, 44100.0, 512);
    auto& p = *engine.processor;
    juce::MidiKeyboardState keyboard;
    p.keyboardState = &keyboard;

    juce::MidiBuffer midi;
    midi.ensureSize (200000);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);

    for (int i = 0; i < 10000; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, i % 128), 1 + i % 500);

    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 510);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 1.0f), 511);
    keyboard.noteOn (1, 70, 1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    allocationCount = 0;
    countingAllocations = true;
    p.processBlock (buffer, midi);
    countingAllocations = false;

    EXPECT_EQ (allocationCount, 0);
    EXPECT_FALSE (p.noteIsHeld[60]);
    EXPECT_TRUE (p.noteIsHeld[62]);
    EXPECT_EQ (p.expression.load(), 9999 % 128);

    juce::MidiBuffer none;
    p.processBlock (buffer, none);
    EXPECT_TRUE (p.noteIsHeld[70]) << "the keyboard's note waited for the next block";

    p.keyboardState = nullptr;
}

namespace
{
    /** Renders busy blocks on a thread of its own, as a device would, until destroyed;
        fails the test on any non-finite sample. */
    struct AudioThread
    {
        AudioThread (ClarinetAudioProcessor& p, int blockSize)
            : thread ([this, &p, blockSize]
              {
                  juce::AudioBuffer<float> buffer (2, blockSize);

                  for (int b = 0; ! stop.load(); ++b)
                  {
                      auto midi = busyBlock (b, blockSize);
                      p.processBlock (buffer, midi);

                      for (int i = 0; i < blockSize; ++i)
                          if (! std::isfinite (buffer.getSample (0, i)))
                              ADD_FAILURE() << "non-finite output";

                      ++blocks;
                  }
              })
        {
        }

        /** Stops the thread; the number of blocks it rendered. */
        int finish()
        {
            stop = true;

            if (thread.joinable())
                thread.join();

            return blocks.load();
        }

        ~AudioThread() { finish(); }

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread thread;
    };
}

TEST (Realtime, LoadingWhileTheAudioThreadRendersIsSafe)
{
    fixtures::Engine engine (fixtures::constantLayers, 44100.0, 256);
    auto& p = *engine.processor;
    AudioThread audio (p, 256);

    for (int i = 0; i < 6; ++i)
    {
        p.loadInstrument (0);
        EXPECT_TRUE (p.instrumentReady());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_GT (audio.finish(), 0);
}

TEST (Realtime, EverySettingAndThePanicControllersAllocateNothing)
{
   #if ! SONABRIX_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
   #endif

    fixtures::Engine engine (fixtures::constantLayers, 44100.0, 256);
    auto& p = *engine.processor;
    p.setNonRealtime (false); // a device's blocks: All Sound Off's cut of the room never waits
    auto set = [] (juce::RangedAudioParameter& parameter, float value) { parameter.setValueNotifyingHost (parameter.convertTo0to1 (value)); };
    juce::AudioBuffer<float> buffer (2, 256);
    allocationCount = 0;

    for (int b = 0; b < 400; ++b)
    {
        // Every source and curve, transpositions and tunings, and the host moving the
        // reverb as automation does, between blocks as hosts do.
        set (p.parameters.dynamicsSource, (float) (b % 4));
        set (p.parameters.dynamicsCurve, (float) (b % 3));
        set (p.parameters.transpose, (float) ((b % 7) - 3));
        set (p.parameters.tuning, 415.0f + (float) (b % 52));
        set (p.parameters.bendRange, (float) (1 + b % 12));
        set (p.parameters.reverb, (float) ((b * 37) % 200 - 100));
        set (p.parameters.temperament, (float) (b % 6)); // every temperament but a Scala file's
        set (p.parameters.temperamentKey, (float) ((b * 5) % 12));
        set (p.parameters.vibrato, (float) ((b % 3) * 50));
        set (p.parameters.vibratoControl, (float) ((b / 3) % 4));
        set (p.parameters.mpe, (float) ((b / 7) % 4));

        auto midi = busyBlock (b, 256);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 2, b % 128), 10);
        midi.addEvent (juce::MidiMessage::channelPressureChange (1, (b * 3) % 128), 20);

        // MPE: a zone announced now and then, member channels' bends, pressures and slides.
        if (b % 40 == 0)
            for (auto [controller, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, 1 + b % 15 } })
                midi.addEvent (juce::MidiMessage::controllerEvent (b % 80 == 0 ? 1 : 16, controller, value), 5);

        midi.addEvent (juce::MidiMessage::pitchWheel (2 + b % 14, (b * 397) % 16384), 30);
        midi.addEvent (juce::MidiMessage::channelPressureChange (2 + b % 14, (b * 7) % 128), 40);
        midi.addEvent (juce::MidiMessage::controllerEvent (2 + b % 14, 74, (b * 11) % 128), 50);

        if (b % 50 == 49)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + b % 16, b % 100 == 99 ? 120 : 123, 0), 100);

        countingAllocations = true;
        p.processBlock (buffer, midi);
        countingAllocations = false;

        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }

    EXPECT_EQ (allocationCount, 0);
}

TEST (Realtime, ParameterChangesFromAnotherThreadWhileBlocksRenderAreSafe)
{
    fixtures::Engine engine (fixtures::constantLayers, 44100.0, 128);
    auto& p = *engine.processor;
    AudioThread audio (p, 128);

    // A host's automation thread, and the message thread saving and restoring state.
    juce::Random random (5);

    for (int i = 0; i < 300; ++i)
    {
        for (auto* parameter : p.getParameters())
            if (parameter != &p.parameters.instrument)
                parameter->setValueNotifyingHost (random.nextFloat());

        if (i % 50 == 0)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            p.setStateInformation (state.getData(), (int) state.getSize());
        }

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    EXPECT_GT (audio.finish(), 0);
}
