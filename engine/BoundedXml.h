#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace sonabrix
{
    /** How deeply the elements of an XML text nest, counted without parsing; counting
        stops once it passes limit. JUCE's XML parser recurses once per level, so a text
        nested tens of thousands deep exhausts the stack: measure before parsing. */
    int xmlNestingDepth (const juce::String& text, int limit);

    /** Parses text when it is at most maxBytes long and nests at most maxDepth deep;
        null otherwise, and for anything that is not XML. */
    std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, int maxBytes, int maxDepth);

    /** The XML inside a state block ("VC2!", length, text), or null when the block
        cannot be one that this program wrote: no header, no text, a text longer than
        a state ever is or with more than a handful of elements. Such a block is never
        handed to the XML parser. */
    std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);
}
