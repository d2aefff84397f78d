#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace sonabrix
{
    /** Whether the standalone host can read the file as its settings: XML of a sane
        size and nesting, safe for JUCE's parser, whose root element is PROPERTIES and
        which mixes no text with elements (JUCE's reader crashes on some such files). */
    bool isReadableSettingsFile (const juce::File& file);

    /** The file's document when it is readable as above (read within the same bounds);
        null otherwise, and for a missing file. */
    std::unique_ptr<juce::XmlElement> readSettingsDocument (const juce::File& file);

    /** A value's text as the element the host's format stores it as, when it is XML
        that the host's reader takes back safely (the same bounds as a whole file); null
        for plain text and anything else, which is stored as an attribute. */
    std::unique_ptr<juce::XmlElement> settingsValueAsXml (const juce::String& value);

    /** Run before the host reads its settings. A settings file that exists but cannot
        be read (damaged, truncated, or nested so deep that reading it would crash) is
        renamed beside itself ("<name>.damaged", numbered when taken), so nothing is
        lost and the program starts from its defaults. Returns where the file went, or
        a default File when it was fine, absent, or could not be moved. */
    juce::File setAsideUnreadableSettings (const juce::File& file);
}
