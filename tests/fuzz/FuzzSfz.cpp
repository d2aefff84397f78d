// SFZ libraries from arbitrary text: the .sfz file of a library folder (a second file it
// may #include follows the first zero byte). Reading and planning every row either give
// a library and plans or a ReadError; nothing else may escape, crash or hang, and nothing
// outside the folder is read.

#include "tests/fuzz/FuzzTarget.h"
#include "tools/sfz/LibraryMapping.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <filesystem>

namespace
{
    std::filesystem::path folder;

    void removeFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all (folder, ec);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    folder = std::filesystem::path (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                        .getNonexistentChildFile ("sonabrix-fuzz-sfz", "")
                                        .getFullPathName()
                                        .toStdString());
    std::filesystem::create_directories (folder / "Programs");
    std::atexit (removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto* zero = static_cast<const std::uint8_t*> (std::memchr (data, 0, size));
    const auto first = zero != nullptr ? (size_t) (zero - data) : size;
    const auto sfz = folder / "Programs" / "fuzzed.sfz";
    fuzz::writeScratchFile (sfz.string().c_str(), data, first);
    fuzz::writeScratchFile ((folder / "Programs" / "included.sfz").string().c_str(), zero != nullptr ? zero + 1 : data,
                            zero != nullptr ? size - first - 1 : 0);

    try
    {
        const auto library = sonabrix::sfz::readLibrary (sfz);

        for (int row = 0; row < 5; ++row)
        {
            try
            {
                const auto plan = sonabrix::sfz::planRow (library, row, row % 2 == 0 ? sonabrix::sfz::anyStretch : 4);
                fuzz::require (! plan.notes.empty(), "a plan has the row's notes");
            }
            catch (const sonabrix::sfz::ReadError&)
            {
            }
        }
    }
    catch (const sonabrix::sfz::ReadError&)
    {
    }

    return 0;
}
