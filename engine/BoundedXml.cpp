#include "engine/BoundedXml.h"

namespace sonabrix
{
    namespace
    {
        // The program writes one element of a few dozen bytes; room to spare for a
        // state with more attributes, none for anything that could hurt the parser.
        constexpr int maxStateTextBytes = 64 * 1024;
        constexpr int maxStateElements = 64;

        constexpr juce::uint32 stateBlockMagic = 0x21324356; // "VC2!" as JUCE writes it

        /** Moves p past the next occurrence of terminator (or to the end). */
        void skipPast (juce::CharPointer_UTF8& p, const char* terminator)
        {
            const auto length = (int) std::strlen (terminator);

            while (! p.isEmpty())
            {
                if (p.compareUpTo (juce::CharPointer_ASCII (terminator), length) == 0)
                {
                    p += length;
                    return;
                }

                ++p;
            }
        }
    }

    int xmlNestingDepth (const juce::String& text, int limit)
    {
        auto p = text.getCharPointer();
        int depth = 0, deepest = 0;

        while (! p.isEmpty())
        {
            if (p.getAndAdvance() != '<')
                continue;

            if (p.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0)       { skipPast (p, "-->"); continue; }
            if (p.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0) { skipPast (p, "]]>"); continue; }
            if (*p == '?')                                                    { skipPast (p, "?>"); continue; }
            if (*p == '!')                                                    { skipPast (p, ">"); continue; }

            if (*p == '/')
            {
                depth = juce::jmax (0, depth - 1);
                skipPast (p, ">");
                continue;
            }

            // A start tag: find its end, minding quoted attribute values.
            juce::juce_wchar quote = 0, previous = 0;

            while (! p.isEmpty())
            {
                const auto c = p.getAndAdvance();

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            if (previous == '/')
                continue; // empty element: opens and closes

            deepest = juce::jmax (deepest, ++depth);

            if (deepest > limit)
                break;
        }

        return deepest;
    }

    std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, int maxBytes, int maxDepth)
    {
        if ((int) text.getNumBytesAsUTF8() > maxBytes || xmlNestingDepth (text, maxDepth) > maxDepth)
            return {};

        return juce::parseXML (text);
    }

    std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
            return {};

        const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (declaredLength <= 0)
            return {};

        const auto length = juce::jmin (sizeInBytes - 8, declaredLength);

        if (length > maxStateTextBytes)
            return {};

        const auto* text = static_cast<const char*> (data) + 8;

        // Every element opens with '<', so this bounds the nesting as well.
        if (std::count (text, text + length, '<') > maxStateElements)
            return {};

        // JUCE's strings take UTF-8 on trust: a stray lead byte walks its parser past the
        // end of the text. The program only ever writes UTF-8.
        if (! juce::CharPointer_UTF8::isValidString (text, length))
            return {};

        // JUCE's parser loops for good on a processing instruction followed by text inside
        // an element. The program writes one, the declaration at the very start.
        const char instruction[] { '<', '?' };

        if (std::search (text + 1, text + length, std::begin (instruction), std::end (instruction)) != text + length)
            return {};

        // JUCE's parser steps past the end of the text on some entity and character
        // references ("&#x41" at the end, for one). The program's values are numbers and
        // never need one.
        if (std::find (text, text + length, '&') != text + length)
            return {};

        return juce::parseXML (juce::String::fromUTF8 (text, length));
    }
}
