// gnuplot as zekt-host's commands run it: a script on its standard input,
// the image on its standard output (PNG, or the format a file's extension
// names), taken in whole and checked before it is
// written by the host's rules for an output (under a temporary name and
// renamed, a link written through, a FIFO in place), so a failed plot never
// leaves a half-written image in a user's file.
#ifndef ZEKT_HOST_PLOT_GNUPLOT_H
#define ZEKT_HOST_PLOT_GNUPLOT_H

#include <string>

#include "audio/temp_file.h"

namespace zekthost {

/// Text as a gnuplot string in single quotes.
std::string gnuplotQuoted(const std::string& s);

/// Runs gnuplot on `script` and stores what it wrote on its standard output
/// in *image. False with a one-line reason when it is missing or fails (its
/// own first complaint).
bool runGnuplot(const std::string& script, std::string* image, std::string* error);

/// The image formats a plot is drawn in, by its file's extension, for
/// messages: ".png, .jpg, .jpeg, .gif, .svg or .pdf".
extern const char kImageExtensions[];

/// True when `file`'s extension names one of those formats, whatever its
/// case, or it has none (then PNG).
bool knownImageName(const std::string& file);

/// One image: drawn, checked and written under its temporary name by draw,
/// put in place by commit. Dropped without a commit, it leaves the file as
/// it was.
class PlotFile {
public:
    /// Draws `commands` (data blocks and plot commands) as an image of width
    /// x height for `file` by `rules`, in the format its extension names
    /// (knownImageName; any other is refused): only a whole image (a PNG's
    /// chunks complete up to the end chunk, the other formats' end marker,
    /// whatever gnuplot's exit status) is written, and only when every byte
    /// of it was. A FIFO or device is written in place here. False with a
    /// one-line reason naming the file; the temporary is then gone.
    bool draw(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
              int width = 900, int height = 600);
    /// After draw: renames the temporary over the file. False with a reason.
    bool commit(std::string* error) { return mTarget.commit(error); }

private:
    OutputTarget mTarget;
};

/// Draws and commits one image (PlotFile). False with a one-line reason.
bool plotImage(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
               int width = 900, int height = 600);

}  // namespace zekthost

#endif
