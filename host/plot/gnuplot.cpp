#include "plot/gnuplot.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zekthost {

namespace {

// Ignores SIGPIPE while it lives: a pipe whose reader left (gnuplot, that
// stopped reading its script; a FIFO's reader) fails the write, with EPIPE.
class BrokenPipesIgnored {
public:
    BrokenPipesIgnored() : mPrevious(signal(SIGPIPE, SIG_IGN)) {}
    ~BrokenPipesIgnored() { signal(SIGPIPE, mPrevious); }
    BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
    BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;

private:
    void (*mPrevious)(int);
};

// Sends `script` to gnuplot's standard input and collects its standard
// output into *image, both at once (gnuplot may write before it has read
// everything), until gnuplot closes its output.
void exchange(int toGnuplot, int fromGnuplot, const std::string& script, std::string* image) {
    fcntl(toGnuplot, F_SETFL, fcntl(toGnuplot, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{fromGnuplot, POLLIN, 0}, {toGnuplot, POLLOUT, 0}};
        if (poll(fds, toGnuplot >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (toGnuplot >= 0 && fds[1].revents) {
            const ssize_t n = write(toGnuplot, script.data() + sent, script.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // gnuplot may stop reading early; its own message says why.
            if (sent == script.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(toGnuplot);
                toGnuplot = -1;
            }
        }
        if (fds[0].revents) {
            const ssize_t n = read(fromGnuplot, buffer, sizeof buffer);
            if (n > 0) {
                image->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (toGnuplot >= 0) close(toGnuplot);
}

// The first non-empty line of what gnuplot said on its standard error.
std::string firstComplaint(int log) {
    char buf[512] = {};
    const ssize_t n = pread(log, buf, sizeof buf - 1, 0);
    const std::string said = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    std::string first;
    for (size_t pos = 0; pos < said.size() && first.empty();) {
        size_t end = said.find('\n', pos);
        if (end == std::string::npos) end = said.size();
        first = said.substr(pos, end - pos);
        first.erase(0, first.find_first_not_of(" \t^"));
        pos = end + 1;
    }
    return first;
}

uint32_t bigEndian32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Whether `png` is a whole PNG: its signature, then chunks (length, type,
// data, CRC) one after another up to the IEND chunk, which ends the file.
bool completePng(const std::string& png) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.compare(0, 8, kSignature, 8) != 0) return false;
    for (size_t at = 8; png.size() - at >= 12;) {
        const size_t length = bigEndian32(png, at);
        if (length > png.size() - at - 12) return false;
        const bool end = png.compare(at + 4, 4, "IEND") == 0;
        at += 12 + length;
        if (end) return length == 0 && at == png.size();
    }
    return false;
}

// Whether `image` ends as an image of its kind does: a JPEG in its end of
// image marker, a GIF in its trailer, an SVG in its closing tag, a PDF in its
// end-of-file comment (trailing white space aside).
bool endsWhole(const std::string& image, const char* start, const char* end) {
    size_t last = image.find_last_not_of(" \t\r\n");
    const std::string head(start), tail(end);
    if (image.compare(0, head.size(), head) != 0 || last == std::string::npos) return false;
    last += 1;
    return last >= tail.size() && image.compare(last - tail.size(), tail.size(), tail) == 0;
}

bool completeJpeg(const std::string& i) { return endsWhole(i, "\xff\xd8\xff", "\xff\xd9"); }
bool completeGif(const std::string& i) { return endsWhole(i, "GIF8", ";"); }
bool completeSvg(const std::string& i) { return i.find("<svg") != std::string::npos && endsWhole(i, "", "</svg>"); }
bool completePdf(const std::string& i) { return endsWhole(i, "%PDF-", "%%EOF"); }

// An image format: the extensions that name it, gnuplot's terminal for it
// and the check that an image of it is whole.
struct ImageFormat {
    const char* extension;
    const char* terminal;
    bool inches;  // the terminal takes its size in inches (100 pixels an inch)
    bool (*complete)(const std::string& image);
    const char* end;  // what a whole image ends in, for messages
};

const ImageFormat kFormats[] = {
    {"", "pngcairo", false, completePng, "IEND chunk"},
    {".png", "pngcairo", false, completePng, "IEND chunk"},
    {".jpg", "jpeg", false, completeJpeg, "end of image marker"},
    {".jpeg", "jpeg", false, completeJpeg, "end of image marker"},
    {".gif", "gif", false, completeGif, "trailer"},
    {".svg", "svg", false, completeSvg, "closing tag"},
    {".pdf", "pdfcairo", true, completePdf, "%%EOF"},
};

// The format `file`'s extension names; null for an extension of no image.
const ImageFormat* formatOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    for (char& ch : extension) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (const ImageFormat& f : kFormats)
        if (extension == f.extension) return &f;
    return nullptr;
}

// Writes all of `bytes` to `fd`; false with errno set.
bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string gnuplotQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

bool runGnuplot(const std::string& script, std::string* image, std::string* error) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = std::string("cannot start gnuplot: ") + strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("cannot start gnuplot: ") + strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    char logName[] = "/tmp/zekt_gnuplot_XXXXXX";
    const int log = mkostemp(logName, O_CLOEXEC);
    if (log >= 0) unlink(logName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (log >= 0) posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    char name[] = "gnuplot";
    char* args[] = {name, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, name, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        if (log >= 0) close(log);
        *error = spawned == ENOENT ? "cannot plot: gnuplot is not installed (on Debian: apt install gnuplot-nox)"
                                   : std::string("cannot start gnuplot: ") + strerror(spawned);
        return false;
    }
    {
        const BrokenPipesIgnored ignored;
        exchange(in[1], out[0], script, image);
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    const std::string first = log >= 0 ? firstComplaint(log) : std::string();
    if (log >= 0) close(log);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *error = "gnuplot failed" + (first.empty() ? std::string() : ": " + first);
    return false;
}

bool PlotFile::draw(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
                    int width, int height) {
    const ImageFormat* format = formatOf(file);
    if (!format) {
        *error = "cannot plot " + file + ": cannot tell an image format from its name (" + kImageExtensions + ")";
        return false;
    }
    if (!mTarget.resolve(file, rules, error)) return false;
    const std::string size = format->inches
                                 ? std::to_string(width / 100.0) + "in," + std::to_string(height / 100.0) + "in"
                                 : std::to_string(width) + "," + std::to_string(height);
    const std::string script =
        std::string("set terminal ") + format->terminal + " size " + size + " noenhanced\n" + commands;
    std::string image;
    if (!runGnuplot(script, &image, error)) return false;
    if (!format->complete(image)) {
        *error = "cannot plot " + file + ": gnuplot wrote " +
                 (image.empty()
                      ? std::string("no image")
                      : "an incomplete image (" + std::to_string(image.size()) + " bytes, no " + format->end + ")");
        return false;
    }
    const int fd = mTarget.open(error);
    if (fd < 0) return false;
    bool written;
    {
        const BrokenPipesIgnored ignored;
        written = writeAll(fd, image);
    }
    const int cause = errno;
    const bool closed = close(fd) == 0;
    if (written && closed) return true;
    *error = "cannot write " + file + ": " + writeFailure(written ? errno : cause);
    mTarget.abandon();
    return false;
}

const char kImageExtensions[] = ".png, .jpg, .jpeg, .gif, .svg or .pdf";

bool knownImageName(const std::string& file) { return formatOf(file) != nullptr; }

bool plotImage(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
               int width, int height) {
    PlotFile plot;
    return plot.draw(file, commands, rules, error, width, height) && plot.commit(error);
}

}  // namespace zekthost
