// sonabrix-pack: writes, lists and extracts resource archives with the same code the
// player reads them with.
//
//   sonabrix-pack [--key-file FILE] --out ARCHIVE [NAME=FILE | FILE | DIR]...
//   sonabrix-pack [--key-file FILE] --list ARCHIVE
//   sonabrix-pack [--key-file FILE] --extract NAME --out FILE ARCHIVE
//
// The key defaults to the build's key; an empty key file means no encryption.

#include "engine/archive/ArchiveInputStream.h"
#include "engine/archive/ArchiveWriter.h"
#include "engine/archive/ArchiveIndex.h"
#include "engine/ResourceArchive.h"
#include "tools/common/CommandLine.h"
#include "tools/common/KeyFile.h"

#include <iostream>

namespace
{
    // usageError and the help answer print "usage: " before this text, so the later lines are
    // indented by seven spaces to line up with the first.
    const sonabrix::tools::CommandLineHelp help {
        "sonabrix-pack",
        "sonabrix-pack [--key-file FILE] --out ARCHIVE [NAME=FILE | FILE | DIR]...\n"
        "       sonabrix-pack [--key-file FILE] --list ARCHIVE\n"
        "       sonabrix-pack [--key-file FILE] --extract NAME --out FILE ARCHIVE\n"
        "The key defaults to the build's; an empty key file means no encryption."
    };

    // For work that failed on a well-formed command line; a wrong command line goes through
    // usage() and its different exit status.
    int fail (const juce::String& message)
    {
        std::cerr << "sonabrix-pack: " << message << std::endl;
        return sonabrix::tools::exitFailure;
    }

    int usage (const char* problem)
    {
        return sonabrix::tools::usageError (help, problem);
    }

    // Queues one command-line input in the writer. NAME=FILE stores the file under the given name,
    // a folder adds the files in it under their own names, and a plain file goes in under its file
    // name. False, with error filled, when the path does not exist.
    bool addInput (sonabrix::ArchiveWriter& writer, const juce::String& arg, juce::String& error)
    {
        const auto equals = arg.indexOfChar ('=');

        // Splits at the first '=', so "a=b=c" stores the file "b=c" as "a". An argument that
        // starts with '=' has no name and is treated as a plain path.
        if (equals > 0)
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arg.substring (equals + 1));

            if (! file.existsAsFile())
            {
                error = "no such file: " + file.getFullPathName();
                return false;
            }

            writer.addFile (arg.substring (0, equals), file);
            return true;
        }

        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (arg);

        if (path.isDirectory())
        {
            // Takes only the files directly in the folder, not those in subfolders. Sorting makes
            // the order of entries independent of how the file system lists them.
            auto files = path.findChildFiles (juce::File::findFiles, false);
            files.sort();

            for (auto& file : files)
                writer.addFile (file.getFileName(), file);

            return true;
        }

        if (! path.existsAsFile())
        {
            error = "no such file or folder: " + path.getFullPathName();
            return false;
        }

        writer.addFile (path.getFileName(), path);
        return true;
    }

    // Checks and queues all inputs before writeTo is called, so a missing input ends the run
    // before the archive is written.
    int pack (const juce::File& archive, const juce::StringArray& inputs, const juce::String& key)
    {
        sonabrix::ArchiveWriter writer;
        juce::String error;

        for (auto& input : inputs)
            if (! addInput (writer, input, error))
                return fail (error);

        if (! writer.writeTo (archive, key, error))
            return fail (error);

        std::cout << "packed " << writer.getNumEntries() << " entries into " << archive.getFullPathName() << std::endl;
        return 0;
    }

    // Shared by list and extract. It tells an absent archive from one that cannot be opened; on
    // the second failure stream is already set, so callers must go by the return value and not by
    // the pointer.
    bool openArchive (const juce::File& archive, const juce::String& key, std::unique_ptr<sonabrix::ArchiveInputStream>& stream,
                      juce::String& error)
    {
        if (! sonabrix::isArchivePresent (archive))
        {
            error = "no archive at " + archive.getFullPathName();
            return false;
        }

        stream = std::make_unique<sonabrix::ArchiveInputStream> (archive, key);

        if (! stream->openedOk())
        {
            error = "cannot read " + archive.getFullPathName();
            return false;
        }

        return true;
    }

    int list (const juce::File& archive, const juce::String& key)
    {
        std::unique_ptr<sonabrix::ArchiveInputStream> stream;
        juce::String error;

        if (! openArchive (archive, key, stream, error))
            return fail (error);

        // One line per record, in the order they are read: name, offset and size separated by
        // tabs.
        sonabrix::readArchiveRecords (*stream, [] (const sonabrix::ArchiveRecord& record)
        {
            std::cout << record.name << '\t' << record.absoluteOffset << '\t' << record.size << '\n';
        });

        std::cout.flush();
        return 0;
    }

    // Finds the entry by walking all records, checks its range against the stream, and reads it
    // whole into memory before touching the output file, so a failed lookup or read leaves an
    // existing file as it was.
    int extract (const juce::File& archive, const juce::String& key, const juce::String& name, const juce::File& out)
    {
        std::unique_ptr<sonabrix::ArchiveInputStream> stream;
        juce::String error;

        if (! openArchive (archive, key, stream, error))
            return fail (error);

        sonabrix::ArchiveIndex index;
        std::optional<sonabrix::ArchiveRecord> found;

        sonabrix::readArchiveRecords (*stream, [&] (const sonabrix::ArchiveRecord& record)
        {
            // Overwrites the offset of an earlier record with the same name, just as found is
            // overwritten below, so offset and size come from the same record.
            index.getReference (record.name) = record.absoluteOffset;

            if (record.name == name)
                found = record; // a later record of the same name wins, as in the player
        });

        // A record without a stored size is refused too, since nothing else here says where the
        // entry ends.
        if (! found.has_value() || ! found->hasSize)
            return fail ("no entry named \"" + name + "\" (wrong key?)");

        const auto position = index[name];
        const auto total = stream->getTotalLength();

        // The order matters: once position is known to lie within 0..total, total - position
        // cannot go negative, and comparing size with it avoids the overflow that position + size
        // could cause. With a total of 1000 and a position of 900, a size of 100 passes and 101
        // fails.
        if (found->size < 0 || position < 0 || position > total || found->size > total - position)
            return fail ("the entry \"" + name + "\" lies outside the archive's data (damaged archive or wrong key?)");

        juce::MemoryBlock data;
        stream->setPosition (position);

        // A negative count would make JUCE read to the end of the stream, which the size check
        // above rules out. A short read counts as failure.
        if (stream->readIntoMemoryBlock (data, (ssize_t) found->size) != (size_t) found->size)
            return fail ("cannot read the entry \"" + name + "\"");

        if (! out.replaceWithData (data.getData(), data.getSize()))
            return fail ("cannot write " + out.getFullPathName());

        return 0;
    }
}

// Collects all options first and picks the mode afterwards, so their order on the command line is
// free. --list is considered before --extract, and --extract before packing, because --out serves
// both of the last two.
int main (int argc, char* argv[])
{
    if (const auto status = sonabrix::tools::answerHelpOrVersion (argc, argv, help); status >= 0)
        return status;

    juce::StringArray args;

    // Decoded explicitly as UTF-8, since JUCE's plain char constructor expects ASCII and names may
    // hold other characters.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    auto key = sonabrix::tools::buildKey();
    juce::String outPath, listPath, extractName;
    juce::StringArray inputs;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // An option in last place has no value, matches none of the branches below and ends up in
        // the "--" branch, which reports it.
        const auto hasValue = i + 1 < args.size();

        if (arg == "--key-file" && hasValue)
        {
            juce::String error;

            // Read at once, so an unreadable key file ends the run here. If the option is
            // repeated, the last file's key is used.
            if (! sonabrix::tools::readKeyFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]), key, error))
                return fail (error);
        }
        else if (arg == "--out" && hasValue)       outPath = args[++i];
        else if (arg == "--list" && hasValue)      listPath = args[++i];
        else if (arg == "--extract" && hasValue)   extractName = args[++i];
        else if (arg.startsWith ("--"))
        {
            // Tells a known option lacking its value from an unknown one. The joined string is a
            // temporary that lives until usage() returns, so passing its raw pointer is valid.
            const auto known = juce::StringArray { "--key-file", "--out", "--list", "--extract" }.contains (arg) && ! hasValue;
            return usage (((known ? "missing value after " : "unknown option ") + arg).toRawUTF8());
        }
        else                                       inputs.add (arg);
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // Leftover arguments are rejected rather than ignored, so --list combined with --out cannot be
    // mistaken for a request to pack.
    if (listPath.isNotEmpty())
        return (outPath.isEmpty() && extractName.isEmpty() && inputs.isEmpty()) ? list (cwd.getChildFile (listPath), key)
                                                                                 : usage ("--list takes an archive and nothing else");

    if (extractName.isNotEmpty())
        return (outPath.isNotEmpty() && inputs.size() == 1) ? extract (cwd.getChildFile (inputs[0]), key, extractName, cwd.getChildFile (outPath))
                                                            : usage ("--extract needs --out FILE and one archive");

    // Reached only without --list and --extract, so --out names the archive to write here, not the
    // file to extract to.
    if (outPath.isNotEmpty())
        return pack (cwd.getChildFile (outPath), inputs, key);

    return usage ("nothing to do: give --out, --list or --extract");
}
