#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

namespace sonabrix
{
    /** Blowfish in ECB mode as the resource archive uses it: every 8-byte block on its
        own, read as two little-endian 32-bit words (bytes 0-3 the left half, 4-7 the
        right). The key is the UTF-8 bytes of a string; an empty key means "no cipher".

        Thread-safety: a const cipher may be used from several threads at once. */
    class ArchiveCipher
    {
    public:
        static constexpr size_t blockSize = 8;

        explicit ArchiveCipher (const juce::String& key);

        void decryptBlocks (void* data, size_t numBlocks) const noexcept;
        void encryptBlocks (void* data, size_t numBlocks) const noexcept;

    private:
        juce::BlowFish blowfish;
    };

    /** How many pad bytes the archive's rule removes, given the last decrypted byte and
        the plaintext's length before removal: 1 to 8 when valid, otherwise none. */
    constexpr size_t paddingToRemove (juce::uint8 lastByte, juce::int64 length) noexcept
    {
        return (lastByte >= 1 && lastByte <= 8 && lastByte <= length) ? lastByte : 0;
    }
}
