#pragma once

#include <fftw3.h>

#include <mutex>

namespace sonabrix
{
    /** FFTW's planner (making and destroying plans) is not thread-safe, running plans is;
        and the planner is the whole process's, shared with whatever else in a host uses
        FFTW (another plug-in, JUCE's FFT when built on FFTW) under locks of its own. So the
        first use of this lock makes FFTW take a lock of FFTW's own around every planner
        call, whoever makes it (fftwf_make_planner_thread_safe, libfftw3f_threads); this
        lock then only keeps the program's own planner calls in one line, as before.
        Message thread or a renderer's. */
    inline std::mutex& fftwPlannerLock()
    {
        struct PlannerLock
        {
            PlannerLock() { fftwf_make_planner_thread_safe(); }
            std::mutex mutex;
        };

        static PlannerLock planner;
        return planner.mutex;
    }
}
