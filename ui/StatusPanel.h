#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A plug-in's notices over the artwork, where the app would show a box: the progress
    of a load, or a warning. Hidden when there is nothing to say. Message thread. */
class StatusPanel : public juce::Component
{
public:
    StatusPanel();

    /** The title with a bar at progress (0 to 1). */
    void showProgress (const juce::String& title, double progress);

    /** A warning that stays until cleared: its first line the message, each further
        line a detail (a path) in smaller type. */
    void showWarning (const juce::String& text);

    void clear();

    void paint (juce::Graphics& g) override;

    enum class Mode { hidden, progress, warning };
    Mode mode = Mode::hidden;
    double progress = 0.0;
    juce::String text;

private:
    void show (Mode newMode, double newProgress, const juce::String& newText);
};
