// The one command-line parser of zekt-host: every subcommand describes its
// options in a table and gets them back in order, with the same rules for
// all: "--name VALUE" and "--name=VALUE" for an option that takes a value,
// "--name" alone for a switch, "-" and words not starting with '-' as
// positional arguments, "--" ending the options. A switch may name the words
// it also takes as a value ("--makeup" or "--makeup match"): the next word is
// its value when it is one of them, and "--name=VALUE" gives any value.
#ifndef ZEKT_HOST_CLI_ARGS_H
#define ZEKT_HOST_CLI_ARGS_H

#include <stddef.h>

#include <string>
#include <vector>

namespace zekthost {

/// One option of a command.
struct OptionInfo {
    const char* name;       ///< "--param"
    bool takesValue;        ///< false: a switch
    const char* shortName;  ///< "-q", or null
    /// For a switch: the words it takes as a value when one follows it
    /// (null-terminated), or null.
    const char* const* optionalValues = nullptr;
};

/// One option as the user gave it (its long name, whichever form was used).
struct GivenOption {
    std::string name;
    std::string value;  ///< empty for a switch
};

/// A command line split by a command's table.
struct Arguments {
    std::vector<GivenOption> options;     ///< in the order given
    std::vector<std::string> positional;  ///< in the order given
    bool help = false;                    ///< --help or -h was given

    /// True when the switch or option `name` was given at least once.
    bool has(const char* name) const;
};

/// Splits argv[0..argc) by `table` (count entries). --help and -h are known
/// to every command. False with a one-line reason in *error for an unknown
/// option (naming "zekt-host COMMAND --help"), a missing value, or a value
/// given to a switch.
bool splitArguments(int argc, char** argv, const OptionInfo* table, size_t count, const char* command, Arguments* out,
                    std::string* error);

}  // namespace zekthost

#endif
