#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The folder "Resources" two levels above the running executable (for a bundle,
    Contents/Resources). The executable is located through its real file, so starting
    the app through PATH or a symbolic link finds the same folder. */
juce::File getResourcesFolder();

namespace sonabrix
{
    inline constexpr const char* resourcesFolderName = "Resources";
    inline constexpr const char* archiveFileName = "Quovintel";

    /** Entry name to absolute position of the entry in the plaintext. */
    using ArchiveIndex = juce::HashMap<juce::String, juce::int64>;

    /** The archive where the app looks for it. */
    juce::File defaultArchiveFile();

    /** The archive counts as present when it exists and is not a directory. */
    bool isArchivePresent (const juce::File& archive);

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
