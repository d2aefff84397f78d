#pragma once

// The archive's index: a count N and a data base B, then N records of a zero-terminated
// name, an offset from B and a size, all integers 8-byte little-endian; the entries' data
// follows. Read from a plaintext stream (ArchiveInputStream, or a block in memory).

#include <juce_core/juce_core.h>

#include <functional>

namespace sonabrix
{
    /** Entry name to absolute position of the entry in the plaintext. */
    using ArchiveIndex = juce::HashMap<juce::String, juce::int64>;

    /** One index record as stored: offset is relative to the data base. */
    struct ArchiveRecord
    {
        juce::String name;
        juce::int64 absoluteOffset = 0; // data base + offset
        juce::int64 size = 0;
        bool hasSize = false;           // false when the data ended inside the size field
    };

    /** Calls back for every record present, in index order, stopping at the end of the
        data (a count larger than the records present, a name without its terminating
        zero). Offsets are added to the data base without overflow. A name whose bytes
        are not UTF-8 (damage: the writer writes UTF-8) is read one character per byte. */
    void readArchiveRecords (juce::InputStream& plaintext, const std::function<void (const ArchiveRecord&)>& onRecord);

    /** Reads the index at the start of a plaintext stream into the map: N, B, then N
        records of zero-terminated name, offset and size. Later records of the same
        name win. Reading stops at the end of the data, so a damaged count or a name
        without its terminating zero never reads past the plaintext. */
    void readArchiveIndex (juce::InputStream& plaintext, ArchiveIndex& index);

    /** The whole plaintext in memory: the file read whole and, with a key, decrypted in
        place by JUCE's Blowfish (padding removed only when valid, a length that is not
        a multiple of 8 left undecrypted). A file that cannot be read gives an empty
        block. The reference way to read an archive; loading streams instead. */
    juce::MemoryBlock readWholePlaintext (const juce::File& archive, const juce::String& key);
}
