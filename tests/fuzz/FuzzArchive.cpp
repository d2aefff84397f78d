// The resource archive reader on arbitrary files, with the build's key and without one.
//
// Whatever the index claims, reading stays inside the file: the stream's plaintext is
// never longer than the file, positions are clamped into it, an entry read through the
// stream gives exactly the bytes that decrypting the whole file gives at that place,
// and the index map holds the last record of each name.

#include "engine/archive/ArchiveInputStream.h"
#include "engine/archive/ArchiveIndex.h"
#include "tests/fuzz/FuzzTarget.h"

#include <ArchiveKey.h>

#include <map>
#include <set>
#include <vector>

namespace
{
    juce::File archiveFile;

    void removeArchiveFile() { archiveFile.deleteFile(); }

    void readWithKey (const juce::String& key, juce::int64 fileSize)
    {
        const auto whole = sonabrix::readWholePlaintext (archiveFile, key);
        const auto wholeSize = (juce::int64) whole.getSize();
        const auto* wholeBytes = static_cast<const char*> (whole.getData());

        sonabrix::ArchiveInputStream stream (archiveFile, key);
        fuzz::require (stream.openedOk(), "the file did not open");
        fuzz::require (stream.getTotalLength() == wholeSize, "stream and whole-file plaintext differ in length");
        fuzz::require (wholeSize <= fileSize && wholeSize >= fileSize - 8, "plaintext length outside the file's padding range");

        std::vector<sonabrix::ArchiveRecord> records;
        sonabrix::readArchiveRecords (stream, [&records] (const sonabrix::ArchiveRecord& r) { records.push_back (r); });

        // The processor's index, read from the plaintext in memory: later records of a name win.
        sonabrix::ArchiveIndex index;
        {
            juce::MemoryInputStream plaintext (whole, false);
            sonabrix::readArchiveIndex (plaintext, index);
        }

        std::map<juce::String, juce::int64> lastOffsets;

        for (const auto& r : records)
            lastOffsets[r.name] = r.absoluteOffset;

        fuzz::require (index.size() == (int) lastOffsets.size(), "the index and the records name different entries");

        for (const auto& [name, offset] : lastOffsets)
            fuzz::require (index.contains (name) && index[name] == offset, "the index lost the last record of a name");

        char buffer[4096];

        // Damaged offsets mostly clamp to the same few places: each read is checked once,
        // or a file of many records would be read whole once per record.
        std::set<std::pair<juce::int64, juce::int64>> readsChecked;

        for (const auto& r : records)
        {
            fuzz::require (stream.setPosition (r.absoluteOffset), "setPosition failed");
            const auto start = stream.getPosition();
            fuzz::require (start >= 0 && start <= wholeSize, "entry position outside the plaintext");
            fuzz::require (start == juce::jlimit ((juce::int64) 0, wholeSize, r.absoluteOffset), "entry position not clamped");

            // The entry read whole: as much as its size asks for, at most what the file holds.
            const auto wanted = r.hasSize ? juce::jmax ((juce::int64) 0, r.size) : wholeSize;

            if (! readsChecked.insert ({ start, juce::jmin (wanted, wholeSize - start) }).second)
                continue;

            juce::int64 got = 0;

            while (got < wanted)
            {
                const auto n = (int) juce::jmin ((juce::int64) sizeof (buffer), wanted - got);
                const auto read = stream.read (buffer, n);
                fuzz::require (read >= 0 && read <= n, "read returned more than asked");
                fuzz::require (start + got + read <= wholeSize, "read past the end of the plaintext");
                fuzz::require (std::memcmp (buffer, wholeBytes + start + got, (size_t) read) == 0,
                               "entry bytes differ from the whole-file plaintext");
                got += read;

                if (read < n)
                    break;
            }

            fuzz::require (got == juce::jmin (wanted, wholeSize - start), "entry read short of the data it has");
            fuzz::require (stream.getPosition() == start + got, "position did not follow the read");
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // One scratch file for the whole run, rewritten for every input.
    archiveFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("sonabrix-fuzz-archive", "");
    std::atexit (removeArchiveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    fuzz::writeScratchFile (archiveFile.getFullPathName().toRawUTF8(), data, size);

    static const auto buildKey = juce::String::fromUTF8 (sonabrix::generated::archiveKey);
    readWithKey (buildKey, (juce::int64) size);
    readWithKey ({}, (juce::int64) size);
    return 0;
}
