// The device's reverb: a direct head and zita-convolver's partitioned tail, see the header.
//
// The library's levels (one per partition size) are computed here as the library computes
// them, but their worker threads are this file's own, for what the library cannot say:
// whether a thread was created at all (Convlevel::start ignores pthread_create's result,
// and glibc stores the new handle before a creation with real-time attributes fails for
// want of permission), and when a worker has ended. The library's own bookkeeping is read
// and set through member pointers (an explicit instantiation may name private members),
// and a worker runs the library's cycle exactly as Convlevel::main does, so the arithmetic
// is the library's to the bit.
//
// A level is marked running (Convlevel::ST_PROC) before its worker is created, rather than
// by the worker itself: the audio thread hands it its first quantum at once, and a worker
// that is still starting simply takes it when it runs. So nothing waits for a worker to
// start (normal-priority workers can take several milliseconds on a busy machine), and no
// quantum is ever worked out on the calling thread a partition early, as the library would
// do for a level that is not yet running.

#include "engine/LiveReverb.h"

#include "engine/FftwPlanner.h"

#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sonabrix
{
    namespace
    {
        // Access to the library's own bookkeeping (see above).
        template <typename Tag, typename Tag::type member>
        struct Expose
        {
            friend typename Tag::type get (Tag) { return member; }
        };

        struct LevelsOf { using type = Convlevel* (Convproc::*)[Convproc::MAXLEV]; friend type get (LevelsOf); };
        struct NumLevelsOf { using type = uint32_t Convproc::*; friend type get (NumLevelsOf); };
        struct ProcStateOf { using type = uint32_t Convproc::*; friend type get (ProcStateOf); };
        struct LateCountOf { using type = uint32_t Convproc::*; friend type get (LateCountOf); };
        struct InputOffsetOf { using type = uint32_t Convproc::*; friend type get (InputOffsetOf); };
        struct OutputOffsetOf { using type = uint32_t Convproc::*; friend type get (OutputOffsetOf); };
        struct StateOf { using type = volatile uint32_t Convlevel::*; friend type get (StateOf); };
        struct RankOf { using type = int Convlevel::*; friend type get (RankOf); };
        struct TriggerOf { using type = ZCsema Convlevel::*; friend type get (TriggerOf); };
        struct DoneOf { using type = ZCsema Convlevel::*; friend type get (DoneOf); };
        struct CycleOf { using type = void (Convlevel::*) (bool); friend type get (CycleOf); };

        // What forgetting all input in place touches: the shared buffers and offsets, and
        // each level's spectra, output buffers and indices (Convproc::reset without the
        // semaphores' re-initialisation, which a worker waiting on them would not survive).
        struct InputBuffersOf { using type = float* (Convproc::*)[Convproc::MAXINP]; friend type get (InputBuffersOf); };
        struct OutputBuffersOf { using type = float* (Convproc::*)[Convproc::MAXOUT]; friend type get (OutputBuffersOf); };
        struct NumInputsOf { using type = uint32_t Convproc::*; friend type get (NumInputsOf); };
        struct NumOutputsOf { using type = uint32_t Convproc::*; friend type get (NumOutputsOf); };
        struct InputSizeOf { using type = uint32_t Convproc::*; friend type get (InputSizeOf); };
        struct MinPartitionOf { using type = uint32_t Convproc::*; friend type get (MinPartitionOf); };
        struct LevelPartitionsOf { using type = uint32_t Convlevel::*; friend type get (LevelPartitionsOf); };
        struct LevelPartitionSizeOf { using type = uint32_t Convlevel::*; friend type get (LevelPartitionSizeOf); };
        struct LevelOutputSizeOf { using type = uint32_t Convlevel::*; friend type get (LevelOutputSizeOf); };
        struct LevelOutputOffsetOf { using type = uint32_t Convlevel::*; friend type get (LevelOutputOffsetOf); };
        struct LevelInputSizeOf { using type = uint32_t Convlevel::*; friend type get (LevelInputSizeOf); };
        struct LevelInputOffsetOf { using type = uint32_t Convlevel::*; friend type get (LevelInputOffsetOf); };
        struct LevelPartitionIndexOf { using type = uint32_t Convlevel::*; friend type get (LevelPartitionIndexOf); };
        struct LevelOutputIndexOf { using type = uint32_t Convlevel::*; friend type get (LevelOutputIndexOf); };
        struct LevelWaitOf { using type = int Convlevel::*; friend type get (LevelWaitOf); };
        struct LevelInputsOf { using type = Inpnode* Convlevel::*; friend type get (LevelInputsOf); };
        struct LevelOutputsOf { using type = Outnode* Convlevel::*; friend type get (LevelOutputsOf); };
        struct InputNextOf { using type = Inpnode* Inpnode::*; friend type get (InputNextOf); };
        struct InputSpectraOf { using type = fftwf_complex** Inpnode::*; friend type get (InputSpectraOf); };
        struct OutputNextOf { using type = Outnode* Outnode::*; friend type get (OutputNextOf); };
        struct OutputPartsOf { using type = float* (Outnode::*)[3]; friend type get (OutputPartsOf); };

        template struct Expose<InputBuffersOf, &Convproc::_inpbuff>;
        template struct Expose<OutputBuffersOf, &Convproc::_outbuff>;
        template struct Expose<NumInputsOf, &Convproc::_ninp>;
        template struct Expose<NumOutputsOf, &Convproc::_nout>;
        template struct Expose<InputSizeOf, &Convproc::_inpsize>;
        template struct Expose<MinPartitionOf, &Convproc::_minpart>;
        template struct Expose<LevelPartitionsOf, &Convlevel::_npar>;
        template struct Expose<LevelPartitionSizeOf, &Convlevel::_parsize>;
        template struct Expose<LevelOutputSizeOf, &Convlevel::_outsize>;
        template struct Expose<LevelOutputOffsetOf, &Convlevel::_outoffs>;
        template struct Expose<LevelInputSizeOf, &Convlevel::_inpsize>;
        template struct Expose<LevelInputOffsetOf, &Convlevel::_inpoffs>;
        template struct Expose<LevelPartitionIndexOf, &Convlevel::_ptind>;
        template struct Expose<LevelOutputIndexOf, &Convlevel::_opind>;
        template struct Expose<LevelWaitOf, &Convlevel::_wait>;
        template struct Expose<LevelInputsOf, &Convlevel::_inp_list>;
        template struct Expose<LevelOutputsOf, &Convlevel::_out_list>;
        template struct Expose<InputNextOf, &Inpnode::_next>;
        template struct Expose<InputSpectraOf, &Inpnode::_ffta>;
        template struct Expose<OutputNextOf, &Outnode::_next>;
        template struct Expose<OutputPartsOf, &Outnode::_buff>;

        template struct Expose<LevelsOf, &Convproc::_convlev>;
        template struct Expose<NumLevelsOf, &Convproc::_nlevels>;
        template struct Expose<ProcStateOf, &Convproc::_state>;
        template struct Expose<LateCountOf, &Convproc::_latecnt>;
        template struct Expose<InputOffsetOf, &Convproc::_inpoffs>;
        template struct Expose<OutputOffsetOf, &Convproc::_outoffs>;
        template struct Expose<StateOf, &Convlevel::_stat>;
        template struct Expose<RankOf, &Convlevel::_prio>;
        template struct Expose<TriggerOf, &Convlevel::_trig>;
        template struct Expose<DoneOf, &Convlevel::_done>;
        template struct Expose<CycleOf, &Convlevel::process>;

        // A level's states (Convlevel::ST_IDLE, ST_TERM, ST_PROC in the library).
        constexpr uint32_t levelIdle = 0, levelEnding = 1, levelRunning = 2;

        uint32_t stateOf (Convlevel& l) noexcept { return __atomic_load_n (&(l.*get (StateOf {})), __ATOMIC_ACQUIRE); }
        void setState (Convlevel& l, uint32_t s) noexcept { __atomic_store_n (&(l.*get (StateOf {})), s, __ATOMIC_RELEASE); }

        // One cycle of a level, as the library's worker runs it: the quantum the audio thread
        // has just handed over, then the signal that it is done.
        void runCycle (Convlevel& l) noexcept
        {
            (l.*get (CycleOf {})) (false);
            (l.*get (DoneOf {})).post();
        }

        constexpr int numChannels = 2;

        // The first worker's priority under SCHED_FIFO; the library ranks each longer
        // partition below the one before, so the longest yield to the shorter ones, and all
        // of them to an audio thread at JACK's usual priority (10 and up). Below an audio
        // thread of lower real-time priority they go lower still, and they keep normal
        // priority while the audio thread has it (JUCE's ALSA thread, a renderer's).
        constexpr int workerPriority = 8;

        // The library's own stack size for its workers.
        constexpr size_t workerStackBytes = 0x10000;

        // How long the message thread waits for the workers to end. A worker ends within
        // its current cycle (well under a millisecond); one that has not ended after this
        // is starved, and its memory is left to it rather than freed under it.
        constexpr auto stopTimeout = std::chrono::seconds (1);

        /** Says something on the standard error once per process. Message thread. */
        void sayOnce (std::atomic<bool>& said, const char* text)
        {
            if (! said.exchange (true))
                std::fputs (text, stderr);
        }

        std::atomic<bool> saidNoRealTime { false }, saidNoThreads { false }, saidNoMemory { false };

        /** out[i] += taps[k] * newest[i - k] for i in [0, n), k from 0 to headFrames - 1 in
            that order: each frame's sum is rounded alike whatever the calls' sizes. Eight
            frames at a time, in two vectors held over the taps. */
        void addHead (float* __restrict out, const float* __restrict newest, const float* __restrict taps, int n) noexcept
        {
            using Vector = float __attribute__ ((vector_size (16)));
            constexpr int numTaps = LiveReverb::headFrames;
            int i = 0;

            for (; i + 8 <= n; i += 8)
            {
                Vector low, high;
                std::memcpy (&low, out + i, sizeof (low));
                std::memcpy (&high, out + i + 4, sizeof (high));

                for (int k = 0; k < numTaps; ++k)
                {
                    Vector x0, x1;
                    std::memcpy (&x0, newest + i - k, sizeof (x0));
                    std::memcpy (&x1, newest + i - k + 4, sizeof (x1));
                    low += taps[k] * x0;
                    high += taps[k] * x1;
                }

                std::memcpy (out + i, &low, sizeof (low));
                std::memcpy (out + i + 4, &high, sizeof (high));
            }

            for (; i < n; ++i)
            {
                auto sum = out[i];

                for (int k = 0; k < numTaps; ++k)
                    sum += taps[k] * newest[i - k];

                out[i] = sum;
            }
        }

        //==============================================================================
        struct Convolution;

        /** A level's worker thread. */
        struct Worker
        {
            Convolution* owner = nullptr;
            Convlevel* level = nullptr;
            pthread_t thread {};
            bool hasThread = false;
            bool realTime = false; // created at real-time priority: it may follow Convolution::ceiling

            /** pthread_create's own result: the handle is trusted only when it is 0. */
            int start (int policy, int priority) noexcept
            {
                pthread_attr_t attributes;

                if (pthread_attr_init (&attributes) != 0)
                    return EAGAIN;

                sched_param parameters {};
                parameters.sched_priority = priority;
                pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);
                pthread_attr_setschedpolicy (&attributes, policy);
                pthread_attr_setschedparam (&attributes, &parameters);
                pthread_attr_setstacksize (&attributes, workerStackBytes);

                pthread_t created;
                const auto result = pthread_create (&created, &attributes, run, this);
                pthread_attr_destroy (&attributes);

                if (result == 0)
                {
                    thread = created;
                    hasThread = true;
                }

                return result;
            }

            static void* run (void* self) noexcept;
        };

        /** Everything a worker touches: freed only once every worker has been joined. */
        struct Convolution
        {
            ~Convolution()
            {
                const std::lock_guard<std::mutex> lock (fftwPlannerLock());
                convolver.cleanup();
            }

            Convlevel& level (uint32_t k) const noexcept { return *(convolver.*get (LevelsOf {}))[k]; }
            uint32_t numLevels() const noexcept { return convolver.*get (NumLevelsOf {}); }

            Convproc convolver;
            std::array<Worker, Convproc::MAXLEV> workers {};

            // Levels left without a thread (none could be created): the audio thread runs
            // their cycles itself, right after handing them over.
            std::array<Convlevel*, Convproc::MAXLEV> onAudioThread {};
            int numOnAudioThread = 0;

            // Whether the process may give the workers real-time priority.
            bool realTimeGranted = false;

            // The first worker's SCHED_FIFO priority, below the audio thread's (the others
            // rank below it); 0 for normal priority. Set by the audio thread, which reads its
            // own scheduling; each worker follows it before its next cycle.
            std::atomic<int> ceiling { workerPriority };
        };

        void* Worker::run (void* self) noexcept
        {
            const auto& worker = *static_cast<Worker*> (self);
            auto& level = *worker.level;
            auto& owner = *worker.owner;
            const auto rank = level.*get (RankOf {});
            auto ceiling = workerPriority; // as created

            for (;;)
            {
                while ((level.*get (TriggerOf {})).wait() != 0) {} // a signal cuts the wait short

                if (stateOf (level) == levelEnding)
                    return nullptr;

                if (worker.realTime)
                {
                    const auto wanted = owner.ceiling.load (std::memory_order_relaxed);

                    if (wanted != ceiling)
                    {
                        ceiling = wanted;
                        sched_param parameters {};
                        parameters.sched_priority = ceiling > 0 ? juce::jmax (1, ceiling + rank) : 0;
                        pthread_setschedparam (pthread_self(), ceiling > 0 ? SCHED_FIFO : SCHED_OTHER, &parameters);
                    }
                }

                runCycle (level);
            }
        }

        /** pthread_timedjoin_np against a steady deadline. */
        bool joinBefore (pthread_t thread, std::chrono::steady_clock::time_point deadline) noexcept
        {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline - std::chrono::steady_clock::now());

            if (left.count() <= 0)
                return pthread_tryjoin_np (thread, nullptr) == 0;

            timespec until {};
            clock_gettime (CLOCK_REALTIME, &until);
            const auto nanoseconds = (long long) until.tv_nsec + left.count();
            until.tv_sec += (time_t) (nanoseconds / 1000000000);
            until.tv_nsec = (long) (nanoseconds % 1000000000);
            return pthread_timedjoin_np (thread, nullptr, &until) == 0;
        }
    }

    //==============================================================================
    struct LiveReverb::Impl
    {
        explicit Impl (const juce::AudioBuffer<float>& response)
            : length (response.getNumSamples()),
              tailLength (juce::jmax (0, response.getNumSamples() - headFrames))
        {
            for (auto& taps : head)
                taps.fill (0.0f);

            for (auto& h : history)
                h.fill (0.0f);

            if (response.getNumChannels() == 0)
                return;

            for (int c = 0; c < numChannels; ++c)
            {
                const auto* samples = response.getReadPointer (juce::jmin (c, response.getNumChannels() - 1));

                for (int k = 0; k < juce::jmin (headFrames, length); ++k)
                    head[(size_t) c][(size_t) k] = samples[k];
            }

            if (tailLength == 0)
                return;

            try
            {
                conv = makeConvolution (response);
            }
            catch (...)
            {
                conv.reset();
            }

            if (conv == nullptr)
            {
                // Only when memory runs out: the direct head alone is a dry sound that
                // plays on, where a throw would take the host down with it.
                sayOnce (saidNoMemory, "Sonabrix: the reverb could not be set up (out of memory); it plays without its room.\n");
                return;
            }

            startWorkers();
        }

        ~Impl()
        {
            if (conv != nullptr && ! stopWorkers())
                leaveToWorkers();
        }

        std::unique_ptr<Convolution> makeConvolution (const juce::AudioBuffer<float>& response) const
        {
            auto made = std::make_unique<Convolution>();
            auto& convolver = made->convolver;

            // A late worker (an overloaded machine) costs that quantum its part, never the
            // whole reverb: without this the library stops itself after five late quanta.
            convolver.set_options (Convproc::OPT_LATE_CONTIN | Convproc::OPT_VECTOR_MODE);

            int result;

            {
                const std::lock_guard<std::mutex> lock (fftwPlannerLock());
                result = convolver.configure (numChannels, numChannels, (uint32_t) tailLength, headFrames, headFrames,
                                              longestPartition, 1.0f / numChannels);
            }

            for (int c = 0; c < numChannels && result == 0; ++c)
            {
                // The tail: the response from headFrames on, which the one-quantum delay of
                // its output puts back in place.
                auto* samples = const_cast<float*> (response.getReadPointer (juce::jmin (c, response.getNumChannels() - 1)));
                result = convolver.impdata_create ((uint32_t) c, (uint32_t) c, 1, samples + headFrames, 0, tailLength);
            }

            if (result != 0)
                return nullptr;

            return made;
        }

        //==============================================================================
        /** As Convproc::start_process, with workers of this file's own: real-time priority
            where pthread_create grants it, normal priority otherwise, and the audio thread
            itself for a level whose thread cannot be created at all. Waits for nothing. */
        void startWorkers()
        {
            auto& c = *conv;
            auto& convolver = c.convolver;
            convolver.*get (LateCountOf {}) = 0;
            convolver.*get (InputOffsetOf {}) = 0;
            convolver.*get (OutputOffsetOf {}) = 0;
            convolver.reset(); // clears the buffers, the levels' indices and their signals

            c.realTimeGranted = false;
            c.numOnAudioThread = 0;
            auto policy = SCHED_FIFO;
            int error = 0;

            // The first level is the quantum itself, computed on the calling thread; the
            // levels after it come in falling priority, so the first creation answers for
            // them all.
            for (uint32_t k = 1; k < c.numLevels(); ++k)
            {
                auto& level = c.level (k);
                auto& worker = c.workers[k];
                worker = {};
                worker.owner = &c;
                worker.level = &level;
                setState (level, levelRunning);

                if (policy == SCHED_FIFO)
                {
                    const auto priority = juce::jlimit (sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO),
                                                        workerPriority + level.*get (RankOf {}));
                    worker.realTime = true;
                    const auto result = worker.start (SCHED_FIFO, priority);

                    if (result == 0)
                    {
                        c.realTimeGranted = true;
                        continue;
                    }

                    worker.realTime = false;

                    if (result == EPERM)
                        policy = SCHED_OTHER;
                }

                const auto result = worker.start (SCHED_OTHER, 0);

                if (result != 0)
                {
                    error = result;
                    c.onAudioThread[(size_t) c.numOnAudioThread++] = &level;
                }
            }

            convolver.*get (ProcStateOf {}) = Convproc::ST_PROC;

            if (policy != SCHED_FIFO)
                sayOnce (saidNoRealTime,
                         "Sonabrix: real-time priority is not available; the reverb runs at normal priority.\n"
                         "  To allow it, add your user to the \"audio\" group and give that group real-time\n"
                         "  priority in a limits file, e.g. /etc/security/limits.d/audio.conf holding the line\n"
                         "  \"@audio - rtprio 95\", then log in again.\n");

            if (error != 0)
            {
                // The audio thread is the one thread known to run: it takes those levels'
                // cycles itself, the sum stays exact, and a host short of threads keeps its
                // reverb at the cost of longer blocks now and then.
                char text[256];
                std::snprintf (text, sizeof (text),
                               "Sonabrix: the reverb's worker threads could not be started (%s); the audio thread computes the reverb alone.\n",
                               std::strerror (error));
                sayOnce (saidNoThreads, text);
            }
        }

        /** Asks every worker to end and joins it, within stopTimeout in all. False when a
            worker has not ended: the convolution must then be left to it. */
        bool stopWorkers()
        {
            auto& c = *conv;

            if (c.convolver.state() == Convproc::ST_PROC)
                c.convolver.stop_process(); // every running level: ending, and a trigger to see it

            const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
            bool ended = true;

            for (uint32_t k = 1; k < c.numLevels(); ++k)
            {
                auto& worker = c.workers[k];

                if (worker.hasThread)
                {
                    if (joinBefore (worker.thread, deadline))
                        worker.hasThread = false;
                    else
                        ended = false;
                }
            }

            if (! ended)
                return false;

            for (uint32_t k = 1; k < c.numLevels(); ++k)
                setState (c.level (k), levelIdle);

            c.convolver.check_stop();
            return true;
        }

        /** A worker that did not end may still touch its level, the library's buffers and
            this convolution: none of it is freed. The reverb goes on with its head alone. */
        void leaveToWorkers() noexcept
        {
            std::fputs ("Sonabrix: a reverb worker thread did not end; its memory is left allocated.\n", stderr);
            [[maybe_unused]] auto* left = conv.release();
        }

        void reset()
        {
            if (conv != nullptr)
            {
                if (stopWorkers())
                    startWorkers(); // the library clears its buffers as it starts
                else
                    leaveToWorkers();
            }

            for (auto& h : history)
                h.fill (0.0f);

            filled = 0;
            cut = Cut::none;
        }

        bool workersRunInRealTime() const noexcept
        {
            return conv != nullptr && conv->realTimeGranted && conv->ceiling.load (std::memory_order_relaxed) > 0;
        }

        //==============================================================================
        /** Where a new thread calls, the workers learn its scheduling: two system calls, no
            allocation, no lock. Audio thread. */
        void followCallingThread() noexcept
        {
            const auto self = pthread_self();

            if (callerKnown && pthread_equal (self, caller))
                return;

            caller = self;
            callerKnown = true;

            const auto policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
            sched_param parameters {};
            int ceiling = 0;

            if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam (0, &parameters) == 0)
                ceiling = juce::jlimit (0, workerPriority, parameters.sched_priority - 1);

            conv->ceiling.store (ceiling, std::memory_order_relaxed); // the trigger carries it to the workers
        }

        //==============================================================================
        /** Forgets all input where the convolution is: once every cycle handed to a worker
            has been collected (sync: waited for; otherwise false while one is still under
            way), the buffers, spectra and indices are cleared as a fresh start clears them,
            so what follows is exactly a fresh convolution's. The workers stay where they
            are, waiting for their next trigger. Allocates nothing. Audio thread. */
        bool tryForget (bool sync) noexcept
        {
            if (conv != nullptr)
            {
                auto& convolver = conv->convolver;

                for (uint32_t k = 0; k < conv->numLevels(); ++k)
                {
                    auto& level = conv->level (k);
                    auto& outstanding = level.*get (LevelWaitOf {});

                    while (outstanding > 0)
                    {
                        auto& done = level.*get (DoneOf {});

                        if (sync)
                        {
                            while (done.wait() != 0) {} // a signal cuts the wait short
                        }
                        else if (done.trywait() != 0)
                        {
                            return false;
                        }

                        --outstanding;
                    }
                }

                for (uint32_t c = 0; c < convolver.*get (NumInputsOf {}); ++c)
                    std::fill_n ((convolver.*get (InputBuffersOf {}))[c], convolver.*get (InputSizeOf {}), 0.0f);

                for (uint32_t c = 0; c < convolver.*get (NumOutputsOf {}); ++c)
                    std::fill_n ((convolver.*get (OutputBuffersOf {}))[c], convolver.*get (MinPartitionOf {}), 0.0f);

                for (uint32_t k = 0; k < conv->numLevels(); ++k)
                {
                    auto& level = conv->level (k);
                    const auto partitions = level.*get (LevelPartitionsOf {});
                    const auto size = level.*get (LevelPartitionSizeOf {});

                    for (auto* in = level.*get (LevelInputsOf {}); in != nullptr; in = in->*get (InputNextOf {}))
                        for (uint32_t i = 0; i < partitions; ++i)
                            std::memset ((in->*get (InputSpectraOf {}))[i], 0, (size + 1) * sizeof (fftwf_complex));

                    for (auto* out = level.*get (LevelOutputsOf {}); out != nullptr; out = out->*get (OutputNextOf {}))
                        for (auto* part : out->*get (OutputPartsOf {}))
                            std::fill_n (part, size, 0.0f);

                    if (size == level.*get (LevelOutputSizeOf {}))
                    {
                        level.*get (LevelOutputOffsetOf {}) = 0;
                        level.*get (LevelInputOffsetOf {}) = 0;
                    }
                    else
                    {
                        level.*get (LevelOutputOffsetOf {}) = size / 2;
                        level.*get (LevelInputOffsetOf {}) = level.*get (LevelInputSizeOf {}) - size / 2;
                    }

                    level.*get (LevelPartitionIndexOf {}) = 0;
                    level.*get (LevelOutputIndexOf {}) = 0;
                }

                convolver.*get (InputOffsetOf {}) = 0;
                convolver.*get (OutputOffsetOf {}) = 0;
                convolver.*get (LateCountOf {}) = 0;
            }

            for (auto& h : history)
                h.fill (0.0f);

            filled = 0;
            return true;
        }

        void silenceTail (int frames) noexcept
        {
            if (cut == Cut::none)
            {
                cut = Cut::fadingOut;
                cutFadeFrames = juce::jmax (1, frames);
                cutDone = 0;
            }
        }

        /** Frames of the next span in the tail's cut, and its gain over them: a straight line
            from (done + 1) / fade down to 0 or from 1 / fade up to 1. */
        void applyCutGain (float* const* channels, int used, int offset, int n) const noexcept
        {
            const auto fade = (float) cutFadeFrames;

            for (int c = 0; c < used; ++c)
            {
                auto* out = channels[c] + offset;

                for (int i = 0; i < n; ++i)
                {
                    const auto step = (float) (cutDone + i + 1);
                    out[i] *= cut == Cut::fadingOut ? (fade - step) / fade : step / fade;
                }
            }
        }

        void process (float* const* channels, int numChannelsIn, int numFrames, bool sync) noexcept
        {
            const auto used = juce::jlimit (0, numChannels, numChannelsIn);
            const bool hasTail = conv != nullptr;

            if (hasTail && conv->realTimeGranted)
                followCallingThread();

            for (int done = 0; done < numFrames;)
            {
                if (cut == Cut::forgetting)
                {
                    if (! tryForget (sync))
                    {
                        // Workers still finishing their cycles: silence, and the input waits
                        // for the fresh start.
                        for (int c = 0; c < used; ++c)
                            std::fill (channels[c] + done, channels[c] + numFrames, 0.0f);

                        return;
                    }

                    cut = Cut::fadingIn;
                    cutDone = 0;
                }

                auto n = juce::jmin (numFrames - done, headFrames - filled);

                if (cut != Cut::none)
                    n = juce::jmin (n, cutFadeFrames - cutDone);

                processSpan (channels, used, done, n, sync);

                if (cut != Cut::none)
                {
                    applyCutGain (channels, used, done, n);
                    cutDone += n;

                    if (cutDone == cutFadeFrames)
                        cut = cut == Cut::fadingOut ? Cut::forgetting : Cut::none;
                }

                done += n;
            }
        }

        /** n frames from offset, within one quantum. */
        void processSpan (float* const* channels, int used, int offset, int n, bool sync) noexcept
        {
            const bool hasTail = conv != nullptr;

            // The input joins the history (the head's) and the quantum (the tail's).
            for (int c = 0; c < numChannels; ++c)
            {
                auto* recent = history[(size_t) c].data() + headFrames + filled;

                if (c < used)
                    std::copy (channels[c] + offset, channels[c] + offset + n, recent);
                else
                    std::fill (recent, recent + n, 0.0f);

                if (hasTail)
                    std::copy (recent, recent + n, conv->convolver.inpdata ((uint32_t) c) + filled);
            }

            // The output: the tail of the quantum before, plus the head over the last
            // headFrames frames of input.
            for (int c = 0; c < used; ++c)
            {
                auto* out = channels[c] + offset;

                if (hasTail)
                {
                    const auto* tail = conv->convolver.outdata ((uint32_t) c) + filled;
                    std::copy (tail, tail + n, out);
                }
                else
                {
                    std::fill (out, out + n, 0.0f);
                }

                addHead (out, history[(size_t) c].data() + headFrames + filled, head[(size_t) c].data(), n);
            }

            filled += n;

            if (filled == headFrames)
            {
                if (hasTail)
                {
                    conv->convolver.process (sync);

                    for (int k = 0; k < conv->numOnAudioThread; ++k)
                    {
                        auto& level = *conv->onAudioThread[(size_t) k];

                        while ((level.*get (TriggerOf {})).trywait() == 0)
                            runCycle (level);
                    }
                }

                for (auto& h : history)
                    std::copy (h.begin() + headFrames, h.end(), h.begin());

                filled = 0;
            }
        }

        const int length, tailLength;
        std::unique_ptr<Convolution> conv; // none: the head alone
        std::array<std::array<float, headFrames>, numChannels> head;

        // Per channel: the quantum before, then the one being filled.
        std::array<std::array<float, 2 * headFrames>, numChannels> history;
        int filled = 0;

        // The tail's cut (silenceTail): fading out, forgetting, fading in.
        enum class Cut { none, fadingOut, forgetting, fadingIn };
        Cut cut = Cut::none;
        int cutFadeFrames = 1, cutDone = 0;

        // The last thread to call process(), whose scheduling the workers follow.
        pthread_t caller {};
        bool callerKnown = false;
    };

    //==============================================================================
    LiveReverb::LiveReverb (const juce::AudioBuffer<float>& response)
    {
        try
        {
            impl = std::make_unique<Impl> (response);
        }
        catch (...)
        {
            // Out of memory for the few kilobytes of the head: a silent reverb.
            sayOnce (saidNoMemory, "Sonabrix: the reverb could not be set up (out of memory); it plays without its room.\n");
        }
    }

    LiveReverb::~LiveReverb() = default;

    void LiveReverb::process (float* const* channels, int numChannels, int numFrames, bool sync) noexcept
    {
        if (impl != nullptr)
        {
            impl->process (channels, numChannels, numFrames, sync);
            return;
        }

        for (int c = 0; c < juce::jmin (numChannels, sonabrix::numChannels); ++c)
            std::fill (channels[c], channels[c] + numFrames, 0.0f);
    }

    void LiveReverb::reset() noexcept
    {
        if (impl != nullptr)
            impl->reset();
    }

    void LiveReverb::silenceTail (int fadeFrames) noexcept
    {
        if (impl != nullptr)
            impl->silenceTail (fadeFrames);
    }

    int LiveReverb::getLength() const noexcept { return impl != nullptr ? impl->length : 0; }
    bool LiveReverb::workersRunInRealTime() const noexcept { return impl != nullptr && impl->workersRunInRealTime(); }
}
