#include "app/SettingsGuard.h"

#include "engine/BoundedXml.h"

namespace sonabrix
{
    namespace
    {
        // Settings hold the device setup, the state block and two window coordinates:
        // a few kilobytes, a few levels deep.
        constexpr size_t maxSettingsBytes = 16 * 1024 * 1024;
        constexpr int maxSettingsDepth = 64;

        /** Text beside elements in one element. JUCE's reader writes each value's XML out
            again on one line, and in an element that follows text it writes a missing
            line break (a null string: a crash). Nothing JUCE writes into settings mixes
            the two. */
        bool mixesTextAndElements (const juce::XmlElement& element)
        {
            bool hasText = false, hasElements = false;

            for (auto* child : element.getChildIterator())
            {
                if (child->isTextElement())
                {
                    hasText = hasText || child->getText().trim().isNotEmpty();
                }
                else
                {
                    hasElements = true;

                    if (mixesTextAndElements (*child))
                        return true;
                }
            }

            return hasText && hasElements;
        }
    }

    std::unique_ptr<juce::XmlElement> readSettingsDocument (const juce::File& file)
    {
        if (! file.existsAsFile() || (juce::uint64) file.getSize() > maxSettingsBytes)
            return {};

        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return {};

        auto xml = parseBoundedXml (bytes.getData(), bytes.getSize(), maxSettingsBytes, maxSettingsDepth);

        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES") || mixesTextAndElements (*xml))
            return {};

        return xml;
    }

    bool isReadableSettingsFile (const juce::File& file)
    {
        return readSettingsDocument (file) != nullptr;
    }

    std::unique_ptr<juce::XmlElement> settingsValueAsXml (const juce::String& value)
    {
        // Only what could be XML is measured (the state block's text, a number or a
        // path never starts so).
        if (! value.trimStart().startsWithChar ('<'))
            return {};

        const auto utf8 = value.toUTF8();
        auto xml = parseBoundedXml (utf8.getAddress(), utf8.sizeInBytes() - 1, maxSettingsBytes, maxSettingsDepth);

        if (xml == nullptr || mixesTextAndElements (*xml))
            return {};

        return xml;
    }

    juce::File setAsideUnreadableSettings (const juce::File& file)
    {
        if (! file.existsAsFile() || isReadableSettingsFile (file))
            return {};

        const auto kept = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);
        return file.moveFileTo (kept) ? kept : juce::File();
    }
}
