#pragma once

#include <mutex>

namespace sonabrix
{
    /** FFTW's planner (making and destroying plans) is not thread-safe, running plans is:
        every planner call in the program holds this lock. Message thread or a renderer's. */
    inline std::mutex& fftwPlannerLock()
    {
        static std::mutex lock;
        return lock;
    }
}
