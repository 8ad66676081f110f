/*
 * Draws PNG plots by running gnuplot as a child process and keeping the image in memory until it
 * is known to be whole. plotPng drives a PlotFile: draw settles the target, runGnuplot feeds the
 * script to the child through one pipe and collects the image from another, completePng checks the
 * result, and then the target is opened and written. commit comes last and only after a successful
 * draw. gnuplot's error output goes to an unlinked temporary file, from which the failure message
 * is taken.
 */
#include "gnuplot.h"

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
    // A blocking write could wait for gnuplot to read while gnuplot waits for its output to be
    // taken, and neither would go on.
    fcntl(toGnuplot, F_SETFL, fcntl(toGnuplot, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{fromGnuplot, POLLIN, 0}, {toGnuplot, POLLOUT, 0}};
        if (poll(fds, toGnuplot >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // An error or hang-up also shows in revents, so the write is tried and its failure closes
        // the pipe.
        if (toGnuplot >= 0 && fds[1].revents) {
            const ssize_t n = write(toGnuplot, script.data() + sent, script.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // gnuplot may stop reading early; its own message says why.
            if (sent == script.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // Closing gives gnuplot the end of its script, without which it would wait for
                // more; -1 takes the pipe out of the next poll.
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
    // gnuplot writes through a duplicate of this descriptor and so moves the shared file offset;
    // pread at 0 reads from the start all the same.
    const ssize_t n = pread(log, buf, sizeof buf - 1, 0);
    const std::string said = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    std::string first;
    for (size_t pos = 0; pos < said.size() && first.empty();) {
        size_t end = said.find('\n', pos);
        if (end == std::string::npos) end = said.size();
        first = said.substr(pos, end - pos);
        // gnuplot marks the place of an error with a caret on its own line; such a line becomes
        // empty here and the search goes on.
        first.erase(0, first.find_first_not_of(" \t^"));
        pos = end + 1;
    }
    return first;
}

uint32_t bigEndian32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // The cast keeps a byte above 127 from being sign-extended into the higher bits. The bytes 00
    // 00 01 02 give 258.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Whether `png` is a whole PNG: its signature, then chunks (length, type,
// data, CRC) one after another up to the IEND chunk, which ends the file.
bool completePng(const std::string& png) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.compare(0, 8, kSignature, 8) != 0) return false;
    // A chunk takes 12 bytes besides its data: 4 each for length, type and CRC, and the CRC is
    // skipped unchecked. The position stays within the size, so the subtractions cannot wrap. A
    // first chunk with 13 bytes of data moves it from 8 to 33.
    for (size_t at = 8; png.size() - at >= 12;) {
        const size_t length = bigEndian32(png, at);
        if (length > png.size() - at - 12) return false;
        const bool end = png.compare(at + 4, 4, "IEND") == 0;
        at += 12 + length;
        if (end) return length == 0 && at == png.size();
    }
    return false;
}

// Writes all of `bytes` to `fd`; false with errno set.
bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so the caller gets a cause from here.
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
    // Inside single quotes gnuplot reads two quotes as one: it's becomes 'it''s'.
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

bool runGnuplot(const std::string& script, std::string* image, std::string* error) {
    int in[2], out[2];
    // Close-on-exec leaves the child only the copies made by adddup2; with its own copy of in[1]
    // it would not see the end of its input.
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
    // The open descriptor keeps the file alive, and closing it leaves nothing behind.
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
    // The child holds its own copies now; while out[1] stayed open here, exchange would not see
    // the end of the output.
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
        // Begun after the spawn, since a child inherits an ignored SIGPIPE.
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
    // Resolved first, so a target that is refused costs no gnuplot run.
    if (!mTarget.resolve(file, rules, error)) return false;
    const std::string script = "set terminal pngcairo size " + std::to_string(width) + "," + std::to_string(height) +
                               " noenhanced\n" + commands;
    std::string image;
    if (!runGnuplot(script, &image, error)) return false;
    if (!completePng(image)) {
        *error = "cannot plot " + file + ": gnuplot wrote " +
                 (image.empty() ? std::string("no image")
                                : "an incomplete image (" + std::to_string(image.size()) + " bytes, no IEND chunk)");
        return false;
    }
    const int fd = mTarget.open(error);
    if (fd < 0) return false;
    bool written;
    {
        const BrokenPipesIgnored ignored;
        written = writeAll(fd, image);
    }
    // Saved now, as close may overwrite errno; close can also be the first to report a failed
    // write.
    const int cause = errno;
    const bool closed = close(fd) == 0;
    if (written && closed) return true;
    *error = "cannot write " + file + ": " + writeFailure(written ? errno : cause);
    mTarget.abandon();
    return false;
}

bool plotPng(const std::string& file, const std::string& commands, const OutputRules& rules, std::string* error,
             int width, int height) {
    PlotFile plot;
    return plot.draw(file, commands, rules, error, width, height) && plot.commit(error);
}

}  // namespace zekthost
