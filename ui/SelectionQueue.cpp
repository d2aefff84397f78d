#include "ui/SelectionQueue.h"

void SelectionQueue::select (int index, const std::function<void (int)>& run)
{
    if (busy)
    {
        pending = index;
        return;
    }

    busy = true;

    for (int next = index; next >= 0;)
    {
        pending = -1;
        run (next);

        // A selection that arrived meanwhile, unless it repeats the one just made.
        const auto made = next;
        next = pending != made ? pending : -1;
    }

    pending = -1;
    busy = false;
}
