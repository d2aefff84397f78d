/*
 * Walks an archive's index as a stream: a record count and a base offset, then for each record a
 * zero-terminated name, an offset and a size. readArchiveRecords hands each record to a callback
 * as soon as it is read, and readArchiveIndex uses it to map names to absolute offsets.
 * readWholePlaintext stands apart: it loads a whole file and decrypts it in memory.
 */
#include "engine/archive/ArchiveIndex.h"

#include <juce_cryptography/juce_cryptography.h>

#include <vector>

namespace sonabrix
{
    namespace
    {
        bool readExactly (juce::InputStream& in, void* dest, int numBytes)
        {
            // A short read counts as failure, so callers never use a partly filled buffer.
            return in.read (dest, numBytes) == numBytes;
        }

        bool readInt64 (juce::InputStream& in, juce::int64& value)
        {
            char bytes[8];

            if (! readExactly (in, bytes, 8))
                return false;

            value = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (bytes));
            return true;
        }

        /** Bytes up to the next zero; false when the data ends first. */
        bool readName (juce::InputStream& in, juce::String& name)
        {
            juce::MemoryOutputStream bytes (64);

            for (;;)
            {
                char c;

                if (! readExactly (in, &c, 1))
                    return false;

                if (c == 0)
                    break;

                bytes.writeByte (c);
            }

            const auto* data = static_cast<const char*> (bytes.getData());
            const auto size = static_cast<int> (bytes.getDataSize());

            if (juce::CharPointer_UTF8::isValidString (data, size))
            {
                name = juce::String::fromUTF8 (data, size);
                return true;
            }

            // JUCE's strings take UTF-8 on trust, and damaged bytes would walk them past
            // their end: one character per byte keeps the record and shows its name.
            std::vector<juce::juce_wchar> characters ((size_t) size + 1, 0);

            // Going through uint8 keeps bytes from 0x80 up positive: 0xE9 becomes character 233.
            // The extra zero element ends the string.
            for (size_t i = 0; i < (size_t) size; ++i)
                characters[i] = static_cast<juce::uint8> (data[i]);

            name = juce::String (juce::CharPointer_UTF32 (characters.data()));
            return true;
        }

        // Offsets come from outside data: add them without signed overflow.
        juce::int64 wrappingAdd (juce::int64 a, juce::int64 b) noexcept
        {
            return static_cast<juce::int64> (static_cast<juce::uint64> (a) + static_cast<juce::uint64> (b));
        }
    }

    void readArchiveRecords (juce::InputStream& in, const std::function<void (const ArchiveRecord&)>& onRecord)
    {
        juce::int64 count = 0, base = 0;

        if (! readInt64 (in, count) || ! readInt64 (in, base))
            return;

        // A zero or negative count reads no records, and a count larger than the data ends at the
        // first failed read.
        for (juce::int64 i = 0; i < count; ++i)
        {
            ArchiveRecord record;
            juce::int64 offset = 0;

            if (! readName (in, record.name) || ! readInt64 (in, offset))
                return;

            // Stored offsets are relative to the base: 20 with a base of 100 gives 120.
            record.absoluteOffset = wrappingAdd (offset, base);
            // A record cut off before its size is still delivered, with hasSize false, since its
            // name and offset are complete; the walk stops only after the callback.
            record.hasSize = readInt64 (in, record.size);
            onRecord (record);

            if (! record.hasSize)
                return;
        }
    }

    void readArchiveIndex (juce::InputStream& in, ArchiveIndex& index)
    {
        // The size is not kept: entries carry their own length.
        readArchiveRecords (in, [&index] (const ArchiveRecord& record)
        {
            // When a name repeats, the later record's offset replaces the earlier one.
            index.getReference (record.name) = record.absoluteOffset;
        });
    }

    juce::MemoryBlock readWholePlaintext (const juce::File& archive, const juce::String& key)
    {
        juce::MemoryBlock block;
        archive.loadFileAsData (block);

        if (key.isNotEmpty())
        {
            juce::BlowFish blowfish (key.toRawUTF8(), static_cast<int> (key.getNumBytesAsUTF8()));
            // This overload also strips the padding, so the block can end up shorter than the
            // file.
            blowfish.decrypt (block);
        }

        return block;
    }
}
