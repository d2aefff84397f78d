// The device's reverb: a direct head and zita-convolver's partitioned tail, see the header.
//
// zita-convolver does not say when its workers have started or ended: its levels keep a
// state word and a thread handle for that, which the library reads itself. Here they are
// read through member pointers (an explicit instantiation may name private members), so
// that no block is processed before every worker waits for its first quantum (a level
// without its worker would be worked out on the calling thread a partition early), and
// no level is freed before its worker has made its last store.

#include "engine/LiveReverb.h"

#include "engine/FftwPlanner.h"

#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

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
        struct StateOf { using type = volatile uint32_t Convlevel::*; friend type get (StateOf); };
        struct ThreadOf { using type = pthread_t Convlevel::*; friend type get (ThreadOf); };
        struct DoneOf { using type = ZCsema Convlevel::*; friend type get (DoneOf); };

        template struct Expose<LevelsOf, &Convproc::_convlev>;
        template struct Expose<NumLevelsOf, &Convproc::_nlevels>;
        template struct Expose<StateOf, &Convlevel::_stat>;
        template struct Expose<ThreadOf, &Convlevel::_pthr>;
        template struct Expose<DoneOf, &Convlevel::_done>;

        // A level's states (Convlevel::ST_IDLE, ST_TERM, ST_PROC in the library).
        constexpr uint32_t levelIdle = 0, levelProcessing = 2;

        constexpr int numChannels = 2;

        // The workers' priority under SCHED_FIFO: the library puts each level below it by
        // the level's rank, so the longest partitions yield to the shorter ones, and all of
        // them to an audio thread at JACK's usual priority (10 and up).
        constexpr int workerPriority = 8;

        using Clock = std::chrono::steady_clock;
        constexpr auto workerTimeout = std::chrono::seconds (5);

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
    }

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
            {
                cleanUp();
                throw std::runtime_error ("the reverb's convolution could not be set up");
            }

            try
            {
                startWorkers();
            }
            catch (...)
            {
                stopWorkers();
                cleanUp();
                throw;
            }
        }

        ~Impl()
        {
            stopWorkers();
            cleanUp();
        }

        void cleanUp()
        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            convolver.cleanup();
        }

        //==============================================================================
        Convlevel* level (uint32_t k) const noexcept { return (convolver.*get (LevelsOf {}))[k]; }
        uint32_t numLevels() const noexcept { return convolver.*get (NumLevelsOf {}); }

        // The levels after the first have workers (the first is the quantum itself).
        template <typename Predicate>
        bool everyWorker (Predicate predicate) const noexcept
        {
            for (uint32_t k = 1; k < numLevels(); ++k)
                if (! predicate (*level (k)))
                    return false;

            return true;
        }

        static uint32_t stateOf (Convlevel& l) noexcept { return __atomic_load_n (&(l.*get (StateOf {})), __ATOMIC_ACQUIRE); }
        static pthread_t threadOf (Convlevel& l) noexcept { return __atomic_load_n (&(l.*get (ThreadOf {})), __ATOMIC_ACQUIRE); }

        template <typename Predicate>
        bool waitUntil (Predicate predicate) const
        {
            const auto deadline = Clock::now() + workerTimeout;

            while (! predicate())
            {
                if (Clock::now() > deadline)
                    return false;

                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }

            return true;
        }

        void startWorkers()
        {
            if (tailLength == 0)
                return;

            // Real-time priority where the process may have it. The library does not say
            // when a worker could not be created: its level is then left without a thread.
            convolver.start_process (workerPriority, SCHED_FIFO);
            realTime = everyWorker ([] (Convlevel& l) { return threadOf (l) != 0; });

            if (! realTime)
            {
                // The workers that did start are told to stop once they are running.
                waitUntilRunning ([] (Convlevel& l) { return threadOf (l) == 0 || stateOf (l) == levelProcessing; });
                stopWorkers();
                convolver.start_process (0, SCHED_OTHER);
            }

            waitUntilRunning ([] (Convlevel& l) { return stateOf (l) == levelProcessing; });
        }

        // Each worker marks its level busy, then waits for its first quantum.
        template <typename Running>
        void waitUntilRunning (Running running)
        {
            if (! waitUntil ([&] { return everyWorker (running); }))
                throw std::runtime_error ("the reverb's worker threads did not start");
        }

        void stopWorkers()
        {
            if (tailLength == 0)
                return;

            if (convolver.state() == Convproc::ST_PROC)
                convolver.stop_process();

            // A worker's last store is its handle, cleared after its state: from then on it
            // touches nothing of the library's.
            waitUntil ([this] { return everyWorker ([] (Convlevel& l) { return stateOf (l) == levelIdle && threadOf (l) == 0; }); });

            // Each worker signals every cycle it finishes; the signals nobody waited for (a
            // device's last quanta) are taken here, so that all it did happens before what
            // follows here (freeing its buffers), for the sanitizers as for the machine.
            everyWorker ([] (Convlevel& l)
            {
                while ((l.*get (DoneOf {})).trywait() == 0) {}
                return true;
            });

            convolver.check_stop();
        }

        void reset()
        {
            stopWorkers();
            startWorkers(); // the library clears its buffers as it starts

            for (auto& h : history)
                h.fill (0.0f);

            filled = 0;
        }

        //==============================================================================
        void process (float* const* channels, int numChannelsIn, int numFrames, bool sync) noexcept
        {
            const auto used = juce::jlimit (0, numChannels, numChannelsIn);
            const bool hasTail = tailLength > 0;

            for (int done = 0; done < numFrames;)
            {
                const auto n = juce::jmin (numFrames - done, headFrames - filled);

                // The input joins the history (the head's) and the quantum (the tail's).
                for (int c = 0; c < numChannels; ++c)
                {
                    auto* recent = history[(size_t) c].data() + headFrames + filled;

                    if (c < used)
                        std::copy (channels[c] + done, channels[c] + done + n, recent);
                    else
                        std::fill (recent, recent + n, 0.0f);

                    if (hasTail)
                        std::copy (recent, recent + n, convolver.inpdata ((uint32_t) c) + filled);
                }

                // The output: the tail of the quantum before, plus the head over the last
                // headFrames frames of input.
                for (int c = 0; c < used; ++c)
                {
                    auto* out = channels[c] + done;

                    if (hasTail)
                    {
                        const auto* tail = convolver.outdata ((uint32_t) c) + filled;
                        std::copy (tail, tail + n, out);
                    }
                    else
                    {
                        std::fill (out, out + n, 0.0f);
                    }

                    addHead (out, history[(size_t) c].data() + headFrames + filled, head[(size_t) c].data(), n);
                }

                filled += n;
                done += n;

                if (filled == headFrames)
                {
                    if (hasTail)
                        convolver.process (sync);

                    for (auto& h : history)
                        std::copy (h.begin() + headFrames, h.end(), h.begin());

                    filled = 0;
                }
            }
        }

        const int length, tailLength;
        Convproc convolver;
        std::array<std::array<float, headFrames>, numChannels> head;

        // Per channel: the quantum before, then the one being filled.
        std::array<std::array<float, 2 * headFrames>, numChannels> history;
        int filled = 0;
        bool realTime = false;
    };

    //==============================================================================
    LiveReverb::LiveReverb (const juce::AudioBuffer<float>& response) : impl (std::make_unique<Impl> (response)) {}
    LiveReverb::~LiveReverb() = default;

    void LiveReverb::process (float* const* channels, int numChannels, int numFrames, bool sync) noexcept
    {
        impl->process (channels, numChannels, numFrames, sync);
    }

    void LiveReverb::reset() { impl->reset(); }
    int LiveReverb::getLength() const noexcept { return impl->length; }
    bool LiveReverb::workersRunInRealTime() const noexcept { return impl->realTime; }
}
