// The resource archive: cipher, padding rule, on-demand stream, index and the packer.

#include "engine/archive/ArchiveCipher.h"
#include "engine/archive/ArchiveIndex.h"
#include "engine/archive/ArchiveInputStream.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using sonabrix::ArchiveCipher;
using sonabrix::ArchiveInputStream;

namespace
{
    // One byte per number, so values must lie in 0 to 255; the higher bytes of each int are
    // dropped.
    juce::MemoryBlock bytesOf (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;

        for (auto v : values)
            block.append (&v, 1); // little-endian: the low byte

        return block;
    }

    using fixtures::sameBlock;
    using fixtures::sameBytes;

    // Reads from the stream's current position to its end, so a fresh stream gives its whole
    // content.
    juce::MemoryBlock readAll (juce::InputStream& in)
    {
        juce::MemoryBlock block;
        in.readIntoMemoryBlock (block);
        return block;
    }

    // ASSERT_TRUE returns from the function it stands in, which is why this one must be void. On a
    // failure only this helper stops: the calling test is marked as failed but runs on.
    void writeFile (const juce::File& file, const juce::MemoryBlock& data)
    {
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    /** The bytes encrypted block by block with no padding added: the test picks the last
        plaintext byte itself. */
    juce::MemoryBlock encryptedRaw (juce::MemoryBlock plain, const juce::String& key)
    {
        // The second argument counts blocks of 8 bytes, so the cases encrypted this way are 8 or
        // 16 bytes long. The block is taken by value, which leaves the caller's plaintext intact
        // for the comparison afterwards.
        ArchiveCipher (key).encryptBlocks (plain.getData(), plain.getSize() / 8);
        return plain;
    }
}

// Checks JUCE's cipher by itself, on 32-bit words; how the archive turns bytes into those words is
// the next test's matter.
TEST (Blowfish, MatchesPublishedVectors)
{
    struct Vector { const char* key; juce::uint32 pl, pr, cl, cr; };

    // Eric Young's test vectors, words in the usual big-endian reading.
    const Vector vectors[] {
        { "0000000000000000", 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78 },
        { "FFFFFFFFFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A },
        { "3000000000000000", 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2 },
        { "0123456789ABCDEF", 0x11111111, 0x11111111, 0x61F9C380, 0x2281B096 },
        { "FEDCBA9876543210", 0x01234567, 0x89ABCDEF, 0x0ACEAB0F, 0xC6A0A28D },
    };

    for (auto& v : vectors)
    {
        juce::MemoryBlock key;
        key.loadFromHexString (v.key);
        juce::BlowFish blowfish (key.getData(), (int) key.getSize());

        // encrypt and decrypt work in place, so the vector's words are copied first.
        auto l = v.pl, r = v.pr;
        blowfish.encrypt (l, r);
        EXPECT_EQ (l, v.cl) << v.key;
        EXPECT_EQ (r, v.cr) << v.key;

        // Decrypts what encrypt has just left in the two words, so each vector is also a round
        // trip.
        blowfish.decrypt (l, r);
        EXPECT_EQ (l, v.pl);
        EXPECT_EQ (r, v.pr);
    }
}

// Pins the byte order within each half of a block. Taking the bytes the other way round would
// still decrypt its own output, so a round trip alone could not show the difference; the fixed
// ciphertext does.
TEST (Blowfish, ReadsBlocksAsLittleEndianHalves)
{
    // Computed with another Blowfish implementation, bytes swapped within each word.
    juce::MemoryBlock data ("SonabrixABCDEFGH", 16);
    // The 2 is the number of blocks: 16 bytes, encrypted in place with no padding added.
    ArchiveCipher ("0123456789abcdef").encryptBlocks (data.getData(), 2);

    juce::MemoryBlock expected;
    expected.loadFromHexString ("5d84607470dd32c9a8f3e53d6f37a6fe");
    EXPECT_EQ (data, expected);

    ArchiveCipher ("0123456789abcdef").decryptBlocks (data.getData(), 2);
    EXPECT_EQ (data, juce::MemoryBlock ("SonabrixABCDEFGH", 16));
}

// A last byte from 1 to 8 is the number of bytes to drop; 0 or anything above 8 drops nothing. So
// a block ending in 5 leaves 3 bytes, and one ending in 9 keeps all 8. Each case is read both as a
// whole and through the stream, which must agree.
TEST (ArchivePlaintext, PaddingRuleAndUndecryptedCases)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock plain;     // what is encrypted (blockwise, no padding added)
        bool encrypt;                // false: the file holds the plain bytes
        juce::String readKey;
        size_t expectedLength;       // of the plaintext a reader sees
    };

    const auto key = fixtures::testKey;
    const Case cases[] {
        { "last byte 0 keeps everything", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 0 }), true, key, 8 },
        { "last byte 1 drops one", bytesOf ({ 9, 9, 9, 9, 9, 9, 9, 1 }), true, key, 7 },
        { "last byte 8 drops a whole block", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8 }), true, key, 8 },
        { "last byte 8 may empty it", bytesOf ({ 8, 8, 8, 8, 8, 8, 8, 8 }), true, key, 0 },
        { "last byte 5, other pad bytes unexamined", bytesOf ({ 1, 2, 3, 4, 0, 0, 0, 5 }), true, key, 3 },
        { "last byte 9 keeps everything", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 9 }), true, key, 8 },
        { "last byte 200 keeps everything", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 200 }), true, key, 8 },
        { "length not a multiple of 8 is not decrypted", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 8, 3, 3, 3 }), false, key, 11 },
        { "an empty key reads plain bytes", bytesOf ({ 1, 2, 3, 4, 5, 6, 7, 2 }), false, "", 8 },
        { "an empty file", juce::MemoryBlock(), false, key, 0 },
    };

    fixtures::TempFolder temp;

    for (auto& c : cases)
    {
        // The expectations below are the same lines for every case, so a failure needs the case's
        // name to be traced.
        SCOPED_TRACE (c.what);
        const auto file = temp.file ("archive");
        writeFile (file, c.encrypt ? encryptedRaw (c.plain, c.readKey) : c.plain);

        const auto whole = sonabrix::readWholePlaintext (file, c.readKey);
        ArchiveInputStream stream (file, c.readKey);
        const auto streamed = readAll (stream);

        // The stream is compared with the whole read, and the whole read with the original bytes.
        // Only the first expectedLength of those count, as the rest is the padding that was
        // dropped.
        EXPECT_EQ (whole.getSize(), c.expectedLength);
        EXPECT_TRUE (sameBlock (streamed, whole));
        EXPECT_TRUE (sameBytes (whole.getData(), c.plain.getData(), c.expectedLength));
    }
}

// JUCE's memory stream over the decrypted bytes is the model: after the same seeks and reads, the
// archive stream must return the same results, positions and data.
TEST (ArchivePlaintext, StreamMatchesWholeDecryptionAnywhereAndClampsLikeMemoryStream)
{
    fixtures::TempFolder temp;
    const auto file = temp.file ("archive");

    // The fixed seed makes the data, positions and sizes the same on each run, so a failure can be
    // repeated.
    juce::Random random (42);
    // The size is one more than a multiple of 8, so the entry does not fill whole cipher blocks.
    juce::MemoryBlock plain (300'001);
    random.fillBitsRandomly (plain.getData(), plain.getSize());
    sonabrix::ArchiveWriter writer;
    writer.addEntry ("noise", plain);
    juce::String error;
    ASSERT_TRUE (writer.writeTo (file, fixtures::testKey, error)) << error;

    const auto whole = sonabrix::readWholePlaintext (file, fixtures::testKey);
    ArchiveInputStream stream (file, fixtures::testKey);
    // With false the stream refers to the block instead of copying it, so whole must outlive it.
    juce::MemoryInputStream reference (whole, false);
    ASSERT_EQ (stream.getTotalLength(), reference.getTotalLength());

    std::vector<char> a (200'000), b (200'000);

    for (int i = 0; i < 200; ++i)
    {
        // Positions run from -50 to 49 past the end, so seeks beyond either end occur among the
        // valid ones.
        const auto position = (juce::int64) random.nextInt ((int) whole.getSize() + 100) - 50;
        // Every tenth read may take up to 199,999 bytes, the others up to 299. Both stay below the
        // buffers' 200,000, and a size of 0 is possible.
        const auto size = random.nextInt (i % 10 == 0 ? 200'000 : 300);

        EXPECT_EQ (stream.setPosition (position), reference.setPosition (position));
        EXPECT_EQ (stream.getPosition(), reference.getPosition());
        const auto gotA = stream.read (a.data(), size);
        const auto gotB = reference.read (b.data(), size);
        // This has to stop the test on a mismatch, because the comparison after it takes its
        // length from gotA for both buffers.
        ASSERT_EQ (gotA, gotB) << "at " << position;
        EXPECT_EQ (0, std::memcmp (a.data(), b.data(), (size_t) gotA));
        EXPECT_EQ (stream.isExhausted(), reference.isExhausted());
    }

    // A seek outside the data succeeds and stops at the nearer end, here checked with fixed
    // numbers and without the model.
    EXPECT_TRUE (stream.setPosition ((juce::int64) whole.getSize() + 1000));
    EXPECT_EQ (stream.getPosition(), (juce::int64) whole.getSize());
    EXPECT_TRUE (stream.setPosition (-5));
    EXPECT_EQ (stream.getPosition(), 0);
}

namespace
{
    /** A hand-made plaintext index: N, B, then records. */
    struct IndexBuilder
    {
        // N is the number of records claimed and B the base added to each record's offset. Nothing
        // ties N to the records that follow, so a test can write a count that is wrong.
        IndexBuilder (juce::int64 count, juce::int64 base) { out.writeInt64 (count); out.writeInt64 (base); }

        IndexBuilder& record (const char* name, juce::int64 offset, juce::int64 size = 0)
        {
            // The extra byte is the terminating zero, which is what marks the end of a name in the
            // index.
            out.write (name, std::strlen (name) + 1);
            out.writeInt64 (offset);
            out.writeInt64 (size);
            return *this;
        }

        // Writes no terminating zero and no numbers, so the data can end in the middle of a
        // record.
        IndexBuilder& raw (const char* bytes) { out.write (bytes, std::strlen (bytes)); return *this; }

        // The result is a reference to the builder's own member, so the builder must live as long
        // as the index is used; the tests keep it in a named variable. Call it after the last
        // record has been written.
        sonabrix::ArchiveIndex& read()
        {
            juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
            sonabrix::readArchiveIndex (in, index);
            return index;
        }

        sonabrix::ArchiveIndex index;

        juce::MemoryOutputStream out;
    };
}

TEST (ArchiveIndex, ReadsRecordsAndSurvivesDamagedCounts)
{
    {
        IndexBuilder builder (2, 100);
        auto& index = builder.record ("a", 0).record ("b", 40).read();
        EXPECT_EQ (index.size(), 2);
        EXPECT_EQ (index["a"], 100);
        // The map holds positions with the base already added: 100 + 40.
        EXPECT_EQ (index["b"], 140);
        EXPECT_EQ (index["missing"], 0); // the map's default: position 0
    }

    // A count of zero or less yields no records, even though one follows it in the data.
    for (juce::int64 count : { (juce::int64) 0, (juce::int64) -1, std::numeric_limits<juce::int64>::min() })
        {
            IndexBuilder builder (count, 16);
            EXPECT_EQ (builder.record ("a", 0).read().size(), 0) << count;
        }

    {
        // A count far larger than the records present keeps every record that is there.
        IndexBuilder builder (1'000'000'000'000, 16);
        // Reading has to end with the data, not with the count. The second position is 16 + 2 =
        // 18.
        auto& index = builder.record ("a", 1).record ("b", 2).read();
        EXPECT_EQ (index.size(), 2);
        EXPECT_EQ (index["b"], 18);
    }
    {
        IndexBuilder builder (3, 0);
        auto& index = builder.record ("x", 1).record ("X", 2).record ("x", 3).read();
        EXPECT_EQ (index.size(), 2);
        EXPECT_EQ (index["x"], 3);  // the later record wins
        EXPECT_EQ (index["X"], 2);  // names are case-sensitive
    }
    {
        // Name bytes that are not UTF-8 (damage: the writer writes UTF-8) make a name of one
        // character per byte, which JUCE's strings can hold; the records around it stay.
        IndexBuilder builder (3, 0);
        // In UTF-8 the byte f0 opens a sequence of four, but the name's terminating zero follows
        // at once, so the name is not valid.
        auto& index = builder.record ("a", 1).record ("b\xf0", 2).record ("c", 3).read();
        EXPECT_EQ (index.size(), 3);
        EXPECT_EQ (index[juce::String ("b") + juce::String::charToString ((juce::juce_wchar) 0xf0)], 2);
        EXPECT_EQ (index["c"], 3);
    }
    {
        // A name running into the end of the data is no record.
        IndexBuilder builder (2, 0);
        auto& index = builder.record ("a", 5).raw ("unterminated").read();
        EXPECT_EQ (index.size(), 1);
    }
    {
        // Offsets from damaged data are only numbers: no overflow, no reading there.
        IndexBuilder builder (2, std::numeric_limits<juce::int64>::max());
        // Base and offset are both the largest 64-bit value, so a plain signed addition would
        // overflow. Only the number of records is checked; the positions that come of it are left
        // open.
        auto& index = builder.record ("far", std::numeric_limits<juce::int64>::max(), -7)
                         .record ("negative", -1'000'000, -1)
                         .read();
        EXPECT_EQ (index.size(), 2);
    }
}

TEST (ArchiveIndex, ProcessorReadsTheIndexOfAPackedArchive)
{
    fixtures::TempFolder temp;

    // The whole path, from writer to processor to index, runs once with the test key and once with
    // an empty one.
    for (auto key : { fixtures::testKey, juce::String() })
    {
        sonabrix::ArchiveWriter writer;
        writer.addEntry ("first", juce::MemoryBlock ("12345", 5));
        writer.addEntry ("second", juce::MemoryBlock ("abc", 3));
        // A second entry under a name already used: the index ends up with two names, not three,
        // and "first" leads to these later bytes.
        writer.addEntry ("first", juce::MemoryBlock ("zz", 2));
        const auto file = temp.file ("Quovintel");
        juce::String error;
        ASSERT_TRUE (writer.writeTo (file, key, error));

        fixtures::Reports reports;
        ClarinetAudioProcessor processor (fixtures::environment (file, key, reports));

        EXPECT_EQ (processor.resourceArchivePath, file.getFullPathName());
        EXPECT_TRUE (reports.warnings.isEmpty());
        EXPECT_NE (processor.store, nullptr);

        // The index as the store reads it: through the decrypting stream.
        sonabrix::ArchiveIndex index;
        sonabrix::ArchiveInputStream stream (file, key);
        sonabrix::readArchiveIndex (stream, index);
        ASSERT_EQ (index.size(), 2);

        // Positions in the index count from the start of the plaintext, so they can be added to
        // its first byte directly. The map holds no sizes; the lengths 3 and 2 come from the
        // entries written above.
        const auto plain = sonabrix::readWholePlaintext (file, key);
        const auto* bytes = static_cast<const char*> (plain.getData());
        EXPECT_EQ (juce::String (bytes + index["second"], 3), "abc");
        EXPECT_EQ (juce::String (bytes + index["first"], 2), "zz");
    }
}

TEST (ArchiveIndex, MissingArchiveOrFolderInItsPlaceIsReportedAndEndsTheProgram)
{
    fixtures::TempFolder temp;
    // A folder under the archive's name must count as a missing archive, just like a path where
    // nothing exists.
    temp.file ("Quovintel").createDirectory();

    for (auto archive : { temp.file ("Quovintel"), temp.file ("absent") })
    {
        fixtures::Reports reports;
        ClarinetAudioProcessor processor (fixtures::environment (archive, fixtures::testKey, reports));

        EXPECT_EQ (reports.warnings, juce::StringArray ("Warning: Cannot find resources file. Please reinstall the application"));
        // The request to end is only counted here, so the test goes on running; the next test lets
        // a real program end.
        EXPECT_EQ (reports.endRequests, 1);
        EXPECT_TRUE (processor.resourceArchivePath.isEmpty());

        // Every later load repeats the warning and changes nothing else.
        processor.loadInstrument (2);
        // One warning from the constructor and one from this load, while the request to end is not
        // made again.
        EXPECT_EQ (reports.warnings.size(), 2);
        EXPECT_EQ (reports.endRequests, 1);
        // The chosen instrument is recorded even though nothing could be loaded, and no
        // preparation is left pending.
        EXPECT_EQ (processor.currentInstrument.load(), 2);
        EXPECT_FALSE (processor.instrumentPreparing());
    }
}

TEST (ArchiveIndex, MissingArchiveEndsTheRealProgramWithStatusZero)
{
    fixtures::TempFolder temp;
    juce::ChildProcess child;
    // The probe is a program of its own, since the behaviour under test ends the process it
    // happens in.
    ASSERT_TRUE (child.start (juce::StringArray { SONABRIX_MISSING_ARCHIVE_PROBE, temp.file ("nothing-here").getFullPathName() }));

    // This returns once the child has closed its output, so the wait after it, of at most 20
    // seconds, only has to see the process end.
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (20000));
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_EQ (output, "Warning|Cannot find resources file. Please reinstall the application\n");
}

//==============================================================================
namespace
{
    struct PackResult { juce::String output; juce::uint32 exitCode; };

    PackResult runPacker (juce::StringArray args)
    {
        // The tool's path must come first, as the list is the complete command line; args is a
        // copy, so the caller's list is unchanged.
        args.insert (0, SONABRIX_PACK_TOOL);
        juce::ChildProcess child;

        // A tool that does not start is reported through the same result, so the caller's check of
        // the exit code shows the reason.
        if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { "could not start", 255 };

        // The output is read before the wait: a child that fills the pipe would otherwise block
        // until someone reads it. The exit code is asked for last, when the process has ended.
        auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (20000);
        return { output, child.getExitCode() };
    }
}

TEST (Packer, PacksListsAndExtractsWithTheReaderCode)
{
    fixtures::TempFolder temp;
    const auto keyFile = temp.file ("key");
    keyFile.replaceWithText (fixtures::testKey + "\n");
    temp.file ("a.bin").replaceWithText ("alpha");
    temp.file ("b.bin").replaceWithText ("bravo!");
    temp.file ("c.bin").replaceWithText ("charlie");
    const auto archive = temp.file ("out/Quovintel").getFullPathName();
    const auto key = keyFile.getFullPathName();

    // An argument of the form name=path sets the entry's name; a bare path is stored under its
    // file name, "b.bin". The name A is used twice on purpose, for the list and the extraction
    // below.
    auto packed = runPacker ({ "--key-file", key, "--out", archive, "A=" + temp.file ("a.bin").getFullPathName(),
                               temp.file ("b.bin").getFullPathName(), "A=" + temp.file ("c.bin").getFullPathName() });
    ASSERT_EQ (packed.exitCode, 0u) << packed.output;

    const auto listed = runPacker ({ "--key-file", key, "--list", archive });
    EXPECT_EQ (listed.exitCode, 0u);
    // N, B and three records: "A" 1+16, "b.bin" 5+1+16, "A" again.
    const auto base = 16 + (2 + 16) + (6 + 16) + (2 + 16);
    // The base is 16 + 18 + 22 + 18 = 74, and the data lie end to end: 5 bytes at 74, 6 at 79 and
    // 7 at 85. The list shows both entries called A, in the order they were packed.
    EXPECT_EQ (listed.output, juce::String ("A\t") + juce::String (base) + "\t5\n"
                              + "b.bin\t" + juce::String (base + 5) + "\t6\n"
                              + "A\t" + juce::String (base + 11) + "\t7\n");

    const auto out = temp.file ("extracted");
    EXPECT_EQ (runPacker ({ "--key-file", key, "--extract", "A", "--out", out.getFullPathName(), archive }).exitCode, 0u);
    // Of the two entries called A the later one is extracted, the same rule the index follows for
    // repeated names.
    EXPECT_EQ (out.loadFileAsString(), "charlie");

    // Without the right key nothing is found, with a clear message and a failure status.
    const auto wrongKey = runPacker ({ "--extract", "A", "--out", out.getFullPathName(), archive });
    EXPECT_NE (wrongKey.exitCode, 0u);
    EXPECT_TRUE (wrongKey.output.contains ("no entry")) << wrongKey.output;

    // Three more uses that must end with a failure status: listing an archive that does not exist,
    // packing an input that does not exist, and an unknown option.
    EXPECT_NE (runPacker ({ "--list", temp.file ("absent").getFullPathName() }).exitCode, 0u);
    EXPECT_NE (runPacker ({ "--out", archive, temp.file ("absent.bin").getFullPathName() }).exitCode, 0u);
    EXPECT_NE (runPacker ({ "--bogus" }).exitCode, 0u);

    // An empty key file stores the plaintext as it is.
    const auto emptyKey = temp.file ("empty-key");
    emptyKey.create();
    const auto plainArchive = temp.file ("plain");
    ASSERT_EQ (runPacker ({ "--key-file", emptyKey.getFullPathName(), "--out", plainArchive.getFullPathName(),
                            "x=" + temp.file ("a.bin").getFullPathName() }).exitCode, 0u);
    juce::MemoryBlock plain;
    ASSERT_TRUE (plainArchive.loadFileAsData (plain));
    // The single entry's data come last in the plaintext, so finding them in the file's last 5
    // bytes shows both that they are stored unchanged and that no padding follows.
    EXPECT_EQ (juce::String (static_cast<const char*> (plain.getData()) + plain.getSize() - 5, 5), "alpha");
}
