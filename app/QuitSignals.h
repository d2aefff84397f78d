#pragma once

#include <functional>

namespace sonabrix
{
    /** A quit from the system (SIGTERM at logout or shutdown, SIGHUP when the terminal
        goes, SIGINT from Ctrl+C) reaches the application as a quit request on the
        message thread, so the state is saved as at any other quit; also while a load's
        window waits, since the message loop runs there too.

        The handler only writes a byte into a pipe, which the message loop watches.
        Construct and destroy on the message thread, at most one at a time. */
    class QuitSignals
    {
    public:
        explicit QuitSignals (std::function<void()> onQuitRequest);
        ~QuitSignals();

    private:
        std::function<void()> onQuitRequest;
        int pipeEnds[2] { -1, -1 };
    };
}
