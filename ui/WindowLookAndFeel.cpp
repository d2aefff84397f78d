/*
 * Paints JUCE alert boxes, and the buttons inside them, in the window's own style while leaving
 * other buttons to LookAndFeel_V4. The constructor stores the box colours, and drawAlertBox looks
 * the outline up again through the alert, so a colour set on one box still wins. JUCE asks the
 * font getters for their fonts while laying out a box's text, before drawAlertBox paints the
 * finished layout. Both button overrides call inBox first to choose between the two looks.
 */
#include "ui/WindowLookAndFeel.h"

#include "ui/Style.h"

namespace
{
    // Searches every ancestor, so a button nested deeper in a box counts too; one without a parent
    // does not.
    bool inBox (const juce::Component& c) { return c.findParentComponentOfClass<juce::AlertWindow>() != nullptr; }
}

WindowLookAndFeel::WindowLookAndFeel()
{
    setColour (juce::AlertWindow::backgroundColourId, style::panel);
    setColour (juce::AlertWindow::textColourId, style::ink);
    setColour (juce::AlertWindow::outlineColourId, juce::Colours::white.withAlpha (0.08f));
}

juce::Font WindowLookAndFeel::getAlertWindowTitleFont() { return style::font (17.0f, true); }
juce::Font WindowLookAndFeel::getAlertWindowMessageFont() { return style::font (14.0f); }
juce::Font WindowLookAndFeel::getAlertWindowFont() { return style::font (14.0f); }

void WindowLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    // The settings panel's surface: a soft gradient, a faint edge, rounded corners.
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (style::panel.brighter (0.08f), bounds.getTopLeft(), style::panel, bounds.getBottomLeft(), false));
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The half-pixel inset keeps the one-pixel stroke inside the bounds; centred on the edge
    // itself, its outer half would be clipped.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 8.0f, 1.0f);

    auto textLeft = 24.0f;

    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The sign whole, in the accent, its mark cut out of it.
        const auto area = signArea();
        juce::Path sign;

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            sign.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            sign = sign.createPathWithRoundedCorners (4.0f);
        }
        else
        {
            // A circle as wide as the area is high: 36 across in the 40 by 36 area, so x runs from
            // 26 to 62.
            sign.addEllipse (area.withSizeKeepingCentre (area.getHeight(), area.getHeight()));
        }

        g.setColour (style::amber);
        g.fillPath (sign);

        const auto mark = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon ? "!"
                          : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon  ? "i" : "?";
        g.setColour (style::panel);
        g.setFont (style::font (22.0f, true));
        // Trimming a fifth of the height (7.2 of 36) lowers the mark's centre by 3.6 pixels,
        // towards the wider part of the triangle.
        g.drawText (mark, area.withTrimmedTop (area.getHeight() * 0.2f), juce::Justification::centred, false);

        // The layout keeps 80 pixels beside the text for the sign.
        textLeft = 80.0f;
    }

    g.setColour (style::amber);
    g.fillRoundedRectangle (textLeft, 20.0f, 24.0f, 2.0f, 1.0f);

    // The text starts at 30 and ends 48 above the bottom edge: the 32 of the button height plus 16
    // to spare.
    textLayout.draw (g, { textLeft, 30.0f, bounds.getWidth() - textLeft - 20.0f,
                          bounds.getHeight() - (float) getAlertWindowButtonHeight() - 46.0f });
}

void WindowLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool highlighted, bool down)
{
    if (! inBox (button))
    {
        LookAndFeel_V4::drawButtonBackground (g, button, background, highlighted, down);
        return;
    }

    // A box's buttons: a quiet well, its edge lit in the accent when pointed at or focused.
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colours::black.withAlpha (down ? 0.5f : 0.35f));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (highlighted || button.hasKeyboardFocus (false) ? style::amber : juce::Colours::white.withAlpha (0.16f));
    g.drawRoundedRectangle (area, 5.0f, 1.0f);
}

juce::Font WindowLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    return inBox (button) ? style::font (14.0f, true) : LookAndFeel_V4::getTextButtonFont (button, buttonHeight);
}
