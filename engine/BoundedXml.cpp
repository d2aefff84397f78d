#include "engine/BoundedXml.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sonabrix
{
    namespace
    {
        // The program writes one element of a few dozen bytes; room to spare for a
        // state with more attributes, none for anything that could hurt the parser.
        constexpr int maxStateTextBytes = 256 * 1024; // room for a Scala scale and its mapping, escaped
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

    bool isSafeXmlText (const char* text, size_t length)
    {
        if (length > (size_t) std::numeric_limits<int>::max() || std::memchr (text, 0, length) != nullptr
            || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
            return false;

        const auto* const end = text + length;

        const auto startsWith = [end] (const char* p, const char* prefix, bool ignoreCase)
        {
            for (; *prefix != 0; ++p, ++prefix)
                if (p == end || (ignoreCase ? juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) *p) != (juce::juce_wchar) *prefix
                                            : *p != *prefix))
                    return false;

            return true;
        };

        // Where terminator ends after p, or null when it never comes.
        const auto pastNext = [end] (const char* p, const char* terminator) -> const char*
        {
            const auto n = std::strlen (terminator);
            const auto* found = std::search (p, end, terminator, terminator + n);
            return found == end ? nullptr : found + n;
        };

        // A reference after '&': a name JUCE knows, or '#' and 1-12 digits, or "#x" and
        // 1-8 hex digits, closed by ';'. Returns where it ends, or null.
        const auto referenceEnd = [&] (const char* p) -> const char*
        {
            for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
                if (startsWith (p, name, true))
                    return p + std::strlen (name);

            if (p == end || *p != '#')
                return nullptr;

            ++p;
            const auto hex = p != end && (*p == 'x' || *p == 'X');
            p += hex ? 1 : 0;
            const auto* digits = p;

            while (p != end && p - digits < (hex ? 8 : 12)
                   && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) >= 0
                           : (*p >= '0' && *p <= '9')))
                ++p;

            return (p != digits && p != end && *p == ';') ? p + 1 : nullptr;
        };

        // The parser reads a declaration at the very start up to its "?>", whatever lies
        // between; nothing in it may look like markup.
        const auto* p = text;

        if (startsWith (p, "<?", false))
        {
            const auto* declarationEnd = pastNext (p + 2, "?>");

            if (declarationEnd == nullptr || std::find (p + 2, declarationEnd, '<') != declarationEnd
                || std::find (p + 2, declarationEnd, '&') != declarationEnd)
                return false;

            p = declarationEnd;
        }

        // Then the text is followed as the parser follows it: character data, tags (with
        // their quoted values), comments and CDATA sections, each of which must close.
        bool inTag = false;
        char quote = 0;

        while (p != end)
        {
            const auto c = *p;

            if (c == '&')
            {
                p = referenceEnd (p + 1);

                if (p == nullptr)
                    return false;

                continue;
            }

            if (inTag)
            {
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                    else if (c == '<')
                        return false; // JUCE writes '<' in a value as "&lt;"
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    inTag = false;
                }
                else if (c == '<')
                {
                    return false;
                }

                ++p;
                continue;
            }

            if (c != '<')
            {
                ++p;
                continue;
            }

            if (startsWith (p, "<!--", false))
                p = pastNext (p + 4, "-->");
            else if (startsWith (p, "<![CDATA[", false))
                p = pastNext (p + 9, "]]>");
            else if (startsWith (p, "<?", false) || startsWith (p, "<!", false))
                return false; // an instruction after the start, a DOCTYPE or another declaration
            else
            {
                inTag = true;
                ++p;
            }

            if (p == nullptr)
                return false; // a comment or CDATA section left open
        }

        return ! inTag;
    }

    std::unique_ptr<juce::XmlElement> parseBoundedXml (const void* data, size_t size, size_t maxBytes, int maxDepth)
    {
        if (data == nullptr || size > maxBytes)
            return {};

        const auto* text = static_cast<const char*> (data);

        if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
        {
            text += 3;
            size -= 3;
        }

        if (! isSafeXmlText (text, size))
            return {};

        const auto string = juce::String::fromUTF8 (text, (int) size);

        if (xmlNestingDepth (string, maxDepth) > maxDepth)
            return {};

        return juce::parseXML (string);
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

        if (! isSafeXmlText (text, (size_t) length))
            return {};

        // The program's values are names and numbers and never need a reference: a block
        // with one is not ours.
        if (std::find (text, text + length, '&') != text + length)
            return {};

        return juce::parseXML (juce::String::fromUTF8 (text, length));
    }
}
