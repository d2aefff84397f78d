// The reverb stage: the mix rule, channel layouts, block sizes and re-preparing.

#include "engine/LiveReverb.h"
#include "tests/support/EngineHarness.h"

#include <BinaryData.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <fftw3.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using fixtures::Engine;

namespace
{
    /** A short phrase rendered with the given amount and block size; channel 0. */
    std::vector<float> phrase (float amount, int blockSize = 512, double rate = 44100.0)
    {
        Engine engine (fixtures::constantLayers, rate, blockSize);
        engine.processor->applyReverberation (amount);
        return engine.render (20000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                                       { 6000, juce::MidiMessage::noteOff (1, 60) } }, blockSize);
    }

    /** A recording whose layers are distinct sines, so every note and layer differs. */
    juce::AudioBuffer<float> sines (bool legato, int number)
    {
        return fixtures::makeAudio (4, 30000, [=] (int c, int i)
        {
            return fixtures::q24 ((legato ? 0.05 : 0.1) * (c + 1) / 4.0 * std::sin (0.011 * (number + 5) * i + c));
        });
    }

    /** A legato phrase with a controller move, at rate. */
    std::vector<std::pair<int, juce::MidiMessage>> legatoPhrase (double rate)
    {
        const auto at = [&] (double seconds) { return (int) (seconds * rate); };
        return { { at (0.01), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                 { at (0.3), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                 { at (0.32), juce::MidiMessage::noteOff (1, 60) },
                 { at (0.5), juce::MidiMessage::controllerEvent (1, 11, 30) },
                 { at (0.9), juce::MidiMessage::noteOff (1, 64) } };
    }

    /** The largest difference between two renders, got read from offset on, relative to
        expected's peak. */
    double relativeDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& got, int offset = 0)
    {
        double worst = 0.0;

        for (int c = 0; c < expected.getNumChannels(); ++c)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                worst = std::max (worst, std::abs ((double) expected.getSample (c, i) - (double) got.getSample (c, i + offset)));

        return worst / expected.getMagnitude (0, expected.getNumSamples());
    }

    juce::String decibels (double ratio) { return juce::String (juce::Decibels::gainToDecibels (ratio, -300.0), 1) + " dB"; }

    /** JUCE's zero-latency convolution with the hall's response, as the stage once ran it
        (a head of 4,096 frames, pieces of 512): the reference for the stage's own. */
    juce::AudioBuffer<float> juceReverb (const juce::AudioBuffer<float>& in, double rate)
    {
        juce::dsp::Convolution reverb (juce::dsp::Convolution::NonUniform { 4096 });
        reverb.loadImpulseResponse (BinaryData::hallimpulse_flac, (size_t) BinaryData::hallimpulse_flacSize,
                                    juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no, 0,
                                    juce::dsp::Convolution::Normalise::yes);
        reverb.prepare ({ rate, 512, (juce::uint32) in.getNumChannels() });

        // The response is installed inside process(), once loaded in the background; then
        // the engine's crossfade runs out and everything is forgotten.
        juce::AudioBuffer<float> silence (in.getNumChannels(), 512);
        const auto pump = [&]
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block (silence);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        };

        for (int tries = 0; reverb.getCurrentIRSize() == 0 && tries < 10000; ++tries)
        {
            pump();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (int i = 0; i < 64; ++i)
            pump();

        reverb.reset();

        auto out = in;
        juce::dsp::AudioBlock<float> block (out);

        for (int start = 0; start < out.getNumSamples(); start += 512)
        {
            auto piece = block.getSubBlock ((size_t) start, (size_t) juce::jmin (512, out.getNumSamples() - start));
            reverb.process (juce::dsp::ProcessContextReplacing<float> (piece));
        }

        return out;
    }

    double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        double m = 0;

        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            m = std::max (m, std::abs ((double) a[i] - (double) b[i]));

        return m;
    }

    /** The process's threads (/proc/self/task), by id. */
    std::set<int> threadIds()
    {
        std::set<int> ids;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            ids.insert (entry.getFile().getFileName().getIntValue());

        return ids;
    }

    /** What the thread that makes a reverb may do. */
    enum class Rights
    {
        asTheTests,    // the tests' own (real time where the process has it)
        noRealTime,    // a desktop user's: no CAP_SYS_NICE, RLIMIT_RTPRIO 0
        noNewThreads   // not even a thread of normal priority: RLIMIT_NPROC 0 as well
    };

    /** Runs f on a thread of its own with the given rights, then puts the process's limits
        back; false, without running f, where they cannot be taken away (root without the
        right to change its user id is exempt from RLIMIT_NPROC). Capabilities and user ids
        belong to each thread on Linux (set here with the raw system calls, which glibc
        would apply to every thread); the limits belong to the process. What f throws is
        thrown here. */
    template <typename Function>
    bool withRights (Rights rights, Function&& f)
    {
        rlimit realTime {}, processes {};
        getrlimit (RLIMIT_RTPRIO, &realTime);
        getrlimit (RLIMIT_NPROC, &processes);
        std::exception_ptr thrown;
        bool limited = true;

        std::thread ([&]
        {
            try
            {
                if (rights != Rights::asTheTests)
                {
                    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
                    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] {};
                    const auto bit = 1u << (CAP_SYS_NICE % 32);
                    auto& word = caps[CAP_SYS_NICE / 32];

                    limited = syscall (SYS_capget, &header, caps) == 0;
                    word.effective &= ~bit;
                    word.permitted &= ~bit;
                    word.inheritable &= ~bit;
                    limited = limited && syscall (SYS_capset, &header, caps) == 0;

                    const rlimit none { 0, realTime.rlim_max };
                    limited = limited && setrlimit (RLIMIT_RTPRIO, &none) == 0;
                }

                if (rights == Rights::noNewThreads)
                {
                    // The kernel exempts root from RLIMIT_NPROC: this thread alone becomes
                    // an ordinary user, and loses every capability with it.
                    if (geteuid() == 0)
                        limited = limited && syscall (SYS_setresuid, 65534, 65534, 65534) == 0;

                    const rlimit none { 0, processes.rlim_max };
                    limited = limited && setrlimit (RLIMIT_NPROC, &none) == 0;
                }

                if (limited)
                    f();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
        }).join();

        setrlimit (RLIMIT_RTPRIO, &realTime);
        setrlimit (RLIMIT_NPROC, &processes);

        if (thrown)
            std::rethrow_exception (thrown);

        return limited;
    }

    /** Runs f on a thread of its own, as a device's audio thread: at SCHED_FIFO priority
        where priority > 0 and the process may give it. Returns whether it had it. */
    template <typename Function>
    bool onAudioThread (int priority, Function&& f)
    {
        bool realTime = false;

        std::thread ([&]
        {
            if (priority > 0)
            {
                sched_param parameters {};
                parameters.sched_priority = priority;
                realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
            }

            f();
        }).join();

        return realTime;
    }

    /** A decaying noise, channels apart, long enough for every partition size. */
    juce::AudioBuffer<float> noiseResponse (juce::Random& random)
    {
        return fixtures::makeAudio (2, 40000, [&] (int c, int i)
        {
            return (random.nextFloat() - 0.5f) * std::exp (-i / (c == 0 ? 9000.0f : 6000.0f));
        });
    }

    /** Through reverb in calls of changing sizes, waiting for the workers. */
    juce::AudioBuffer<float> convolve (sonabrix::LiveReverb& reverb, const juce::AudioBuffer<float>& input, int seed)
    {
        auto out = input;
        juce::Random sizes (seed);

        for (int start = 0; start < out.getNumSamples();)
        {
            const auto n = juce::jmin (out.getNumSamples() - start, 1 + sizes.nextInt (700));
            float* channels[] { out.getWritePointer (0, start), out.getWritePointer (1, start) };
            reverb.process (channels, 2, n, true);
            start += n;
        }

        return out;
    }
}

TEST (Reverb, AmountMixesTenTimesTheWetSignalWithTheDry)
{
    const auto dry = phrase (-100.0f);
    const auto wetOnly = phrase (100.0f);   // 10 x reverb, dry cleared
    const auto even = phrase (0.0f);        // 10 x reverb + dry
    const auto preset = phrase (-50.0f);    // 5 x reverb + dry

    // -100 is the dry voices exactly: the reverberated part is cleared, not scaled.
    EXPECT_EQ (dry[100], (float) ((double) 0.7f * fixtures::q24 (0.4)));
    EXPECT_EQ (dry[19000], 0.0f);

    EXPECT_GT (std::abs (wetOnly[19000]), 1.0e-6f);  // the tail outlives the note
    EXPECT_LT (maxDifference (even, [&] { auto s = dry; for (size_t i = 0; i < s.size(); ++i) s[i] += wetOnly[i]; return s; }()), 1.0e-5);
    EXPECT_LT (maxDifference (preset, [&] { auto s = dry; for (size_t i = 0; i < s.size(); ++i) s[i] += 0.5f * wetOnly[i]; return s; }()), 1.0e-5);
}

TEST (Reverb, LargeDeviceBlocksSoundLikeSmallOnes)
{
    // The convolution never sees more than it was prepared for, and the per-frame
    // stores never more than 4,096 frames.
    const auto small = phrase (-50.0f, 512);

    for (int blockSize : { 1024, 5000 })
        EXPECT_LT (maxDifference (small, phrase (-50.0f, blockSize)), 1.0e-5) << blockSize;
}

TEST (Reverb, MonoOutputUsesChannelZeroOnly)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    ASSERT_TRUE (p.setBusesLayout ({ {}, { juce::AudioChannelSet::mono() } }));
    p.applyReverberation (-50.0f);

    juce::AudioBuffer<float> mono (1, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);

    for (int i = 0; i < 8; ++i)
    {
        p.processBlock (mono, midi);
        midi.clear();
    }

    EXPECT_GT (mono.getMagnitude (0, 0, 512), 0.1f);
    EXPECT_TRUE (std::isfinite (mono.getSample (0, 511)));
}

TEST (Reverb, IsPreparedAgainOnlyWhenTheRateChanges)
{
    Engine engine (fixtures::constantLayers);
    auto& p = *engine.processor;
    p.applyReverberation (100.0f);
    engine.render (6000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) }, { 100, juce::MidiMessage::noteOff (1, 60) } });

    // Reopening at the same rate keeps the tail ringing: the reverb was left alone.
    p.prepareToPlay (44100.0, 256);
    EXPECT_GT (std::abs (engine.render (1)[0]), 1.0e-6f);

    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.preparedSampleRate, 48000.0f);
    EXPECT_FALSE (p.instrumentPreparing()); // no second load either
}

TEST (Reverb, IdleBlocksSkipTheWorkAndStayTheSameToTheBit)
{
    // Phrases with long silences between them (longer than the hall's response), with
    // expression and bend moving in the silence and the drift running: the output with
    // idle blocks skipped must be the full computation's, sample for sample and bit for bit.
    const auto varied = [] (bool legato, int number)
    {
        return fixtures::makeAudio (4, 30000, [=] (int c, int i)
        {
            return fixtures::q24 ((legato ? 0.05 : 0.1) * (c + 1) / 4.0 * std::sin (0.013 * (number + 3) * i + c));
        });
    };

    struct Case { double rate; int blockSize; float amount; bool skips; };
    const Case cases[] {
        { 44100.0, 64, -50.0f, true },
        { 48000.0, 512, 0.0f, true },
        { 44100.0, 1000, 100.0f, true },
        { 96000.0, 37, -100.0f, true },
        { 44100.0, 256, 150.0f, false }, // a negative dry gain: silence would come out as -0
    };

    for (const auto& c : cases)
    {
        const auto at = [&] (double seconds) { return (int) (seconds * c.rate); };
        const std::vector<std::pair<int, juce::MidiMessage>> events {
            { at (0.05), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
            { at (0.35), juce::MidiMessage::noteOff (1, 60) },
            { at (3.0), juce::MidiMessage::controllerEvent (1, 120, 0) }, // while idle
            { at (3.2), juce::MidiMessage::controllerEvent (1, 11, 40) },
            { at (3.4), juce::MidiMessage::pitchWheel (1, 10000) },
            { at (4.0), juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90) },
            { at (4.15), juce::MidiMessage::controllerEvent (1, 120, 0) }, // while it sounds
            { at (4.2), juce::MidiMessage::noteOff (1, 67) },
            { at (7.5), juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90) },
            { at (7.6), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
            { at (7.7), juce::MidiMessage::noteOff (1, 62) },
            { at (7.9), juce::MidiMessage::noteOff (1, 64) },
        };

        const auto render = [&] (bool skip, juce::int64& idle)
        {
            Engine engine (varied, c.rate, c.blockSize);
            auto& p = *engine.processor;
            p.skipWhenIdle = skip;
            p.applyReverberation (c.amount);
            p.random.setSeed (11);
            p.driftElapsed = 0.0f; // the drift walks on through the silences

            const auto out = engine.renderChannels (at (8.6), events, c.blockSize);
            idle = p.idleFrames.load();
            return out;
        };

        juce::int64 idleFull = 0, idleSkipping = 0;
        const auto full = render (false, idleFull);
        const auto skipping = render (true, idleSkipping);
        const auto what = juce::String (c.rate) + " Hz, " + juce::String (c.blockSize) + "-frame blocks, amount "
                          + juce::String (c.amount);

        EXPECT_EQ (idleFull, 0) << what;
        EXPECT_EQ (idleSkipping > 0, c.skips) << what;

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (full.getReadPointer (ch), skipping.getReadPointer (ch),
                                    sizeof (float) * (size_t) full.getNumSamples()), 0)
                << what << ", channel " << ch;

        // The phrases themselves were heard.
        EXPECT_GT (full.getMagnitude (0, at (7.5), at (0.4)), 1.0e-3f) << what;
    }
}

TEST (Reverb, AllSoundOffSilencesTheRoomWithoutAClickAndAllNotesOffLetsItRing)
{
    // A held note in the hall, then All Sound Off (or All Notes Off) at 1.0 s and a new
    // note at 1.3 s. After All Sound Off the room and the voice fall silent within its
    // fade, no step is larger than the sound's own, and the new note's room is exactly
    // the one it has in a fresh render; after All Notes Off the tail rings on.
    // In real time the room forgets once its workers have finished their cycles, silent
    // until then: only the silence is certain there, whatever the machine's load.
    struct Case { Engine::ReverbPath path; double rate; int blockSize; bool realTime; };
    const Case cases[] {
        { Engine::ReverbPath::live, 44100.0, 64, false },
        { Engine::ReverbPath::live, 48000.0, 333, false },
        { Engine::ReverbPath::offline, 44100.0, 512, false },
        { Engine::ReverbPath::offline, 48000.0, 333, false },
        { Engine::ReverbPath::live, 48000.0, 64, true },
    };

    for (const auto& c : cases)
    {
        const auto at = [&] (double seconds) { return (int) (seconds * c.rate); };
        const auto what = juce::String (c.path == Engine::ReverbPath::live ? "live" : "offline") + ", "
                          + juce::String (c.rate) + " Hz, " + juce::String (c.blockSize) + "-frame blocks"
                          + (c.realTime ? ", real time" : "");

        const auto render = [&] (int controller)
        {
            Engine engine (sines, c.rate, c.blockSize, c.path);
            auto& p = *engine.processor;
            p.setNonRealtime (! c.realTime);
            p.applyReverberation (0.0f);
            p.random.setSeed (5);
            engine.holdDynamicsAt (100);

            std::vector<std::pair<int, juce::MidiMessage>> events {
                { at (1.3), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
                { at (1.5), juce::MidiMessage::noteOff (1, 64) },
            };

            if (controller > 0)
            {
                events.insert (events.begin(), { at (0.01), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) });
                events.insert (events.begin() + 1, { at (1.0), juce::MidiMessage::controllerEvent (3, controller, 0) });
            }

            const auto latency = p.getLatencySamples();
            auto out = engine.renderChannels (at (2.0) + latency, events, c.blockSize);
            juce::AudioBuffer<float> aligned (2, at (2.0));

            for (int ch = 0; ch < 2; ++ch)
                aligned.copyFrom (ch, 0, out, ch, latency, aligned.getNumSamples());

            return aligned;
        };

        const auto cut = render (120);
        const auto rings = render (123);
        const auto fresh = render (0);

        const auto peak = cut.getMagnitude (0, at (0.9));
        ASSERT_GT (peak, 0.01f) << what;

        // Silent within the fade (5 ms) and a little: nothing of the room or the voice.
        const auto quiet = cut.getMagnitude (at (1.0) + at (0.006), at (1.3) - at (1.006));
        EXPECT_LT (quiet, peak * 1.0e-4f) << what << ": " << decibels (quiet / peak);

        if (c.realTime)
            continue;

        // No click: the fade's steps are no larger than the held note's own.
        const auto largestStep = [&] (int from, int count)
        {
            float largest = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = from; i < from + count; ++i)
                    largest = std::max (largest, std::abs (cut.getSample (ch, i) - cut.getSample (ch, i - 1)));

            return largest;
        };

        EXPECT_LE (largestStep (at (1.0), at (0.01)), largestStep (at (0.8), at (0.2)) * 1.05f) << what;

        // The next note's room: the fresh render's, to within rounding.
        double worst = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = at (1.3); i < at (2.0); ++i)
                worst = std::max (worst, std::abs ((double) cut.getSample (ch, i) - (double) fresh.getSample (ch, i)));

        EXPECT_LT (worst, peak * 1.0e-5) << what << ": " << decibels (worst / peak);
        EXPECT_GT (fresh.getMagnitude (at (1.5), at (0.2)), peak * 1.0e-2f) << what; // its tail was heard

        // All Notes Off: the note is released and the room rings on.
        EXPECT_GT (rings.getMagnitude (at (1.1), at (0.19)), peak * 1.0e-2f) << what;
    }
}

TEST (Reverb, OfflinePathAgreesWithTheLivePath)
{
    // The renderer's large-partition convolution against the app's zero-latency one: the
    // same phrase through each, the offline one a partition late, differs by less than
    // -100 dB of the phrase's peak at every amount, mono and stereo, at two rates.
    const auto varied = [] (bool legato, int number)
    {
        return fixtures::makeAudio (4, 30000, [=] (int c, int i)
        {
            return fixtures::q24 ((legato ? 0.05 : 0.1) * (c + 1) / 4.0 * std::sin (0.011 * (number + 5) * i + c));
        });
    };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto channels : { 1, 2 })
        {
            Engine live (varied, rate, 512, Engine::ReverbPath::live);
            Engine offline (varied, rate, 512, Engine::ReverbPath::offline);

            for (auto* engine : { &live, &offline })
            {
                auto& p = *engine->processor;
                ASSERT_TRUE (p.setBusesLayout ({ {}, { channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo() } }));
                p.prepareToPlay (rate, 512);
                ASSERT_TRUE (p.waitUntilReverbReady (10000));
            }

            const auto latency = offline.processor->getLatencySamples();
            ASSERT_GT (latency, 0);
            EXPECT_EQ (live.processor->getLatencySamples(), 0);

            const auto at = [&] (double seconds) { return (int) (seconds * rate); };
            const std::vector<std::pair<int, juce::MidiMessage>> events {
                { at (0.01), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) },
                { at (0.3), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },  // legato
                { at (0.32), juce::MidiMessage::noteOff (1, 60) },
                { at (0.5), juce::MidiMessage::controllerEvent (1, 11, 30) },
                { at (0.9), juce::MidiMessage::noteOff (1, 64) },
            };

            for (const auto amount : { -100.0f, -50.0f, 0.0f, 25.0f, 100.0f, 150.0f })
            {
                const auto render = [&] (Engine& engine, int extra)
                {
                    auto& p = *engine.processor;
                    p.applyReverberation (amount);
                    p.resetReverb();
                    engine.holdDynamicsAt (127);

                    return engine.renderChannels (at (3.0) + extra, events, 512, channels);
                };

                const auto expected = render (live, 0);
                const auto got = render (offline, latency);
                const auto peak = expected.getMagnitude (0, expected.getNumSamples());
                ASSERT_GT (peak, 0.01f);

                double worst = 0.0;

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < expected.getNumSamples(); ++i)
                        worst = std::max (worst, std::abs ((double) expected.getSample (c, i) - (double) got.getSample (c, i + latency)));

                EXPECT_LT (worst, peak * 1.0e-5) << rate << " Hz, " << channels << " channel(s), amount " << amount
                                                  << ": " << juce::Decibels::gainToDecibels (worst / peak, -300.0) << " dB";
            }
        }
    }
}

TEST (Reverb, LiveConvolutionAgreesWithJucesOnEveryAmountRateAndLayout)
{
    // The stage against JUCE's zero-latency convolution, the reference it replaced: the
    // phrase's dry voices through JUCE's, mixed by the amount's rule, against the stage's
    // output, at every amount, mono and stereo, at two rates: within -100 dB of the peak.
    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto channels : { 1, 2 })
        {
            Engine engine (sines, rate, 512);
            auto& p = *engine.processor;
            ASSERT_TRUE (p.setBusesLayout ({ {}, { channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo() } }));
            p.prepareToPlay (rate, 512);

            const auto render = [&] (float amount)
            {
                p.applyReverberation (amount);
                ASSERT_TRUE (p.waitUntilReverbReady (10000));
                engine.holdDynamicsAt (127);
            };

            const auto numFrames = (int) (3.0 * rate);
            const auto events = legatoPhrase (rate);
            render (-100.0f);
            const auto voices = engine.renderChannels (numFrames, events, 512, channels);
            const auto hall = juceReverb (voices, rate);

            for (const auto amount : { -100.0f, -50.0f, 0.0f, 25.0f, 100.0f, 150.0f })
            {
                render (amount);
                const auto got = engine.renderChannels (numFrames, events, 512, channels);
                const auto gains = ReverbGains::forAmount (amount);

                juce::AudioBuffer<float> expected (channels, numFrames);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < numFrames; ++i)
                        expected.setSample (c, i, gains.wetGain * p.wetLevel * hall.getSample (c, i) + gains.dryGain * voices.getSample (c, i));

                const auto difference = relativeDifference (expected, got);
                EXPECT_LT (difference, 1.0e-5) << rate << " Hz, " << channels << " channel(s), amount " << amount << ": "
                                               << decibels (difference);
            }
        }
    }
}

TEST (Reverb, LivePathHasNoLatencyForBlocksOfAnySize)
{
    // Blocks of any size, fixed or changing from call to call, through the live path
    // against the offline path in the same blocks (a partition late, dropped here): the
    // same output in time, within -100 dB of the peak, and no latency reported.
    constexpr int varying = -1;

    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto numFrames = (int) (2.5 * rate);
        const auto events = legatoPhrase (rate);

        for (const auto blockSize : { 1, 7, 32, 333, 4096, varying })
        {
            // The same sizes for both paths: the voices' passes follow the blocks.
            const auto render = [&] (Engine::ReverbPath path)
            {
                Engine engine (sines, rate, blockSize == varying ? 16384 : blockSize, path);
                auto& p = *engine.processor;
                p.applyReverberation (0.0f);
                const auto latency = p.getLatencySamples();
                EXPECT_EQ (latency == 0, path == Engine::ReverbPath::live);

                juce::AudioBuffer<float> out (2, numFrames), block (2, 16384);
                juce::MidiBuffer midi;
                juce::Random sizes (blockSize + (int) rate);

                for (int start = 0; start < numFrames + latency;)
                {
                    const auto n = juce::jmin (numFrames + latency - start, blockSize == varying ? 1 + sizes.nextInt (16384) : blockSize);
                    block.setSize (2, n, false, false, true);
                    midi.clear();

                    for (auto& [frame, message] : events)
                        if (frame >= start && frame < start + n)
                            midi.addEvent (message, frame - start);

                    p.processBlock (block, midi);

                    for (int i = juce::jmax (0, latency - start); i < n; ++i)
                        for (int c = 0; c < 2; ++c)
                            out.setSample (c, start + i - latency, block.getSample (c, i));

                    start += n;
                }

                return out;
            };

            const auto difference = relativeDifference (render (Engine::ReverbPath::offline), render (Engine::ReverbPath::live));
            EXPECT_LT (difference, 1.0e-5) << rate << " Hz, blocks of "
                                           << (blockSize == varying ? juce::String ("1..16384") : juce::String (blockSize))
                                           << ": " << decibels (difference);
        }
    }
}

TEST (Reverb, LiveConvolutionIsTheDirectSumWhateverTheWorkersMayBeAndTheyEndWithIt)
{
    // A response of its own, calls of changing sizes, waiting for the workers: the output
    // is the convolution summed directly, in double. The reverbs are made by a thread with
    // the tests' rights (real-time workers where the process may have them), by one with a
    // desktop user's (no real-time permission: workers of normal priority), and by one that
    // cannot create a thread at all (the audio thread computes every partition): the same
    // output to the bit. Then the workers: each reverb starts its own, and when the reverbs
    // go, so do they.
    juce::Random random (5);
    const auto response = noiseResponse (random);
    const auto input = fixtures::makeAudio (2, 60000, [&] (int, int i) { return i < 20000 ? random.nextFloat() - 0.5f : 0.0f; });

    struct Case { const char* what; Rights rights; };
    const Case cases[] {
        { "the tests' rights", Rights::asTheTests },
        { "no real-time permission", Rights::noRealTime },
        { "no new threads", Rights::noNewThreads },
    };

    juce::AudioBuffer<float> first;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = threadIds().size();
        std::vector<std::unique_ptr<sonabrix::LiveReverb>> reverbs;

        const auto limited = withRights (c.rights, [&]
        {
            for (int r = 0; r < 3; ++r)
                reverbs.push_back (std::make_unique<sonabrix::LiveReverb> (response));

            reverbs.front()->reset(); // as fresh as new, with new workers
        });

        if (! limited)
        {
            std::cout << "skipped (" << c.what << "): the rights cannot be taken away here\n";
            continue;
        }

        ASSERT_EQ (reverbs.size(), 3u);
        EXPECT_EQ (threadIds().size() > before, c.rights != Rights::noNewThreads);

        auto& reverb = *reverbs.front();

        if (c.rights != Rights::asTheTests)
        {
            EXPECT_FALSE (reverb.workersRunInRealTime());
        }

        juce::AudioBuffer<float> out;
        const auto realTimeAudio = onAudioThread (20, [&] { out = convolve (reverb, input, 11); });

        if (c.rights == Rights::asTheTests)
        {
            EXPECT_EQ (reverb.workersRunInRealTime(), realTimeAudio);
        }

        if (first.getNumSamples() == 0)
        {
            first = out;
            double worst = 0.0, peak = 0.0;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* x = input.getReadPointer (ch);
                const auto* h = response.getReadPointer (ch);

                for (int i = 0; i < out.getNumSamples(); i += 7)
                {
                    double sum = 0.0;

                    for (int k = juce::jmax (0, i - 19999); k <= juce::jmin (i, response.getNumSamples() - 1); ++k)
                        sum += (double) h[k] * (double) x[i - k];

                    worst = std::max (worst, std::abs (sum - (double) out.getSample (ch, i)));
                    peak = std::max (peak, std::abs (sum));
                }
            }

            EXPECT_LT (worst / peak, 1.0e-5) << decibels (worst / peak);
        }
        else
        {
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (first.getReadPointer (ch), out.getReadPointer (ch), sizeof (float) * (size_t) out.getNumSamples()), 0)
                    << "channel " << ch;
        }

        reverbs.clear();

        // Each worker has been joined when its reverb is gone; the system may take a
        // moment more to take the thread out of the list.
        for (int tries = 0; threadIds().size() != before && tries < 1000; ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_EQ (threadIds().size(), before);
    }
}

TEST (Reverb, LiveWorkersNeverOutrankTheAudioThread)
{
    // The workers take real-time priority only below the thread that calls process():
    // under a real-time audio thread (JACK's), below its priority; under one of normal
    // priority (JUCE's ALSA thread, a renderer's) or of the lowest real-time priority,
    // normal priority themselves. Each worker follows before its next cycle.
    if (! onAudioThread (20, [] {}))
        GTEST_SKIP() << "the process may not have real-time priority here";

    juce::Random random (9);
    const auto response = noiseResponse (random);
    const auto input = fixtures::makeAudio (2, 4 * sonabrix::LiveReverb::longestPartition,
                                            [&] (int, int) { return random.nextFloat() - 0.5f; });

    for (const auto audioPriority : { 20, 3, 1, 0 })
    {
        SCOPED_TRACE ("audio thread at real-time priority " + std::to_string (audioPriority));
        const auto before = threadIds();
        sonabrix::LiveReverb reverb (response);
        std::vector<int> workers;

        for (const auto id : threadIds())
            if (before.count (id) == 0)
                workers.push_back (id);

        ASSERT_FALSE (workers.empty());
        EXPECT_TRUE (reverb.workersRunInRealTime()); // granted, and no audio thread yet

        // Blocks over twice the longest partition: each worker has finished a cycle that
        // the audio thread waited for.
        onAudioThread (audioPriority, [&] { convolve (reverb, input, 3); });

        const auto realTime = audioPriority > 1;
        EXPECT_EQ (reverb.workersRunInRealTime(), realTime);

        for (const auto id : workers)
        {
            sched_param parameters {};
            ASSERT_EQ (sched_getparam (id, &parameters), 0);
            const auto policy = sched_getscheduler (id) & ~SCHED_RESET_ON_FORK;

            EXPECT_EQ (policy, realTime ? SCHED_FIFO : SCHED_OTHER) << "worker " << id;

            if (realTime)
            {
                EXPECT_LT (parameters.sched_priority, audioPriority) << "worker " << id;
            }
        }
    }
}

TEST (Reverb, AnotherFftwUserMayPlanWhileReverbsAreMade)
{
    // FFTW's planner is the whole process's: another user of it in the host (a plug-in,
    // JUCE's FFT built on FFTW) plans under a lock of its own, or none. Here one plans and
    // destroys transforms without pause while reverbs are made and unmade; each of them
    // still convolves an impulse into its response.
    juce::Random random (13);
    const auto response = noiseResponse (random);
    sonabrix::LiveReverb loaded (response); // the plug-in is there before the other starts

    std::atomic<bool> done { false };
    std::thread other ([&]
    {
        auto* time = fftwf_alloc_real (16384);
        auto* spectrum = fftwf_alloc_complex (8193);

        for (int i = 0; ! done.load(); ++i)
        {
            const auto n = 128 << (i % 7);
            auto* forward = fftwf_plan_dft_r2c_1d (n, time, spectrum, FFTW_ESTIMATE);
            auto* inverse = fftwf_plan_dft_c2r_1d (n, spectrum, time, FFTW_ESTIMATE);
            fftwf_destroy_plan (forward);
            fftwf_destroy_plan (inverse);
        }

        fftwf_free (time);
        fftwf_free (spectrum);
    });

    const auto impulse = fixtures::makeAudio (2, response.getNumSamples(), [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
    double worst = 0.0;

    for (int r = 0; r < 50; ++r)
    {
        sonabrix::LiveReverb reverb (response);
        const auto out = convolve (reverb, impulse, r);
        worst = std::max (worst, relativeDifference (response, out));
    }

    done = true;
    other.join();
    EXPECT_LT (worst, 1.0e-5) << decibels (worst);
}
