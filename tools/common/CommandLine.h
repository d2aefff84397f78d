#pragma once

// What every command-line tool here does alike: --help (or -h) prints the usage to
// stdout and exits 0, --version prints the version and exits 0, and errors go to
// stderr with a non-zero status: exitUsage for a wrong command line, exitFailure for
// work that failed. Plain C++, so the tools built without JUCE use it too.

#include "tools/common/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#ifndef SONABRIX_VERSION
 #error "SONABRIX_VERSION comes from the build (tools/CMakeLists.txt)"
#endif

namespace sonabrix::tools
{
    inline constexpr int exitFailure = 1;
    inline constexpr int exitUsage = 2;

    struct CommandLineHelp
    {
        const char* program; // as the user types it
        const char* usage;   // the lines after "usage: ", each later line indented to match
    };

    /** Answers --help or --version wherever it stands and gives the status to exit
        with; -1 when neither was asked for. */
    inline int answerHelpOrVersion (int argc, char** argv, const CommandLineHelp& help)
    {
        for (int i = 1; i < argc; ++i)
        {
            if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
            {
                std::printf ("usage: %s\n", help.usage);
                return 0;
            }

            if (std::strcmp (argv[i], "--version") == 0)
            {
                std::printf ("%s %s\n", help.program, SONABRIX_VERSION);
                return 0;
            }
        }

        return -1;
    }

    /** A whole argument read as a finite number within [lowest, highest], alike in every
        locale (readNumber), leading blanks allowed; false for anything else ("",
        "12abc", "12,5", "nan", out of range). */
    inline bool parseNumber (const char* text, double lowest, double highest, double& value)
    {
        std::string_view number (text);
        number.remove_prefix (std::min (number.size(), number.find_first_not_of (" \t\n\v\f\r")));
        double parsed = 0;

        if (! readNumber (number, parsed) || parsed < lowest || parsed > highest)
            return false;

        value = parsed;
        return true;
    }

    /** The same for a whole number. */
    inline bool parseWholeNumber (const char* text, int lowest, int highest, int& value)
    {
        double parsed = 0;

        if (! parseNumber (text, lowest, highest, parsed) || parsed != std::floor (parsed))
            return false;

        value = (int) parsed;
        return true;
    }

    /** Says what is wrong with the command line, and the usage, on stderr. */
    inline int usageError (const CommandLineHelp& help, const char* problem)
    {
        if (problem != nullptr && *problem != 0)
            std::fprintf (stderr, "%s: %s\n", help.program, problem);

        std::fprintf (stderr, "usage: %s\n", help.usage);
        return exitUsage;
    }

    /** Reads a command line made of "--option value" pairs, options naming every option
        there is. take (option, value) keeps a value and says whether it was a good one.
        Gives -1 when every pair was taken, otherwise the status to exit with once the
        user has been told what is wrong. */
    template <typename Take>
    int readOptionValues (int argc, char** argv, const CommandLineHelp& help,
                          std::initializer_list<const char*> options, Take&& take)
    {
        for (int i = 1; i < argc; i += 2)
        {
            const std::string option = argv[i];

            if (std::none_of (options.begin(), options.end(), [&] (const char* known) { return option == known; }))
                return usageError (help, ("unknown option " + option).c_str());

            if (i + 1 >= argc)
                return usageError (help, ("missing value after " + option).c_str());

            if (! take (option, argv[i + 1]))
                return usageError (help, ("bad value for " + option + ": " + argv[i + 1]).c_str());
        }

        return -1;
    }
}
