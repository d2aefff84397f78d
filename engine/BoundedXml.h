#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace sonabrix
{
    /** How deeply the elements of an XML text nest, counted without parsing; counting
        stops once it passes limit. JUCE's XML parser recurses once per level, so a text
        nested tens of thousands deep exhausts the stack: measure before parsing. */
    int xmlNestingDepth (const juce::String& text, int limit);

    /** Whether JUCE's XML parser can be handed these bytes without harm. It cannot be on
        all of them: it takes UTF-8 on trust (a stray lead byte walks it past the end), loops
        for good on a processing instruction followed by text inside an element, steps past
        the end on a hexadecimal character reference left open at the end, recurses without
        bound on an entity defined in terms of itself, and reads files that a DOCTYPE names.
        The text is followed as the parser follows it (the declaration at the start,
        character data, tags and their quoted values, comments, CDATA), and refused: a NUL
        byte or invalid UTF-8, "<?" anywhere but at the start, a DOCTYPE or any other "<!"
        declaration, '<' inside a tag or a quoted value, a comment, CDATA section, tag or
        declaration left open, and any '&' that does not begin one of the five predefined
        entities or a complete character reference. Nothing that JUCE itself writes is
        refused. */
    bool isSafeXmlText (const char* text, size_t length);

    /** Parses UTF-8 bytes (after an optional byte-order mark) when they are at most maxBytes
        long, nest at most maxDepth deep and are safe to parse; null otherwise, and for
        anything that is not XML. */
    std::unique_ptr<juce::XmlElement> parseBoundedXml (const void* data, size_t size, size_t maxBytes, int maxDepth);

    /** The XML inside saved state data ("VC2!", length, text), or null when the data
        cannot be what this program wrote: no header, no text, a text longer than a
        state ever is or with more than a handful of elements. Such data is never
        handed to the XML parser. */
    std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);
}
