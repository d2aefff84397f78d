/*
 * Supplies the archive key as a string, taken either from the constant generated for the build or
 * from a file's bytes read as UTF-8.
 */
#include "tools/common/KeyFile.h"

#include <ArchiveKey.h>

namespace sonabrix::tools
{
    juce::String buildKey()
    {
        return juce::String::fromUTF8 (generated::archiveKey);
    }

    bool readKeyFile (const juce::File& file, juce::String& key, juce::String& error)
    {
        juce::MemoryBlock data;

        if (! file.existsAsFile() || ! file.loadFileAsData (data))
        {
            error = "cannot read the key file " + file.getFullPathName();
            return false;
        }

        auto size = data.getSize();
        const auto* bytes = static_cast<const char*> (data.getData());

        // Strips every line end at the tail, so "abc\r\n" gives "abc"; spaces stay part of the
        // key.
        while (size > 0 && (bytes[size - 1] == '\n' || bytes[size - 1] == '\r'))
            --size;

        key = juce::String::fromUTF8 (bytes, (int) size);
        return true;
    }
}
