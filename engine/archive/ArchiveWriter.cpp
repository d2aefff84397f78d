/*
 * Lays out the archive in memory, pads and encrypts it, then puts it in place through a temporary
 * file. Entries are merely listed when added; file entries are read in buildPlaintext, which takes
 * the sizes first, writes the index from them and then appends the data in the same order. writeTo
 * runs the steps in turn and stops at the first that fails, with its message in error.
 */
#include "engine/archive/ArchiveWriter.h"

#include "engine/archive/ArchiveCipher.h"

namespace sonabrix
{
    void ArchiveWriter::addEntry (const juce::String& name, juce::MemoryBlock data)
    {
        entries.push_back ({ name, std::move (data), {} });
    }

    void ArchiveWriter::addFile (const juce::String& name, const juce::File& file)
    {
        entries.push_back ({ name, {}, file });
    }

    bool ArchiveWriter::buildPlaintext (juce::MemoryBlock& plaintext, juce::String& error) const
    {
        std::vector<juce::int64> sizes;

        for (auto& e : entries)
        {
            if (e.file == juce::File())
            {
                sizes.push_back ((juce::int64) e.data.getSize());
                continue;
            }

            if (! e.file.existsAsFile())
            {
                error = "cannot read " + e.file.getFullPathName();
                return false;
            }

            sizes.push_back (e.file.getSize());
        }

        juce::MemoryOutputStream index;
        juce::int64 offset = 0;

        // Offsets are running sums: entries of 10 and 5 bytes start at 0 and 10.
        for (size_t i = 0; i < entries.size(); ++i)
        {
            index.write (entries[i].name.toRawUTF8(), entries[i].name.getNumBytesAsUTF8());
            index.writeByte (0);
            index.writeInt64 (offset);
            index.writeInt64 (sizes[i]);
            offset += sizes[i];
        }

        // The count and the base take 16 bytes: a single entry named "a" has an 18-byte record, so
        // its data starts at 34.
        const auto base = (juce::int64) (16 + index.getDataSize());
        juce::MemoryOutputStream out (plaintext, false);
        out.preallocate ((size_t) (base + offset + 8));
        out.writeInt64 ((juce::int64) entries.size());
        out.writeInt64 (base);
        out << index.getMemoryBlock();

        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].file == juce::File())
            {
                out << entries[i].data;
                continue;
            }

            juce::MemoryBlock data;

            // The index already states this size, so a file whose length changed since would shift
            // the entries after it.
            if (! entries[i].file.loadFileAsData (data) || (juce::int64) data.getSize() != sizes[i])
            {
                error = "cannot read " + entries[i].file.getFullPathName();
                return false;
            }

            out << data;
        }

        // Sets the block to the bytes written, which is the size encrypt pads from.
        out.flush();
        return true;
    }

    void ArchiveWriter::encrypt (juce::MemoryBlock& plaintext, const juce::String& key)
    {
        if (key.isEmpty())
            return;

        const auto size = plaintext.getSize();
        // 37 bytes get 3 of padding, each of value 3; 40 bytes get a whole block of 8, so the last
        // byte is a padding count in either case.
        const auto padding = ArchiveCipher::blockSize - size % ArchiveCipher::blockSize;
        plaintext.setSize (size + padding);
        std::memset (static_cast<char*> (plaintext.getData()) + size, (int) padding, padding);

        ArchiveCipher (key).encryptBlocks (plaintext.getData(), plaintext.getSize() / ArchiveCipher::blockSize);
    }

    bool ArchiveWriter::writeTo (const juce::File& archive, const juce::String& key, juce::String& error) const
    {
        juce::MemoryBlock data;

        if (! buildPlaintext (data, error))
            return false;

        encrypt (data, key);

        if (! archive.getParentDirectory().createDirectory())
        {
            error = "cannot create the folder " + archive.getParentDirectory().getFullPathName();
            return false;
        }

        juce::TemporaryFile temp (archive);

        if (! temp.getFile().replaceWithData (data.getData(), data.getSize()) || ! temp.overwriteTargetFileWithTemporary())
        {
            error = "cannot write " + archive.getFullPathName();
            return false;
        }

        return true;
    }
}
