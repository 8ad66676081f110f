// What zekt-host says about its commands, laid out from their tables: a
// command's --help (and `zekt-host help COMMAND`), the line a usage error
// ends in, the list of commands and the manual page zekt-host(1) in roff, so
// that none of them can disagree with what the parser takes.
//
// Texts are paragraphs with "\n\n" between them; a paragraph is wrapped to
// the width of the help (or filled by man), unless it starts with two spaces:
// then its lines stay as they are.
#ifndef ZEKT_HOST_CLI_HELP_H
#define ZEKT_HOST_CLI_HELP_H

#include <stddef.h>

#include <string>
#include <vector>

namespace zekthost {

/// One option as its help shows it.
struct OptionHelp {
    const char* name;       ///< "--block"
    const char* value;      ///< "FRAMES"; null for a switch
    std::string help;       ///< what it does, one or more sentences
    const char* shortName;  ///< "-q", or null
};

/// A titled list of options ("options", "chain options").
struct OptionHelpGroup {
    const char* title;
    std::vector<OptionHelp> options;
};

/// Everything a command's help says.
struct CommandHelp {
    const char* name;                ///< "process"
    const char* summary;             ///< one line for the list of commands
    std::vector<std::string> usage;  ///< each form after "zekt-host NAME ", the main one first
    std::string description;
    std::vector<OptionHelpGroup> groups;
    std::string notes;       ///< after the options; may be empty
    std::string exitStatus;  ///< "0 success, 1 ..., 2 usage error"
};

/// The help's width in columns.
const size_t kHelpWidth = 80;

/// The command's --help: usage, description, the options aligned in
/// columns, the notes and the exit status.
std::string helpText(const CommandHelp& c);

/// "usage: zekt-host NAME FORM (try 'zekt-host NAME --help')", the main form.
std::string usageLine(const CommandHelp& c);

/// The list of commands, `zekt-host help`: the usage, each command's name
/// and summary, and the exit status.
std::string overviewText(const std::vector<CommandHelp>& commands);

/// The manual page zekt-host(1) in roff: `intro` (paragraphs), the list of
/// commands, then every command's help as a section of its own.
std::string manualPage(const std::vector<CommandHelp>& commands, const std::string& intro, const char* version);

/// `text` (one paragraph) wrapped at `width` columns; every line but the
/// first starts with `indent` spaces.
std::string wrapped(const std::string& text, size_t width, size_t indent);

}  // namespace zekthost

#endif
