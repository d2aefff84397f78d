#pragma once

#include "engine/ClarinetAudioProcessor.h"

/** One wait for an instrument still being prepared, behind a modal progress window
    ("Loading the instrument": black, a progress bar, no buttons). Lives on the stack of
    loadInstrument for exactly one wait; only a start that has to wait shows it.

    The window takes the user's input while the load runs, all but the main window's
    close button: a close during a load ends the load at its next recording, and the
    app quits as at any other time. The loop here leaves at once when the app is asked
    to quit (its quit message has arrived) or the window is dismissed (a quit from the
    system dismisses every modal window first).

    Threads: construction, runModally() and destruction on the message thread; run()
    on the task's own thread. */
class ClarinetAudioProcessor::LoadInstrumentTask : private juce::Thread
{
public:
    LoadInstrumentTask (ClarinetAudioProcessor& processor, int instrumentIndex);

    /** Stops a load still running (at its next recording) and waits for its thread. */
    ~LoadInstrumentTask() override;

    /** Shows the window, loads, and keeps the message loop running until the load
        has ended; true when it ran to its end, false when it was stopped (a quit, the
        window dismissed) or could not start. */
    bool runModally();

    /** The load itself, on the task's thread; stops early when asked to. */
    void run() override;

    ClarinetAudioProcessor& processor;
    const int instrumentIndex;

private:
    class Window;

    // Written by the loading thread; the window's bar shows a copy that the message
    // thread takes while it waits.
    std::atomic<double> progress { 0.0 };
    double shownProgress = 0.0;
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE (LoadInstrumentTask)
};
