#pragma once

#include <functional>

/** Runs the editor's instrument selections one after another, never one inside another.
    Where a load waits in a modal loop (the app), messages queued before it began (a
    posted click) can still arrive while it runs: such a selection is kept and runs
    once the load has returned, the latest one only, and not at all when it asks for
    the instrument that has just been loaded. Message thread only. */
class SelectionQueue
{
public:
    /** Runs select (index) now, or after the selection under way when there is one. */
    void select (int index, const std::function<void (int)>& select);

    /** Whether a selection is running. */
    bool isBusy() const noexcept { return busy; }

private:
    bool busy = false;
    int pending = -1;
};
