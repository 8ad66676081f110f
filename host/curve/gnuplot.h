// gnuplot as zekt-host's commands run it: a script on its standard input,
// the PNG on its standard output, taken in whole and checked before it is
// written by the host's rules for an output (under a temporary name and
// renamed, a link written through, a FIFO in place), so a failed plot never
// leaves a half-written image in a user's file.
#ifndef ZEKT_HOST_CURVE_GNUPLOT_H
#define ZEKT_HOST_CURVE_GNUPLOT_H

#include <string>

#include "temp_file.h"

namespace zekthost {

/// Text as a gnuplot string in single quotes.
std::string gnuplotQuoted(const std::string& s);

/// Runs gnuplot on `script` and stores what it wrote on its standard output
/// in *image. False with a one-line reason when it is missing or fails (its
/// own first complaint).
bool runGnuplot(const std::string& script, std::string* image, std::string* error);

/// One PNG: drawn, checked and written under its temporary name by draw,
/// put in place by commit. Dropped without a commit, it leaves the file as
/// it was.
class PlotFile {
public:
    /// Draws `commands` (data blocks and plot commands) as a PNG of width x
    /// height for `file` by `rules`: only a whole image (its chunks complete
    /// up to the end chunk, whatever gnuplot's exit status) is written, and
    /// only when every byte of it was. A FIFO or device is written in place
    /// here. False with a one-line reason naming the file; the temporary is
    /// then gone.
    bool draw(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
              int width = 900, int height = 600);
    /// After draw: renames the temporary over the file. False with a reason.
    bool commit(std::string* error) { return mTarget.commit(error); }

private:
    OutputTarget mTarget;
};

/// Draws and commits one PNG (PlotFile). False with a one-line reason.
bool plotPng(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
             int width = 900, int height = 600);

}  // namespace zekthost

#endif
