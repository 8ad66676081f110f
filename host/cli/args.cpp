/*
 * Splits a command's words in one pass from left to right: each becomes a positional argument, the
 * help flag, or an option looked up in the command's table and stored with its value. The first
 * error stops the pass, and what was split before it stays in *out. argv[0] is read like the other
 * words, so argv must start past the program's name.
 */
#include "cli/args.h"

#include <string.h>

#include <vector>

#include "cli/suggest.h"

namespace zekthost {

namespace {

const OptionInfo* findOption(const std::string& name, const OptionInfo* table, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (name == table[i].name || (table[i].shortName && name == table[i].shortName)) return &table[i];
    return nullptr;
}

}  // namespace

// Compares with the long names that splitArguments stores, so an option typed in its short form is
// found by its long name.
bool Arguments::has(const char* name) const {
    for (const GivenOption& o : options)
        if (o.name == name) return true;
    return false;
}

bool splitArguments(int argc, char** argv, const OptionInfo* table, size_t count, const char* command, Arguments* out,
                    std::string* error) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            out->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out->help = true;
            continue;
        }
        // Only a word starting with "--" is cut at its '=': "--mix=50" gives the name "--mix",
        // while "-q=1" is looked up whole.
        const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        const OptionInfo* option = findOption(name, table, count);
        if (!option) {
            std::vector<std::string> names;
            for (size_t k = 0; k < count; ++k) names.push_back(table[k].name);
            const std::string hint = didYouMean(name, names);
            *error = "unknown option '" + arg + "'" +
                     (hint.empty() ? " (try 'zekt-host " + std::string(command) + " --help')" : hint);
            return false;
        }
        GivenOption given{option->name, std::string()};
        if (option->optionalValues) {
            if (eq != std::string::npos) {
                given.value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                // A next word that is not in the list is left unread, and the loop's next turn
                // takes it as an argument of its own.
                for (const char* const* v = option->optionalValues; *v; ++v)
                    if (strcmp(argv[i + 1], *v) == 0) {
                        given.value = argv[++i];
                        break;
                    }
            }
        } else if (!option->takesValue) {
            if (eq != std::string::npos) {
                *error = std::string(option->name) + " takes no value";
                return false;
            }
        } else if (eq != std::string::npos) {
            given.value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // Taken whatever it starts with, so that "--drive -6" gets the value "-6".
            given.value = argv[++i];
        } else {
            *error = std::string(option->name) + " needs a value";
            return false;
        }
        out->options.push_back(given);
    }
    return true;
}

}  // namespace zekthost
