#include "app/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sonabrix
{
    namespace
    {
        constexpr int quitSignals[] { SIGTERM, SIGHUP, SIGINT };

        // The pipe's writing end, for the handler; -1 when nobody listens.
        volatile std::sig_atomic_t signalPipe = -1;

        extern "C" void onQuitSignal (int)
        {
            const auto saved = errno;
            const char byte = 1;

            if (signalPipe >= 0)
                [[maybe_unused]] const auto written = ::write (signalPipe, &byte, 1);

            errno = saved;
        }
    }

    QuitSignals::QuitSignals (std::function<void()> callback)
        : onQuitRequest (std::move (callback))
    {
        if (::pipe (pipeEnds) != 0)
            return;

        for (auto end : pipeEnds)
        {
            ::fcntl (end, F_SETFL, ::fcntl (end, F_GETFL) | O_NONBLOCK);
            ::fcntl (end, F_SETFD, FD_CLOEXEC);
        }

        juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int fd)
        {
            char bytes[16];

            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }

            if (onQuitRequest != nullptr)
                onQuitRequest();
        });

        signalPipe = pipeEnds[1];

        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        for (auto s : quitSignals)
            ::sigaction (s, &action, nullptr);
    }

    QuitSignals::~QuitSignals()
    {
        if (pipeEnds[0] < 0)
            return;

        for (auto s : quitSignals)
            ::signal (s, SIG_DFL);

        signalPipe = -1;
        juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
    }
}
