#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the controls the editor draws itself, taken from its artwork: the same
    typeface (Inter, embedded so every machine draws the same letters) and colours.
    Message thread. */
namespace style
{
    inline const juce::Colour ink { 0xffefe9df };       // names, values
    inline const juce::Colour dim { 0xff7c8698 };       // help lines, quiet labels
    inline const juce::Colour label { 0xff8e98aa };     // labels in capitals
    inline const juce::Colour amber { 0xfff3a73f };     // the accent
    inline const juce::Colour panel { 0xff0e121a };     // panels over the artwork
    inline const juce::Colour backdrop { 0xff090c12 };  // the artwork's darkest

    /** Inter at a height in pixels, regular or semibold. */
    juce::Font font (float height, bool semibold = false);

    /** Capitals spread apart, as the artwork's labels are. */
    juce::Font capitals (float height);

    /** A panel over the artwork (the settings, the takes): the artwork dimmed around it,
        the panel with its shadow, edge and title, the accent line beneath the title. */
    void paintPanel (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Rectangle<int> panelArea, const juce::String& title);
}
