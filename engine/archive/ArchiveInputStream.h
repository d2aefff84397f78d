#pragma once

#include "engine/archive/ArchiveCipher.h"

#include <optional>

namespace sonabrix
{
    /** The archive's plaintext, read straight from the file and decrypted block by
        block as it is read: the whole plaintext is never held in memory.

        Reads give byte for byte what decrypting the whole file would give, the
        padding rule included (a length that is not a multiple of 8, or an empty key,
        means the file's bytes are the plaintext). Like juce::MemoryInputStream, a
        position outside the data is clamped and reported as a success. A file that
        cannot be opened reads as empty.

        Thread-safety: one stream per thread. */
    class ArchiveInputStream final : public juce::InputStream
    {
    public:
        ArchiveInputStream (const juce::File& archive, const juce::String& key);

        bool openedOk() const noexcept { return file != nullptr; }

        juce::int64 getTotalLength() override { return plaintextLength; }
        bool isExhausted() override { return position >= plaintextLength; }
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override;

    private:
        static constexpr int chunkSize = 64 * 1024; // a multiple of the cipher's block size

        bool loadChunk (juce::int64 chunkStart);

        std::unique_ptr<juce::FileInputStream> file;
        std::optional<ArchiveCipher> cipher;
        juce::int64 fileLength = 0;
        juce::int64 plaintextLength = 0;
        juce::int64 position = 0;

        juce::HeapBlock<juce::uint8> chunk;
        juce::int64 chunkStart = -1;
        int chunkLength = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArchiveInputStream)
    };
}
