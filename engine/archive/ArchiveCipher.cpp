/*
 * Runs Blowfish over a buffer in place, block by block. Both directions share forEachBlock, which
 * turns each block's bytes into two words, hands them to the cipher by reference and writes them
 * back, so encrypting and decrypting differ only in the lambda passed in.
 */
#include "engine/archive/ArchiveCipher.h"

namespace sonabrix
{
    namespace
    {
        void storeLittleEndian (juce::uint32 value, juce::uint8* bytes) noexcept
        {
            // Shifting gives the same byte order on every host: 0x11223344 is stored as 44 33 22
            // 11.
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<juce::uint8> (value >> (8 * i));
        }

        template <typename Operation>
        void forEachBlock (void* data, size_t numBlocks, Operation&& operation) noexcept
        {
            auto* bytes = static_cast<juce::uint8*> (data);

            // The buffer must hold numBlocks * 8 bytes; zero blocks leave it untouched.
            for (size_t i = 0; i < numBlocks; ++i, bytes += ArchiveCipher::blockSize)
            {
                auto left  = juce::ByteOrder::littleEndianInt (bytes);
                auto right = juce::ByteOrder::littleEndianInt (bytes + 4);
                operation (left, right);
                storeLittleEndian (left, bytes);
                storeLittleEndian (right, bytes + 4);
            }
        }

        juce::BlowFish makeBlowfish (const juce::String& key)
        {
            // BlowFish needs at least one key byte; an empty key is never used to cipher.
            static const char unusedKey = 0;
            // The length counts bytes, not characters, so a key with a two-byte letter is used
            // whole.
            const auto numBytes = static_cast<int> (key.getNumBytesAsUTF8());
            return numBytes > 0 ? juce::BlowFish (key.toRawUTF8(), numBytes)
                                : juce::BlowFish (&unusedKey, 1);
        }
    }

    ArchiveCipher::ArchiveCipher (const juce::String& key)
        : blowfish (makeBlowfish (key))
    {
    }

    void ArchiveCipher::decryptBlocks (void* data, size_t numBlocks) const noexcept
    {
        forEachBlock (data, numBlocks, [this] (juce::uint32& l, juce::uint32& r) { blowfish.decrypt (l, r); });
    }

    void ArchiveCipher::encryptBlocks (void* data, size_t numBlocks) const noexcept
    {
        forEachBlock (data, numBlocks, [this] (juce::uint32& l, juce::uint32& r) { blowfish.encrypt (l, r); });
    }
}
