/*
 * Gives an archive's plaintext through a one-chunk window over the file. The constructor settles
 * the plaintext's length by decrypting the last block, and leaves the cipher unset when the bytes
 * are already plain. After that, read works out which chunk holds the position, loadChunk fetches
 * and decrypts it unless it is the one held, and setPosition merely moves a number, so a seek
 * costs nothing until the next read.
 */
#include "engine/archive/ArchiveInputStream.h"

namespace sonabrix
{
    ArchiveInputStream::ArchiveInputStream (const juce::File& archive, const juce::String& key)
    {
        auto stream = std::make_unique<juce::FileInputStream> (archive);

        if (stream->failedToOpen())
            return;

        file = std::move (stream);
        fileLength = plaintextLength = juce::jmax ((juce::int64) 0, file->getTotalLength());
        chunk.malloc (chunkSize);

        // ECB: every block decrypts on its own, so only the last block is needed to
        // know how much padding the plaintext ends with.
        const bool encrypted = key.isNotEmpty() && fileLength > 0 && fileLength % (juce::int64) ArchiveCipher::blockSize == 0;

        if (! encrypted)
            return;

        cipher.emplace (key);

        // The last block alone, not its whole chunk: the loader opens a stream per entry.
        constexpr auto blockSize = (int) ArchiveCipher::blockSize;
        juce::uint8 last[blockSize];

        // When this read fails, the length stays that of the file, padding included.
        if (file->setPosition (fileLength - blockSize) && file->read (last, blockSize) == blockSize)
        {
            cipher->decryptBlocks (last, 1);
            plaintextLength = fileLength - (juce::int64) paddingToRemove (last[blockSize - 1], fileLength);
        }
    }

    bool ArchiveInputStream::setPosition (juce::int64 newPosition)
    {
        position = juce::jlimit ((juce::int64) 0, plaintextLength, newPosition);
        return true;
    }

    bool ArchiveInputStream::loadChunk (juce::int64 start)
    {
        if (start == chunkStart)
            return true;

        // Forgotten before the read overwrites the buffer: after a failure the old start must not
        // vouch for bytes that are gone.
        chunkStart = -1;
        chunkLength = 0;

        if (file == nullptr || ! file->setPosition (start))
            return false;

        const auto wanted = (int) juce::jmin ((juce::int64) chunkSize, fileLength - start);
        const auto got = file->read (chunk.get(), wanted);

        if (got != wanted)
            return false;

        if (cipher.has_value())
            cipher->decryptBlocks (chunk.get(), (size_t) got / ArchiveCipher::blockSize);

        chunkStart = start;
        chunkLength = got;
        return true;
    }

    int ArchiveInputStream::read (void* destBuffer, int maxBytesToRead)
    {
        auto* dest = static_cast<char*> (destBuffer);
        int total = 0;

        while (total < maxBytesToRead && position < plaintextLength)
        {
            // Chunks start at multiples of 65536: position 70000 gives start 65536 and offset
            // 4464.
            const auto start = position / chunkSize * chunkSize;

            if (! loadChunk (start))
                break;

            const auto offsetInChunk = (int) (position - start);
            // The last chunk can end with padding, so the plaintext's end bounds the copy as well
            // as the chunk's.
            const auto available = (int) juce::jmin ((juce::int64) (chunkLength - offsetInChunk),
                                                     plaintextLength - position);
            const auto n = juce::jmin (available, maxBytesToRead - total);

            if (n <= 0)
                break;

            std::memcpy (dest + total, chunk.get() + offsetInChunk, (size_t) n);
            total += n;
            position += n;
        }

        return total;
    }
}
