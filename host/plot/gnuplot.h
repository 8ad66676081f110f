// gnuplot as zekt-host's commands run it: a script on its standard input,
// the image (PNG, or the format a file's extension names) on its standard output, written by the host's rules for an output
// (under a temporary name and renamed, a link written through, a FIFO in
// place), so a failed plot never leaves a half-written image in a user's file.
#ifndef ZEKT_HOST_PLOT_GNUPLOT_H
#define ZEKT_HOST_PLOT_GNUPLOT_H

#include <string>

#include "audio/temp_file.h"

namespace zekthost {

/// Text as a gnuplot string in single quotes.
std::string gnuplotQuoted(const std::string& s);

/// Runs gnuplot on `script`, its standard output into `outFd`. False with a
/// one-line reason when it is missing or fails (its own first complaint).
bool runGnuplot(const std::string& script, int outFd, std::string* error);

/// Draws `commands` (data blocks and plot commands) into `file` as a PNG of
/// width x height by `rules`. False with a one-line reason.
bool plotPng(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
             int width = 900, int height = 600);

/// The image formats plotImage writes, by extension, for messages.
extern const char kImageExtensions[];

/// True when `file`'s extension names an image format that plotImage
/// writes (.png, .jpg or .jpeg, .gif, .svg, .pdf, whatever the case), or
/// it has none (then PNG).
bool knownImageName(const std::string& file);

/// As plotPng, in the format that `file`'s extension names (knownImageName);
/// false with a reason for any other.
bool plotImage(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
               int width = 900, int height = 600);

}  // namespace zekthost

#endif
