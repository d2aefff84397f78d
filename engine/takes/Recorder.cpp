/*
 * Cuts a stream of timed events into takes and can rebuild the starting settings of a take that is
 * still held. Events arrive through the queue, emptied by drain(), or through add(); both lead to
 * take(), which appends to the history, follows held notes and parameters, and opens or ends
 * takes. The base values plus the history give the settings at a later frame, so forgetOlderThan()
 * folds what it drops into the base, and dataFor() replays from there. begin() sets the base and
 * clears the takes, so it comes before the events.
 */
#include "engine/takes/Recorder.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sonabrix::takes
{
    namespace
    {
        /** A controller-like event whose latest value sets the sound from then on: its
            key (status kind and channel, controller number), or none. */
        std::optional<std::pair<int, int>> controllerKey (const Event& e)
        {
            if (e.kind != Event::Kind::midi || e.size < 2)
                return std::nullopt;

            const auto kind = e.bytes[0] & 0xf0;

            if (kind == 0xb0 && e.size == 3)
                return std::pair<int, int> { e.bytes[0], e.bytes[1] };

            // One value per channel, so the second half of the key is 0. The first half is the
            // whole status byte, which keeps channels apart: controller 7 on the second channel
            // has the key (0xb1, 7).
            if (kind == 0xe0 || kind == 0xd0 || kind == 0xc0)
                return std::pair<int, int> { e.bytes[0], 0 };

            return std::nullopt;
        }
    }

    Recorder::Recorder() : Recorder (Options()) {}

    Recorder::Recorder (Options o) : options (o) {}

    void Recorder::begin (const juce::MemoryBlock& state, std::vector<float> parameters, juce::int64 frame, double rate,
                          juce::Time wallClock)
    {
        baseState = state;
        baseParameters = parameters;
        // Moved only after the copy above. The base stays at the old end of the history, while the
        // current values follow the newest event.
        currentParameters = std::move (parameters);
        baseFrame = frame;
        baseTime = wallClock;
        sampleRate = rate > 0.0 ? rate : 44100.0;
        baseControllers.clear();
        history.clear();
        takes.clear();
        held.clear();
        lastSound = -1;
        // nextId is not reset here, so ids go on from the previous recording.
        eventsTaken = 0;
    }

    juce::Time Recorder::timeOf (juce::int64 frame) const noexcept
    {
        return baseTime + juce::RelativeTime::seconds ((double) (frame - baseFrame) / sampleRate);
    }

    int Recorder::instrumentAt (const std::vector<float>& parameters) const
    {
        if (! juce::isPositiveAndBelow (instrumentParameter, (int) parameters.size()) || numInstruments < 2)
            return 0;

        // The parameter runs from 0 to 1 across the rows: with five instruments, 0.5 * 4 gives row
        // 2. The limit keeps an out-of-range value on a real row.
        return juce::jlimit (0, numInstruments - 1, (int) std::lround (parameters[(size_t) instrumentParameter] * (float) (numInstruments - 1)));
    }

    bool Recorder::drain (juce::int64 now)
    {
        const auto before = takes.size();
        const auto wasFinished = ! takes.empty() && takes.back().finished;
        const auto lastFrameBefore = takes.empty() ? (juce::int64) -1 : takes.back().lastFrame;

        for (;;)
        {
            const auto n = queue.pop (scratch.data(), (int) scratch.size());

            for (int i = 0; i < n; ++i)
                take (scratch[(size_t) i]);

            // A batch that does not fill scratch means the queue has run dry; a full one may have
            // left more behind.
            if (n < (int) scratch.size())
                break;
        }

        // A take ends once nothing has sounded for longer than the gap (one the player
        // marked, at the mark).
        const auto gap = (juce::int64) (options.gapSeconds * sampleRate);

        // A held note is not silence, however long it lasts. With a gap of 2 s at 48000 Hz and the
        // last note event at frame 100000, the take ends once now passes 196000.
        if (! takes.empty() && ! takes.back().finished && ! takes.back().marked && held.empty() && lastSound >= 0 && now - lastSound > gap)
            takes.back().finished = true;

        forgetOlderThan (now - (juce::int64) (options.keepSeconds * sampleRate));

        return takes.size() != before || (! takes.empty() && (takes.back().finished != wasFinished || takes.back().lastFrame != lastFrameBefore));
    }

    void Recorder::add (const Event& event)
    {
        take (event);
    }

    void Recorder::finishAll()
    {
        if (! takes.empty())
            takes.back().finished = true;

        // A note whose note-off never comes would otherwise keep the next take from ending by
        // silence.
        held.clear();
    }

    void Recorder::take (const Event& event)
    {
        // Stored before any take is opened, so the event that starts a take is there for dataFor()
        // to find.
        history.push_back (event);
        ++eventsTaken;

        if (event.kind == Event::Kind::mark)
        {
            if (isMarking())
            {
                // The end: the take reaches to here.
                takes.back().lastFrame = std::max (takes.back().lastFrame, event.frame);
                takes.back().finished = true;
            }
            else
            {
                // A start: whatever was going on ends, and a take begins here, note or not.
                if (! takes.empty())
                    takes.back().finished = true;

                startTake (event.frame, true);
            }

            return;
        }

        if (event.kind == Event::Kind::parameter)
        {
            if (juce::isPositiveAndBelow ((int) event.parameter, (int) currentParameters.size()))
                currentParameters[(size_t) event.parameter] = event.value;
        }
        else if (event.size >= 1)
        {
            const auto channel = event.bytes[0] & 0x0f;
            const auto kind = event.bytes[0] & 0xf0;
            const auto gap = (juce::int64) (options.gapSeconds * sampleRate);

            if (event.isNoteOn())
            {
                // Before any note has sounded, the silence counts as just longer than the gap.
                const auto quietSince = lastSound < 0 ? gap + 1 : event.frame - lastSound;

                // The silence is tested here too, since a late drain() can bring both sides of a
                // pause in one batch. This must precede counting the new note, or held would never
                // be empty.
                if (takes.empty() || takes.back().finished || (held.empty() && quietSince > gap && ! isMarking()))
                {
                    if (! takes.empty())
                        takes.back().finished = true;

                    startTake (event.frame, false);
                }

                // Counted per channel and note, so a note struck twice needs two note-offs before
                // it stops being held.
                ++held[{ channel, event.bytes[1] }];
                auto& current = takes.back();
                ++current.notes;
                current.picture.emplace_back ((float) ((double) (event.frame - current.firstFrame) / sampleRate), (int) event.bytes[1]);
                lastSound = event.frame;
            }
            else if (event.isNoteOff())
            {
                const auto it = held.find ({ channel, event.bytes[1] });

                if (it != held.end() && --it->second <= 0)
                    held.erase (it);

                lastSound = event.frame;
            }
            else if (kind == 0xb0 && event.size == 3 && (event.bytes[1] == 120 || event.bytes[1] == 123))
            {
                // Controllers 120 (all sound off) and 123 (all notes off) stand in for the missing
                // note-offs, and the silence is measured from here.
                held.clear();
                lastSound = event.frame;
            }
        }

        // The take going on reaches to its last note-off, and takes every event while a
        // note sounds; what comes in the silence after belongs to the next one's start.
        if (! takes.empty() && ! takes.back().finished && (! held.empty() || event.isNoteOff() || event.isNoteOn() || isMarking()))
            takes.back().lastFrame = std::max (takes.back().lastFrame, event.frame);
    }

    void Recorder::startTake (juce::int64 frame, bool marked)
    {
        Take t;
        t.id = nextId++;
        t.firstFrame = t.lastFrame = frame;
        t.started = timeOf (frame);
        t.instrument = instrumentAt (currentParameters);
        t.marked = marked;
        takes.push_back (t);
    }

    void Recorder::forgetOlderThan (juce::int64 frame)
    {
        // Only events before every take still held may go, folded into the start.
        while (! history.empty() && history.front().frame < frame)
        {
            if (! takes.empty() && takes.front().firstFrame <= history.front().frame)
            {
                // Only an unfinished take that still reaches into the kept span holds the history
                // back; otherwise the take goes whole once its first event is too old.
                if (takes.front().lastFrame >= frame && ! takes.front().finished)
                    break; // a take an hour long keeps its start

                takes.erase (takes.begin());
                // The same event is then tested against the next take, before it may be folded.
                continue;
            }

            const auto& e = history.front();

            if (e.kind == Event::Kind::parameter)
            {
                if (juce::isPositiveAndBelow ((int) e.parameter, (int) baseParameters.size()))
                    baseParameters[(size_t) e.parameter] = e.value;
            }
            else if (const auto key = controllerKey (e))
            {
                // Events go oldest first, so the latest value of each controller wins.
                baseControllers[*key] = e;
            }

            history.pop_front();
        }
    }

    const Take* Recorder::find (int id) const noexcept
    {
        for (const auto& t : takes)
            if (t.id == id)
                return &t;

        return nullptr;
    }

    void Recorder::remove (int id)
    {
        // The history stays, because later takes need its events to work out their own starting
        // values.
        takes.erase (std::remove_if (takes.begin(), takes.end(), [id] (const Take& t) { return t.id == id; }), takes.end());
    }

    TakeData Recorder::dataFor (int id) const
    {
        TakeData data;
        data.sampleRate = sampleRate;
        data.baseState = baseState;

        const auto* t = find (id);

        // An unknown id gives only the sample rate and the base state, with no events.
        if (t == nullptr)
            return data;

        data.take = *t;
        data.startParameters = baseParameters;
        data.lengthFrames = t->lastFrame - t->firstFrame;

        auto controllers = baseControllers;

        for (const auto& e : history)
        {
            if (e.frame < t->firstFrame)
            {
                if (e.kind == Event::Kind::parameter)
                {
                    if (juce::isPositiveAndBelow ((int) e.parameter, (int) data.startParameters.size()))
                        data.startParameters[(size_t) e.parameter] = e.value;
                }
                else if (const auto key = controllerKey (e))
                {
                    // A program change is the instrument, already in the parameters.
                    if ((e.bytes[0] & 0xf0) != 0xc0)
                        controllers[*key] = e;
                }

                continue;
            }

            // Relies on the history being in frame order. Both ends are included: for a take from
            // 1000 to 5000, an event at 1500 is rebased to 500 and one at 5000 to 4000.
            if (e.frame > t->lastFrame)
                break;

            auto rebased = e;
            rebased.frame -= t->firstFrame;
            data.events.push_back (rebased);
        }

        // What the controllers, the wheel and the pressure were set to before the first
        // note plays from its start.
        std::vector<Event> before;

        for (auto [key, e] : controllers)
        {
            e.frame = 0;
            before.push_back (e);
        }

        // Placed in front, so that at frame 0 the controllers are set before the first note.
        data.events.insert (data.events.begin(), before.begin(), before.end());
        return data;
    }
}
