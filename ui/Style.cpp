/*
 * Makes JUCE fonts from the embedded typeface data and paints the frame that panels over the
 * artwork share. Both font functions end in the same lookup of two cached typefaces, and the
 * panel's title goes through them too, so its lettering changes with theirs.
 */
#include "ui/Style.h"

#include <BinaryData.h>

namespace style
{
    namespace
    {
        juce::Typeface::Ptr typeface (bool semibold)
        {
            // Made once each; JUCE keeps the typefaces alive for the program's life.
            static const auto regular = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_otf,
                                                                                 (size_t) BinaryData::InterRegular_otfSize);
            static const auto bold = juce::Typeface::createSystemTypefaceFor (BinaryData::InterSemiBold_otf,
                                                                              (size_t) BinaryData::InterSemiBold_otfSize);
            return semibold ? bold : regular;
        }
    }

    juce::Font font (float height, bool semibold)
    {
        // Without a typeface from the embedded data, text still draws at the same height in JUCE's
        // default face, with bold standing in for semibold.
        if (auto face = typeface (semibold))
            return juce::Font (face).withHeight (height);

        return juce::Font (height, semibold ? juce::Font::bold : juce::Font::plain);
    }

    juce::Font capitals (float height)
    {
        // The factor is a share of the height: at 11 px about 2 px are added per letter. The text
        // itself isn't changed, so callers pass it in capitals.
        return font (height, true).withExtraKerningFactor (0.18f);
    }

    void paintPanel (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Rectangle<int> panelArea, const juce::String& title)
    {
        g.setColour (backdrop.withAlpha (0.62f));
        g.fillRect (bounds);

        const auto area = panelArea.toFloat();
        juce::DropShadow (juce::Colours::black.withAlpha (0.6f), 24, {}).drawForRectangle (g, panelArea);
        g.setGradientFill (juce::ColourGradient (panel.brighter (0.08f), area.getTopLeft(), panel, area.getBottomLeft(), false));
        g.fillRoundedRectangle (area, 10.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        // Half a pixel in, so the 1 px stroke lies wholly inside the panel's edge.
        g.drawRoundedRectangle (area.reduced (0.5f), 10.0f, 1.0f);

        // The title as the artwork writes its labels, with the accent line beneath.
        g.setColour (label);
        g.setFont (capitals (13.0f));
        g.drawText (title, area.withTrimmedTop (22.0f).withHeight (20.0f).withTrimmedLeft (30.0f), juce::Justification::centredLeft, false);
        g.setColour (amber);
        g.fillRoundedRectangle (area.getX() + 30.0f, area.getY() + 48.0f, 28.0f, 2.0f, 1.0f);
    }
}
