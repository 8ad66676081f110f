// One skeleton for every zekt-host command. A command is one table, a
// CommandLine: its usage, what it does, and each option as one entry (its
// name, its value's name, its help and what it sets). The parse, the
// command's --help, the usage line of its errors and its part of the manual
// page all come from that table.
//
// Every command's parse step follows one convention: parseCommandLine
// returns kRun when the command should go on, else the exit status to return
// at once (its help printed, or the error reported in one line).
#ifndef ZEKT_HOST_CLI_COMMAND_H
#define ZEKT_HOST_CLI_COMMAND_H

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/help.h"
#include "cli/values.h"

namespace zekthost {

enum ExitStatus {
    EXIT_OK = 0,           ///< success
    EXIT_FAILURE_RUN = 1,  ///< the work failed (plug-in, file or processing)
    EXIT_USAGE = 2,        ///< bad command line
};

/// What a command's parse step returns when the command should run.
const int kRun = -1;

/// Prints "zekt-host: <message>" on standard error.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Reports a failed step's one-line message; returns `status` to exit with.
int fail(int status, const std::string& error);

/// What a setter says of a value it does not take: the kind of value the
/// option wants, which the parse quotes with the value ("--block wants a
/// frame count from 1 to 1048576, not 'x'"), or, for a value of the right
/// kind that cannot be taken (out of its range), the whole line to print.
struct Want {
    std::string kind;
    std::string line;
};

/// Takes an option's value into a command's settings; false with what it
/// wants in *want.
template <class S>
using Setter = std::function<bool(S& s, const std::string& value, Want* want)>;

/// One option of a command.
template <class S>
struct Option {
    const char* name;                 ///< "--block"
    const char* value;                ///< "FRAMES"; null for a switch
    std::string help;                 ///< its line in the help
    Setter<S> set;                    ///< what it sets
    const char* shortName = nullptr;  ///< "-q"
    /// A switch that also takes one of these words after it (null-terminated;
    /// see OptionInfo), with `value` naming them in the help ("[match]").
    const char* const* optionalValues = nullptr;
};

template <class S>
struct OptionGroup {
    const char* title;
    std::vector<Option<S>> options;
};

/// --help and -h, which every command takes (the splitter knows them).
const OptionHelp kHelpOption = {"--help", nullptr, "print this help and exit", "-h"};

/// How many positional words a command takes (PLUGIN.so among them).
struct WordCount {
    size_t fewest, most;
};
const size_t kAnyNumber = static_cast<size_t>(-1);

/// A command's table.
template <class S>
struct CommandLine {
    const char* name;
    const char* summary;
    std::vector<std::string> usage;
    std::string description;
    std::vector<OptionGroup<S>> groups;
    std::string notes;
    std::string exitStatus;
    WordCount words;
    /// Checks of the options together, after every one is set; false with
    /// the line to print. May be null.
    bool (*check)(const S& s, std::string* error);

    /// What the help shows of it.
    CommandHelp help() const {
        CommandHelp h{name, summary, usage, description, {}, notes, exitStatus};
        for (const OptionGroup<S>& g : groups) {
            h.groups.push_back({g.title, {}});
            for (const Option<S>& o : g.options)
                h.groups.back().options.push_back({o.name, o.value, o.help, o.shortName});
        }
        if (h.groups.empty()) h.groups.push_back({"options", {}});
        h.groups[0].options.push_back(kHelpOption);
        return h;
    }
    /// The options as the splitter takes them.
    std::vector<OptionInfo> table() const {
        std::vector<OptionInfo> t;
        for (const OptionGroup<S>& g : groups)
            for (const Option<S>& o : g.options)
                t.push_back({o.name, o.value != nullptr && !o.optionalValues, o.shortName, o.optionalValues});
        return t;
    }
    const Option<S>* find(const std::string& optionName) const {
        for (const OptionGroup<S>& g : groups)
            for (const Option<S>& o : g.options)
                if (optionName == o.name) return &o;
        return nullptr;
    }
};

/// Splits `argv` by the command's table, prints the help for --help, and
/// takes every option into *s in the order given, then the positional
/// words into *words. kRun when the command should run; else the exit
/// status, after the help or a one-line error: an unknown option, a missing
/// value, "NAME wants KIND, not 'VALUE'" (or the setter's own line), the usage line for a wrong number
/// of words, or what the table's check says.
template <class S>
int parseCommandLine(const CommandLine<S>& line, int argc, char** argv, S* s, std::vector<std::string>* words) {
    Arguments args;
    std::string error;
    const std::vector<OptionInfo> table = line.table();
    if (!splitArguments(argc, argv, table.data(), table.size(), line.name, &args, &error))
        return fail(EXIT_USAGE, error);
    if (args.help) {
        fputs(helpText(line.help()).c_str(), stdout);
        return EXIT_OK;
    }
    for (const GivenOption& given : args.options) {
        Want want;
        if (!line.find(given.name)->set(*s, given.value, &want))
            return fail(EXIT_USAGE, !want.line.empty()
                                        ? want.line
                                        : given.name + " wants " + want.kind + ", not '" + given.value + "'");
    }
    if (args.positional.size() < line.words.fewest || args.positional.size() > line.words.most)
        return fail(EXIT_USAGE, usageLine(line.help()));
    if (line.check && !line.check(*s, &error)) return fail(EXIT_USAGE, error);
    *words = args.positional;
    return kRun;
}

// Setters for the usual kinds of option.

/// A switch that sets a flag.
template <class S>
Setter<S> flag(bool S::*member) {
    return [member](S& s, const std::string&, Want*) { return s.*member = true; };
}

/// A value that must not be empty.
template <class S>
Setter<S> text(std::string S::*member, const char* want) {
    return [member, want](S& s, const std::string& v, Want* w) {
        w->kind = want;
        s.*member = v;
        return !v.empty();
    };
}

/// A whole number from `low` to `high`.
template <class S, class T>
Setter<S> whole(T S::*member, long low, long high, const char* want) {
    return [member, low, high, want](S& s, const std::string& v, Want* w) {
        w->kind = want;
        long n = 0;
        if (!parseLong(v, low, high, &n)) return false;
        s.*member = static_cast<T>(n);
        return true;
    };
}

/// A number from `low` to `high`.
template <class S>
Setter<S> real(double S::*member, double low, double high, const char* want) {
    return [member, low, high, want](S& s, const std::string& v, Want* w) {
        w->kind = want;
        return parseDouble(v, &(s.*member)) && s.*member >= low && s.*member <= high;
    };
}

}  // namespace zekthost

#endif
