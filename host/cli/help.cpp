/*
 * Turns the command tables into two kinds of text: plain text wrapped for a terminal, and roff for
 * man. Both cut descriptions and notes with the same paragraph split and the same test for
 * preformatted text, so they agree on what is filled and what keeps its lines. The terminal side
 * lays its prose out through wrapped; the roff side passes each text from a table through roff
 * before putting markup around it, since escaping afterwards would destroy the markup. Results are
 * returned as strings and nothing is printed here.
 */
#include "cli/help.h"

namespace zekthost {

namespace {

// The options' names column: "  -q, --quiet", "  --block FRAMES".
std::string optionLeft(const OptionHelp& o) {
    std::string left = "  ";
    if (o.shortName) left += std::string(o.shortName) + ", ";
    left += o.name;
    if (o.value) left += std::string(" ") + o.value;
    return left;
}

// Paragraphs of a text, split at blank lines.
std::vector<std::string> paragraphs(const std::string& text) {
    // Only "\n\n" separates, and the search resumes right after it: "a\n\nb" gives "a" and "b". A
    // third newline in a row would stay at the front of the next paragraph and hide its two
    // leading spaces from preformatted. Empty pieces are dropped.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

bool preformatted(const std::string& paragraph) { return paragraph.compare(0, 2, "  ") == 0; }

// A paragraph for the terminal: wrapped, or as it is when preformatted.
std::string laidOut(const std::string& paragraph) {
    return preformatted(paragraph) ? paragraph + "\n" : wrapped(paragraph, kHelpWidth, 0);
}

std::string laidOutText(const std::string& text) {
    std::string out;
    // Each laid-out paragraph already ends its last line, so one more newline before all but the
    // first makes the blank line between them.
    for (const std::string& p : paragraphs(text)) out += (out.empty() ? "" : "\n") + laidOut(p);
    return out;
}

// The widest names column of any option, within a cap past which an
// option's help starts on the next line.
size_t nameColumn(const CommandHelp& c) {
    const size_t cap = 26;
    size_t column = 0;
    for (const OptionHelpGroup& g : c.groups)
        for (const OptionHelp& o : g.options) {
            // The 2 is the least gap between names and help. "  --block FRAMES" is 16 characters,
            // so it asks for column 18. Names that would need more than the cap are ignored here,
            // so one long option does not push every help text to the right.
            const size_t width = optionLeft(o).size() + 2;
            if (width <= cap && width > column) column = width;
        }
    // With no option narrow enough to set the column, the cap stands in, so the result is never 0
    // and never above 26.
    return column ? column : cap;
}

// Text for roff: backslashes and hyphens escaped, a leading dot or quote
// kept from being read as a request.
std::string roff(const std::string& text) {
    // The first pass escapes single characters: "--block" becomes "\-\-block". The second guards
    // line starts, where roff would take ".nf" as a request: it becomes "\&.nf", and "\&" prints
    // nothing. The start of the text counts as a line start even when the caller puts it in
    // mid-line, where the guard does no harm.
    std::string out;
    for (char ch : text) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    std::string safe;
    bool lineStart = true;
    for (char ch : out) {
        if (lineStart && (ch == '.' || ch == '\'')) safe += "\\&";
        safe += ch;
        lineStart = ch == '\n';
    }
    return safe;
}

// Paragraphs for roff: each a .PP, the preformatted ones unfilled.
std::string roffText(const std::string& text) {
    std::string out;
    for (const std::string& p : paragraphs(text)) {
        if (preformatted(p)) {
            // Between .nf and .fi roff does not fill, so the paragraph's own line breaks survive.
            out += ".PP\n.nf\n" + roff(p) + "\n.fi\n";
        } else {
            // With its newlines turned into spaces the paragraph is one input line, so only its
            // first character can need the line-start guard, and no continuation line can begin
            // with a space, which roff would treat as a break.
            std::string joined = p;
            for (char& ch : joined)
                if (ch == '\n') ch = ' ';
            out += ".PP\n" + roff(joined) + "\n";
        }
    }
    return out;
}

std::string roffCommand(const CommandHelp& c) {
    std::string out = ".SS " + roff(std::string("zekt-host ") + c.name) + "\n.nf\n";
    for (const std::string& form : c.usage) out += "\\fBzekt\\-host " + roff(c.name) + "\\fR " + roff(form) + "\n";
    out += ".fi\n" + roffText(c.description);
    for (const OptionHelpGroup& g : c.groups) {
        // A group without options gets no heading, as in helpText.
        if (g.options.empty()) continue;
        out += ".PP\n\\fB" + roff(std::string(g.title) + ":") + "\\fR\n";
        for (const OptionHelp& o : g.options) {
            // .TP takes the next input line as the tag and what follows as the indented body, so
            // the names must all stay on one line and the help must begin on another.
            out += ".TP\n";
            if (o.shortName) out += "\\fB" + roff(o.shortName) + "\\fR, ";
            out += "\\fB" + roff(o.name) + "\\fR";
            if (o.value) out += " \\fI" + roff(o.value) + "\\fR";
            out += "\n" + roff(o.help) + "\n";
        }
    }
    if (!c.notes.empty()) out += roffText(c.notes);
    out += ".PP\nExit status: " + roff(c.exitStatus) + "\n";
    return out;
}

}  // namespace

// Greedy filling: a word joins the current line unless that would pass width - 1 characters,
// margin included. At width 80, a 70-character line takes an 8-character word (79) but not a
// 9-character one (80). Runs of spaces and newlines count as one gap. A word longer than the limit
// is not split but gets a line of its own. Text without words gives an empty string; otherwise the
// result ends in a newline.
std::string wrapped(const std::string& text, size_t width, size_t indent) {
    std::string out, line;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find_first_not_of(" \n", pos);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // An empty out means the first line is still being filled, and that one has no indent.
        const size_t margin = out.empty() ? 0 : indent;
        if (!line.empty() && margin + line.size() + 1 + word.size() > width - 1) {
            out += std::string(margin, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        pos = end;
    }
    if (!line.empty()) out += std::string(out.empty() ? 0 : indent, ' ') + line + "\n";
    return out;
}

std::string helpText(const CommandHelp& c) {
    std::string out;
    for (size_t i = 0; i < c.usage.size(); ++i)
        out += std::string(i ? "       " : "usage: ") + "zekt-host " + c.name + " " + c.usage[i] + "\n";
    out += "\n" + laidOutText(c.description);
    // One column serves all groups, so their help texts line up with each other.
    const size_t column = nameColumn(c);
    for (const OptionHelpGroup& g : c.groups) {
        if (g.options.empty()) continue;
        out += "\n" + std::string(g.title) + ":\n";
        for (const OptionHelp& o : g.options) {
            const std::string left = optionLeft(o);
            // The column is at most 26, so the subtraction cannot wrap around and at least 54
            // columns are left for the help.
            const std::string help = wrapped(o.help, kHelpWidth - column, 0);
            std::string indented;
            // Pads every line but the first, whose padding is added below together with the names.
            // The search for '\n' always succeeds because wrapped ends each line with one.
            for (size_t pos = 0; pos < help.size();) {
                const size_t end = help.find('\n', pos);
                indented += (pos ? std::string(column, ' ') : "") + help.substr(pos, end - pos + 1);
                pos = end + 1;
            }
            // The same 2-space gap as in nameColumn: names too wide for the column stand alone,
            // and their help starts on the next line at the column.
            if (left.size() + 2 > column)
                out += left + "\n" + std::string(column, ' ') + indented;
            else
                out += left + std::string(column - left.size(), ' ') + indented;
        }
    }
    if (!c.notes.empty()) out += "\n" + laidOutText(c.notes);
    out += "\n" + wrapped("exit status: " + c.exitStatus, kHelpWidth, 0);
    return out;
}

// The command must have at least one usage form, since the first is read without a check;
// manualPage relies on the same.
std::string usageLine(const CommandHelp& c) {
    return std::string("usage: zekt-host ") + c.name + " " + c.usage[0] + " (try 'zekt-host " + c.name + " --help')";
}

std::string overviewText(const std::vector<CommandHelp>& commands) {
    std::string out =
        "usage: zekt-host COMMAND [ARGS]\n"
        "       zekt-host --version\n"
        "\n"
        "commands:\n";
    // The longest name plus 4 leaves two spaces before it and two after. If "process" is the
    // longest, the column is 11, and "info" is followed by 11 - 2 - 4 = 5 spaces.
    size_t column = 0;
    for (const CommandHelp& c : commands)
        if (std::string(c.name).size() + 4 > column) column = std::string(c.name).size() + 4;
    for (const CommandHelp& c : commands)
        out +=
            "  " + std::string(c.name) + std::string(column - 2 - std::string(c.name).size(), ' ') + c.summary + "\n";
    out += "\n" + wrapped(
                      "'zekt-host help COMMAND' (or 'zekt-host COMMAND --help') describes a command; "
                      "'man zekt-host' describes them all.",
                      kHelpWidth, 0);
    out += "exit status: 0 success, 1 processing failure, 2 usage error\n";
    return out;
}

// The fixed strings here are written already escaped, so only the intro, the version and the texts
// from the tables go through roff. The synopsis shows each command's main form; roffCommand lists
// all of them.
std::string manualPage(const std::vector<CommandHelp>& commands, const std::string& intro, const char* version) {
    std::string out = ".TH ZEKT\\-HOST 1 \"\" \"zekt\\-host " + roff(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nzekt\\-host \\- run, measure and check ZEKT plug\\-ins\n";
    out += ".SH SYNOPSIS\n.nf\n";
    for (const CommandHelp& c : commands) out += "\\fBzekt\\-host " + roff(c.name) + "\\fR " + roff(c.usage[0]) + "\n";
    out += "\\fBzekt\\-host \\-\\-version\\fR\n.fi\n";
    out += ".SH DESCRIPTION\n" + roffText(intro);
    out += ".SH COMMANDS\n";
    for (const CommandHelp& c : commands) out += roffCommand(c);
    out += ".SH EXIT STATUS\n0 success, 1 processing failure, 2 usage error; each command's section says more.\n";
    return out;
}

}  // namespace zekthost
