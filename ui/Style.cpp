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
        if (auto face = typeface (semibold))
            return juce::Font (face).withHeight (height);

        return juce::Font (height, semibold ? juce::Font::bold : juce::Font::plain);
    }

    juce::Font capitals (float height)
    {
        return font (height, true).withExtraKerningFactor (0.18f);
    }
}
