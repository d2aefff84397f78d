/*
 * Builds the three kinds of event as plain values and passes them by copy through a fixed ring,
 * where push fills one slot and pop empties up to the number asked for.
 */
#include "engine/takes/TakeEvents.h"

#include <algorithm>

namespace sonabrix::takes
{
    Event Event::midi (juce::int64 frame, const std::uint8_t* data, int numBytes) noexcept
    {
        Event e;
        e.frame = frame;
        e.kind = Kind::midi;
        // A longer message is cut to its first three bytes: numBytes 5 gives size 3.
        e.size = (std::uint8_t) juce::jlimit (0, 3, numBytes);
        std::copy (data, data + e.size, e.bytes.begin());
        return e;
    }

    Event Event::parameterChange (juce::int64 frame, int index, float normalised) noexcept
    {
        Event e;
        e.frame = frame;
        e.kind = Kind::parameter;
        e.parameter = (std::int16_t) index;
        e.value = normalised;
        return e;
    }

    Event Event::mark (juce::int64 frame) noexcept
    {
        Event e;
        e.frame = frame;
        e.kind = Kind::mark;
        return e;
    }

    bool EventQueue::push (const Event& event) noexcept
    {
        // The slot is released to the reader when scope is destroyed, after the copy below. The
        // fifo keeps one slot free, so 32767 events fill it.
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
        {
            overflows.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        ring[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
        return true;
    }

    int EventQueue::pop (Event* destination, int maxEvents) noexcept
    {
        // Events that wrap round the ring come in two blocks: 4 from slot 32766 are 2 there and 2
        // from slot 0.
        const auto scope = fifo.read (maxEvents);
        int n = 0;

        for (int i = 0; i < scope.blockSize1; ++i)
            destination[n++] = ring[(size_t) (scope.startIndex1 + i)];

        for (int i = 0; i < scope.blockSize2; ++i)
            destination[n++] = ring[(size_t) (scope.startIndex2 + i)];

        return n;
    }
}
