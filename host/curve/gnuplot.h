// gnuplot as zekt-host's commands run it: a script on its standard input,
// PNGs written under a temporary name beside the target and renamed, so a
// failed plot never leaves a half-written image in a user's file.
#ifndef ZEKT_HOST_CURVE_GNUPLOT_H
#define ZEKT_HOST_CURVE_GNUPLOT_H

#include <string>

namespace zekthost {

/// Text as a gnuplot string in single quotes.
std::string gnuplotQuoted(const std::string& s);

/// Runs gnuplot on `script`. False with a one-line reason when it is missing
/// or fails (its own first line of complaint).
bool runGnuplot(const std::string& script, std::string* error);

/// Draws `commands` (data blocks and plot commands) into `file` as a PNG of
/// width x height: set up the terminal and a temporary output beside
/// `file`, run gnuplot, rename. False with a one-line reason.
bool plotPng(const std::string& file, const std::string& commands, std::string* error, int width = 900,
             int height = 600);

}  // namespace zekthost

#endif
