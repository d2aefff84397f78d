/*
 * Draws a rounded panel over the editor that shows either a titled progress bar or a warning with
 * its details, and is otherwise hidden. The public calls each pass a full state to show, which
 * stores it and repaints only when something differs, so they can be repeated freely and the
 * latest one replaces whatever was there. paint works from that stored state alone.
 */
#include "ui/StatusPanel.h"

StatusPanel::StatusPanel()
{
    setName ("statusPanel");
    setInterceptsMouseClicks (false, false); // the selectors under it stay usable
    setVisible (false);
}

// Values outside 0 to 1 are limited first. 0.456 and 0.459 both become 0.46, so the second changes
// nothing.
void StatusPanel::showProgress (const juce::String& title, double newProgress)
{
    // Shown in whole percent: the editor's ticks should not repaint for less.
    show (Mode::progress, std::round (juce::jlimit (0.0, 1.0, newProgress) * 100.0) / 100.0, title);
}

void StatusPanel::showWarning (const juce::String& newText)
{
    show (Mode::warning, 0.0, newText);
}

void StatusPanel::clear()
{
    show (Mode::hidden, 0.0, {});
}

void StatusPanel::show (Mode newMode, double newProgress, const juce::String& newText)
{
    // Exact comparison of the progress works because equal percentages come from the same rounding
    // and so are identical numbers.
    if (newMode == mode && newProgress == progress && newText == text)
        return;

    mode = newMode;
    progress = newProgress;
    text = newText;
    setVisible (mode != Mode::hidden);
    repaint();
}

void StatusPanel::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.85f));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawRoundedRectangle (area.reduced (0.5f), 8.0f, 1.0f);

    auto content = getLocalBounds().reduced (16, 12);
    g.setColour (juce::Colours::white);

    if (mode == Mode::progress)
    {
        g.setFont (juce::Font (17.0f));
        g.drawText (text, content.removeFromTop (28), juce::Justification::centred);

        auto bar = content.withSizeKeepingCentre (content.getWidth(), 12).toFloat();
        g.setColour (juce::Colours::white.withAlpha (0.25f));
        g.fillRoundedRectangle (bar, 6.0f);
        g.setColour (juce::Colours::white);
        // The fill is never narrower than the bar's height of 12, so at 0 % it is a full circle
        // instead of a squashed corner.
        g.fillRoundedRectangle (bar.withWidth (juce::jmax (12.0f, bar.getWidth() * (float) progress)), 6.0f);
    }
    else if (mode == Mode::warning)
    {
        g.setColour (juce::Colour (0xffffc040));
        g.setFont (juce::Font (17.0f, juce::Font::bold));
        g.drawText ("Warning", content.removeFromTop (26), juce::Justification::centred);
        // The message, then its details (a path) each on one line, squeezed rather than
        // broken mid-word.
        const auto paragraphs = juce::StringArray::fromLines (text);
        // An empty text gives no lines at all; the limit keeps the count from becoming -1.
        const auto details = juce::jmax (0, paragraphs.size() - 1);
        // Two detail lines take 40 pixels from the bottom first, and the message is then centred
        // in what remains above them.
        auto detailArea = content.removeFromBottom (20 * details);

        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f));
        g.drawFittedText (paragraphs[0], content, juce::Justification::centred, 3, 0.8f);

        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.setFont (juce::Font (12.5f));

        for (int i = 1; i < paragraphs.size(); ++i)
            g.drawFittedText (paragraphs[i], detailArea.removeFromTop (20), juce::Justification::centred, 1, 0.6f);
    }
}
