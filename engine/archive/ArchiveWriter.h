#pragma once

#include <juce_core/juce_core.h>

namespace sonabrix
{
    /** Builds resource archives: an index of named entries followed by their data, the
        whole encrypted with the archive's Blowfish ECB (little-endian halves, padded with
        1 to 8 bytes whose last byte counts them), or stored plain with an empty key.

        Entries are written in the order they were added; a repeated name gives two
        records, of which readers take the later. */
    class ArchiveWriter
    {
    public:
        void addEntry (const juce::String& name, juce::MemoryBlock data);
        void addFile (const juce::String& name, const juce::File& file);

        int getNumEntries() const noexcept { return (int) entries.size(); }

        /** The plaintext: count, data base, index records, then the entries. Fails (with
            a message) when a file entry cannot be read. */
        bool buildPlaintext (juce::MemoryBlock& plaintext, juce::String& error) const;

        /** Writes the archive, replacing the target only once it is complete. */
        bool writeTo (const juce::File& archive, const juce::String& key, juce::String& error) const;

        /** Pads and encrypts a plaintext in place; an empty key leaves it as it is. */
        static void encrypt (juce::MemoryBlock& plaintext, const juce::String& key);

    private:
        struct Entry
        {
            juce::String name;
            juce::MemoryBlock data;
            juce::File file; // read when the archive is built, when set
        };

        std::vector<Entry> entries;
    };
}
