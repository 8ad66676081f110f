// What zekt-host does to what sits at OUT: files it replaces, links it writes
// through, FIFOs and devices it writes in place, read-only files it refuses,
// and what a run stopped by a signal (or killed) leaves behind.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"

extern char** environ;

namespace {

using shelltest::HostRun;
using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;
using shelltest::spit;

const std::string kHost = quote(ZEKT_HOST_PATH);
const std::string kPlugin = quote(ZEKT_PLUGIN_PATH);
// The built-in sweep's length, which OUT holds when it was written.
const sf_count_t kSweepFrames = 144000;

mode_t modeOf(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// Frames in a sound file, or -1 when it does not read as one.
sf_count_t framesIn(const std::string& path) {
    SF_INFO info = {};
    std::string error;
    const std::vector<float> s = soundtest::readSamples(path, &info, &error);
    return error.empty() && info.channels > 0 ? static_cast<sf_count_t>(s.size()) / info.channels : -1;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* stopSignalText(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

class HostOutputs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    void TearDown() override {
        if (running > 0) {
            kill(running, SIGKILL);
            waitpid(running, nullptr, 0);
        }
    }

    // Runs a bash script (with pipefail) in the test's folder.
    HostRun script(const std::string& text) { return shelltest::runScript(dir, text); }
    HostRun host(const std::string& args) { return script(kHost + " " + args); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The names in the test's folder (or its folder `sub`), one a line,
    // sorted, hidden ones included, but for those of script() and spawn().
    std::string listing(const std::string& sub = ".") {
        std::vector<std::string> names;
        DIR* d = opendir(path(sub).c_str());
        while (const dirent* e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".script" && n != ".stdout" && n != ".stderr" && n != ".host-out" &&
                n != ".host-err")
                names.push_back(n);
        }
        if (d) closedir(d);
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& n : names) text += n + "\n";
        return text;
    }

    // A FIFO `name` fed with the first 100,000 bytes of `source` and then a
    // trickle of zero bytes, so that a run reading it is slow and can be
    // caught part way. The writer ends when its reader goes.
    void trickleInto(const std::string& name, const std::string& source) {
        ASSERT_EQ(0, mkfifo(path(name).c_str(), 0644));
        ASSERT_EQ(0,
                  system(("cd " + quote(dir) + " && (timeout 120 bash -c 'head -c 100000 " + source +
                          "; while sleep 0.02; do head -c 4096 /dev/zero || exit; done' > " + name + " 2>/dev/null &)")
                             .c_str()));
    }

    // Starts zekt-host with `args` in the test's folder, with the signals'
    // default actions, its output into .host-out and .host-err.
    void spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all = {ZEKT_HOST_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path(".host-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, path(".host-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        ASSERT_EQ(0, chdir(dir.c_str()));
        const int spawned = posix_spawn(&running, argv[0], &actions, &attr, argv.data(), environ);
        ASSERT_EQ(0, chdir(cwd));
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(0, spawned) << strerror(spawned);
    }

    // What the spawned run printed on standard error.
    std::string hostErrors() { return slurp(path(".host-err")); }

    // The spawned run's temporary for `sub`/`name` (a long name cut short in
    // it, matched by its start), or empty.
    std::string temporaryOf(const std::string& sub, const std::string& name) {
        const std::string names = "\n" + listing(sub), start = "\n." + name.substr(0, 200);
        const std::string tag = ".zekt-" + std::to_string(running) + "-";
        const size_t at = names.find(start), end = at == std::string::npos ? at : names.find('\n', at + 1);
        const size_t found = at == std::string::npos ? at : names.find(tag, at);
        return found < end && (name.size() > 200 || found == at + start.size()) ? names.substr(at + 1, end - at - 1)
                                                                                : std::string();
    }

    // Waits until the spawned run's temporary for `sub`/`name` shows (the
    // run is part way through it); false when the run ended first.
    bool waitForTemporary(const std::string& sub, const std::string& name) {
        for (int tries = 0; tries < 12000; ++tries) {
            if (!temporaryOf(sub, name).empty()) return true;
            if (waitpid(running, nullptr, WNOHANG) == running) {
                running = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends `sig` to the spawned run and returns its exit status (-1 when a
    // signal ended it).
    int stop(int sig) {
        kill(running, sig);
        int status = 0;
        waitpid(running, &status, 0);
        running = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Opens the writing end of FIFO `name` once the spawned run has opened
    // it for reading; -1 when the run ended first.
    int openFifoWriter(const std::string& name) {
        for (int tries = 0; tries < 12000; ++tries) {
            const int fd = open(path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            if (errno != ENXIO || waitpid(running, nullptr, WNOHANG) == running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Sends `sig` to each thread of the spawned run but its main one: to the
    // job that waits for input. The job's thread runs the handler before its
    // read returns, so the job sees the stop at its next block.
    int signalJobThreads(int sig) {
        int sent = 0;
        const std::string tasks = "/proc/" + std::to_string(running) + "/task";
        DIR* d = opendir(tasks.c_str());
        while (const dirent* e = d ? readdir(d) : nullptr) {
            const long tid = strtol(e->d_name, nullptr, 10);
            if (tid <= 0 || tid == running) continue;
            if (syscall(SYS_tgkill, running, tid, sig) == 0) ++sent;
        }
        if (d) closedir(d);
        return sent;
    }

    const scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
    pid_t running = 0;
};

// Writes all of `data` to `fd`; false on an error.
bool writeAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A replaced file keeps its mode (and, where the test may set it, its owner);
// one that is read-only is replaced only with --force, and stays read-only.
TEST_F(HostOutputs, ReplacedFileKeepsItsModeAndReadOnlyNeedsForce) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    const bool root = geteuid() == 0;
    const struct {
        mode_t mode;
        const char* options;
        bool replaced;
    } cases[] = {
        {0600, "", true},
        {0640, " --force", true},
        {0444, "", false},
        {0400, " --force", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + c.options);
        spit(path("out.wav"), "precious");
        ASSERT_EQ(0, chmod(path("out.wav").c_str(), c.mode));
        if (root) {
            ASSERT_EQ(0, chown(path("out.wav").c_str(), 1234, 5678));
        }
        const HostRun r = host("process " + kPlugin + " source.wav out.wav --quiet" + c.options);
        if (c.replaced) {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(kSweepFrames, framesIn(path("out.wav")));
        } else {
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("zekt-host: cannot write out.wav: it is read-only (--force replaces it)\n", r.err);
            EXPECT_EQ("precious", slurp(path("out.wav")));
        }
        struct stat st = {};
        ASSERT_EQ(0, stat(path("out.wav").c_str(), &st));
        EXPECT_EQ(c.mode | S_IFREG, st.st_mode);
        if (root) {
            EXPECT_EQ(1234u, st.st_uid);
            EXPECT_EQ(5678u, st.st_gid);
        }
        EXPECT_EQ("out.wav\nsource.wav\n", listing());
        unlink(path("out.wav").c_str());
    }
}

// A new file's space is taken at once for the audio it will hold, and none
// is left taken past its end.
TEST_F(HostOutputs, NewFileHoldsNoSpacePastItsEnd) {
    for (const char* args : {"--encoding float", "--encoding pcm16", "--type raw --encoding pcm24"}) {
        SCOPED_TRACE(args);
        const HostRun r = host("process " + kPlugin + " out.wav --quiet " + args);
        ASSERT_EQ(0, r.status) << r.err;
        struct stat st = {};
        ASSERT_EQ(0, stat(path("out.wav").c_str(), &st));
        const long long size = st.st_size, page = 4096;
        EXPECT_LE(static_cast<long long>(st.st_blocks) * 512, (size + page - 1) / page * page) << size;
        EXPECT_EQ("out.wav\n", listing());
        unlink(path("out.wav").c_str());
    }
}

// A link stays a link: the file it leads to (through a chain, relative
// targets, or one that does not exist yet) is what gets written.
TEST_F(HostOutputs, LinksAreWrittenThrough) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    ASSERT_EQ(0, mkdir(path("store").c_str(), 0755));
    const struct {
        const char* setup;   // run in the test's folder
        const char* target;  // the file that must hold the output
    } cases[] = {
        {"echo old > store/take.wav && ln -s store/take.wav out.wav", "store/take.wav"},
        {"echo old > take.wav && ln -s ../take.wav store/hop.wav && ln -s store/hop.wav out.wav", "take.wav"},
        {"ln -s \"$PWD/store/new.wav\" out.wav", "store/new.wav"},
        {"ln -s store/missing.wav out.wav", "store/missing.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        ASSERT_EQ(0, script(c.setup).status);
        const std::string link = script("readlink out.wav").out;
        const HostRun r = host("process " + kPlugin + " source.wav out.wav --quiet");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(link, script("readlink out.wav").out);
        EXPECT_EQ(kSweepFrames, framesIn(path(c.target)));
        EXPECT_EQ(std::string::npos, (listing() + listing("store")).find(".zekt-"));
        ASSERT_EQ(0, script("rm -f out.wav take.wav store/*").status);
    }
}

// A FIFO is written in place for its reader, in a format that streams; one
// that needs to seek is refused before the FIFO is opened (no reader needed).
TEST_F(HostOutputs, FifoIsStreamedToItsReader) {
    ASSERT_EQ(0, mkfifo(path("out.flac").c_str(), 0644));
    // The reader is stopped when the run fails or did not write the FIFO.
    HostRun r = script("cat out.flac > got.flac & reader=$!; " + kHost + " process " + kPlugin +
                       " out.flac --quiet; status=$?; if [ $status != 0 ] || [ ! -p out.flac ]; then kill $reader; fi; "
                       "wait $reader; exit $status");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(S_ISFIFO(modeOf(path("out.flac"))));
    EXPECT_EQ(kSweepFrames, framesIn(path("got.flac")));

    ASSERT_EQ(0, mkfifo(path("out.wav").c_str(), 0644));
    r = host("process " + kPlugin + " out.wav");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(
        "zekt-host: cannot write wav to out.wav: it is a FIFO (au, flac, ogg and raw stream; others need a "
        "file)\n",
        r.err);
    EXPECT_TRUE(S_ISFIFO(modeOf(path("out.wav"))));
    EXPECT_EQ("got.flac\nout.flac\nout.wav\n", listing());
}

// A FIFO whose reader leaves part way fails only its own job of a batch:
// one line names it, the other files are written, no temporary is left.
TEST_F(HostOutputs, FifoWhoseReaderLeftFailsOnlyItsJob) {
    ASSERT_EQ(0, host("process " + kPlugin + " f1.wav --quiet").status);
    ASSERT_EQ(0, script("for i in 2 3 4 5 6; do cp f1.wav f$i.wav; done && mkdir bo && mkfifo bo/f1.au").status);
    // The reader takes less than the sweep's 1.1 MB and the pipe's buffer hold.
    const HostRun r = script("head -c 100000 bo/f1.au >/dev/null & reader=$!; " + kHost + " process " + kPlugin +
                             " --outdir bo --type au --jobs 6 f?.wav; status=$?; kill $reader 2>/dev/null; "
                             "wait $reader; exit $status");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("zekt-host: cannot write bo/f1.au: the reader closed it (Broken pipe)\n", r.err);
    EXPECT_TRUE(has(r.out, "done:    5 of 6 files processed, 1 failed\n")) << r.out;
    EXPECT_EQ("f1.au\nf2.au\nf3.au\nf4.au\nf5.au\nf6.au\n", listing("bo"));
    EXPECT_EQ(kSweepFrames, framesIn(path("bo/f6.au")));
}

// Standard output whose reader left, whether it carries the audio or a
// batch's report, ends the run with one line and exit status 1; the batch's
// temporaries go with it.
TEST_F(HostOutputs, StandardOutputWhoseReaderLeftEndsTheRun) {
    ASSERT_EQ(0, host("process " + kPlugin + " a.wav --quiet").status);
    ASSERT_EQ(0, script("for i in b c d; do cp a.wav $i.wav; done && mkdir od").status);
    const std::string line = "zekt-host: cannot write standard output: the reader closed it (Broken pipe)";
    HostRun r = script(kHost + " process " + kPlugin + " a.wav - --type au | head -c 100000 >/dev/null");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(line + "\n", r.err);
    // A pipe whose reader has gone before the run starts, SIGPIPE as a shell leaves it.
    r = script(
        "python3 -c 'import os, signal, sys\nsignal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
        "r, w = os.pipe(); os.close(r); os.dup2(w, 1); os.execv(sys.argv[1], sys.argv[1:])' " +
        kHost + " process " + kPlugin + " --outdir od --jobs 4 a.wav b.wav c.wav d.wav");
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.err, line + "; ")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_FALSE(has(listing("od"), ".zekt-")) << listing("od");
}

// What cannot be written in place or replaced gets one line naming it.
TEST_F(HostOutputs, UnwritableKindsAreRefused) {
    const struct {
        const char* setup;
        const char* args;
        const char* line;
    } cases[] = {
        {"mkdir out.wav", "out.wav", "cannot write out.wav: it is a folder"},
        {"python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"out.wav\")'", "out.wav",
         "cannot write out.wav: it is a socket"},
        {"ln -s a.wav out.wav && ln -s out.wav a.wav", "out.wav", "cannot write out.wav: Too many levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        ASSERT_EQ(0, script(c.setup).status);
        const HostRun r = host("process " + kPlugin + " " + c.args + " --type wav");
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
        EXPECT_EQ(1u, lines(r.err)) << r.err;
        ASSERT_EQ(0, script("rm -rf ./*").status);
    }
}

// A device node is written in place, whatever the format when it can seek:
// as root, in a private mount namespace with a null device of its own.
TEST_F(HostOutputs, DeviceIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root (mknod in a private mount namespace)";
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
    ASSERT_EQ(0, mkdir(path("dev").c_str(), 0755));
    const bool plots = system("command -v gnuplot >/dev/null 2>&1") == 0;
    spit(path("dev.sh"), "set -e\nmount -t tmpfs none dev\nmknod dev/null c 1 3\n" + kHost + " process " + kPlugin +
                             " dev/null --type wav --quiet >/dev/null\n" +
                             (plots ? kHost + " curve " + kPlugin + " --plot dev/null >/dev/null\n" : "") +
                             "stat -c %F dev/null\nls -A dev\n");
    const HostRun r = script("unshare -m bash dev.sh");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("character special file\nnull\n", r.out);
}

// Batch outputs and the plot follow the same rules.
TEST_F(HostOutputs, BatchAndPlotFollowTheSameRules) {
    ASSERT_EQ("", soundtest::writeSamples(path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000,
                                          std::vector<float>(1000, 0.25f), false));
    ASSERT_EQ(0, script("cp a.wav b.wav && mkdir od store && ln -s ../store/a.wav od/a.wav && echo keep > od/b.wav "
                        "&& chmod 444 od/b.wav")
                     .status);
    HostRun r = host("process " + kPlugin + " --outdir od a.wav b.wav");
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.err, "cannot write od/b.wav: it is read-only (--force replaces it)")) << r.err;
    EXPECT_TRUE(S_ISLNK(modeOf(path("od/a.wav"))));
    EXPECT_EQ(1000, framesIn(path("store/a.wav")));
    EXPECT_EQ("keep\n", slurp(path("od/b.wav")));
    r = host("process " + kPlugin + " --outdir od a.wav b.wav --force");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1000, framesIn(path("od/b.wav")));
    EXPECT_EQ(0444u | S_IFREG, modeOf(path("od/b.wav")));

    if (system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    ASSERT_EQ(0, script("echo old > store/c.png && chmod 444 store/c.png && ln -s store/c.png c.png").status);
    r = host("curve " + kPlugin + " --plot c.png");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("zekt-host: cannot write c.png: it is read-only (--force replaces it)\n", r.err);
    r = host("curve " + kPlugin + " --plot c.png --force");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(S_ISLNK(modeOf(path("c.png"))));
    EXPECT_EQ(0444u | S_IFREG, modeOf(path("store/c.png")));
    EXPECT_EQ(std::string("\x89PNG", 4), slurp(path("store/c.png")).substr(0, 4));
    EXPECT_EQ("a.wav\nc.png\n", listing("store"));
}

// A plot cut short is not put in place: the old image stays, exit status 1,
// no temporary left. Cut by a file size limit, as a full disk cuts it (with
// SIGXFSZ ignored, so that a write past it fails as one on a full disk
// does), or by a gnuplot that stops part way and still exits with 0.
TEST_F(HostOutputs, PlotCutShortLeavesTheOldImage) {
    if (system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    ASSERT_EQ(0, host("curve " + kPlugin + " --levels 0.5 --plot c.png >/dev/null").status);
    const std::string old = slurp(path("c.png"));
    ASSERT_GT(old.size(), 20480u);
    ASSERT_EQ(0, script("mkdir cut && cp c.png cut/whole.png && printf '#!/bin/sh\\ncat >/dev/null\\nhead -c 20480 "
                        "%s\\n' \"$PWD/cut/whole.png\" > cut/gnuplot && chmod +x cut/gnuplot")
                     .status);
    const struct {
        const char* how;
        const char* line;
    } cases[] = {
        {"trap '' XFSZ; ulimit -f 20;", "cannot write c.png: File too large"},
        {"PATH=\"$PWD/cut:$PATH\"",
         "cannot plot c.png: gnuplot wrote an incomplete image (20480 bytes, no IEND chunk)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const HostRun r = script(std::string(c.how) + " " + kHost + " curve " + kPlugin + " --plot c.png >/dev/null");
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("zekt-host: " + std::string(c.line) + "\n", r.err);
        EXPECT_TRUE(old == slurp(path("c.png"))) << "c.png was replaced";
        EXPECT_EQ("c.png\ncut\n", listing());
    }
}

// The images of one analyze --plot are put in place together or not at all:
// with a size limit that the smallest fits and the largest does not, every
// old image stays as it was.
TEST_F(HostOutputs, AnalyzePlotsArePutInPlaceTogether) {
    if (system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    ASSERT_EQ(0, script("mkdir plots probe").status);
    const std::string args = "analyze " + kPlugin + " --levels 0.7 --plot ";
    ASSERT_EQ(0, host(args + "plots --amplitude -12 >/dev/null").status);  // the old images, unlike the new
    ASSERT_EQ(0, host(args + "probe >/dev/null").status);                  // the new images' sizes
    const std::string names = listing("plots");
    ASSERT_EQ(names, listing("probe"));
    std::vector<std::string> old;
    size_t smallest = SIZE_MAX, largest = 0;
    for (const std::string name : {"aliasing-level-0.7.png", "spectrum-level-0.7.png", "thd.png"}) {
        old.push_back(slurp(path("plots/" + name)));
        const size_t size = slurp(path("probe/" + name)).size();
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
    }
    const size_t limitKib = smallest / 1024 + 1;
    ASSERT_LT(limitKib * 1024, largest);
    const HostRun r =
        script("trap '' XFSZ; ulimit -f " + std::to_string(limitKib) + "; " + kHost + " " + args + "plots >/dev/null");
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(has(r.err, ": File too large\n")) << r.err;
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_EQ(names, listing("plots"));
    size_t i = 0;
    for (const std::string name : {"aliasing-level-0.7.png", "spectrum-level-0.7.png", "thd.png"})
        EXPECT_TRUE(old[i++] == slurp(path("plots/" + name))) << name << " was replaced";
}

// The longest name the file system takes works as OUT, in a single run and
// in a batch: the temporary's name is cut short to fit, at a character.
TEST_F(HostOutputs, TheLongestNameWorksAsOut) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    ASSERT_EQ(0, mkdir(path("od").c_str(), 0755));
    std::string accented;
    while (accented.size() + 2 <= NAME_MAX - 4) accented += "\xc3\xa9";  // é
    accented += std::string(NAME_MAX - 4 - accented.size(), 'e') + ".wav";
    for (const std::string& name : {std::string(NAME_MAX - 4, 'a') + ".wav", accented}) {
        ASSERT_EQ(static_cast<size_t>(NAME_MAX), name.size());
        HostRun r = host("process " + kPlugin + " source.wav " + quote(name) + " --quiet");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(kSweepFrames, framesIn(path(name)));
        r = host("process " + kPlugin + " --outdir od --quiet " + quote(name));
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(kSweepFrames, framesIn(path("od/" + name)));
        EXPECT_EQ(name + "\n", listing("od"));
        EXPECT_FALSE(has(listing(), ".zekt-")) << listing();
        ASSERT_EQ(0, script("rm " + quote(name) + " od/*").status);
    }
}

// A replaced file keeps its set-uid and set-gid bits when its owner, not
// root, runs the host: they are set after the writes, which clear them. As
// root, the host runs as nobody in a folder of nobody's.
TEST_F(HostOutputs, SetIdBitsSurviveTheirOwnersRun) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    std::string as, hostPath = kHost, pluginPath = kPlugin;
    char copies[] = "/tmp/zekt_setid_XXXXXX";
    if (geteuid() == 0) {
        if (system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        ASSERT_EQ(0, chmod(dir.c_str(), 0755));
        ASSERT_EQ(0, script("chown nobody:nogroup . source.wav").status);
        // The build tree may lie under a folder that nobody cannot enter:
        // nobody runs copies of the host and the plug-in.
        ASSERT_NE(nullptr, mkdtemp(copies));
        ASSERT_EQ(0, chmod(copies, 0755));
        hostPath = quote(std::string(copies) + "/zekt-host");
        pluginPath = quote(std::string(copies) + "/zekt_distortion.so");
        ASSERT_EQ(0, script("cp " + kHost + " " + hostPath + " && cp " + kPlugin + " " + pluginPath).status);
    }
    for (mode_t mode : {mode_t{04755}, mode_t{02750}, mode_t{06700}}) {
        SCOPED_TRACE(std::to_string(mode));
        ASSERT_EQ(0, script(as + "cp source.wav out.wav").status);
        ASSERT_EQ(0, chmod(path("out.wav").c_str(), mode));
        const HostRun r =
            script(as + hostPath + " process " + pluginPath + " source.wav out.wav --quiet --param Level=0.9");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(mode | S_IFREG, modeOf(path("out.wav")));
        EXPECT_EQ("out.wav\nsource.wav\n", listing());
        unlink(path("out.wav").c_str());
    }
    if (!as.empty()) {
        ASSERT_EQ(0, script(std::string("rm -rf ") + copies).status);
    }
}

// An Ogg or FLAC OUT whose close fails (its encoder's last pages or frames
// and its header are written there) gets one line on standard error with the
// system's cause, nothing on standard output, and an existing OUT stays as it
// was: here the file-size limit is one byte short of the whole file, and
// again where the first writes pass it.
TEST_F(HostOutputs, AFailedCloseNamesItsCause) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    for (const char* name : {"out.ogg", "out.flac"}) {
        ASSERT_EQ(0, host("process " + kPlugin + " source.wav whole-" + name + " --quiet").status);
        struct stat whole = {};
        ASSERT_EQ(0, stat(path(std::string("whole-") + name).c_str(), &whole));
        for (long long limit : {static_cast<long long>(whole.st_size) - 1, 3000LL}) {
            SCOPED_TRACE(std::string(name) + " limited to " + std::to_string(limit) + " bytes");
            spit(path(name), "precious");
            const HostRun r = script("trap '' XFSZ; prlimit --fsize=" + std::to_string(limit) + " " + kHost +
                                     " process " + kPlugin + " source.wav " + name + " --quiet");
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("", r.out);
            EXPECT_EQ("zekt-host: cannot write " + std::string(name) + ": File too large\n", r.err);
            EXPECT_TRUE(slurp(path(name)) == "precious") << "OUT was replaced";
            EXPECT_EQ(std::string(name) + "\nsource.wav\nwhole-" + name + "\n", listing());
        }
        unlink(path(name).c_str());
        unlink(path(std::string("whole-") + name).c_str());
    }
}

// A stop signal part way through a single run: the temporary goes, an
// existing OUT is as it was, and the exit status is 128 + the signal.
TEST_F(HostOutputs, StopSignalLeavesASingleRunsOutputAlone) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        spit(path("out.wav"), "precious");
        trickleInto("in.wav", "source.wav");
        spawn({"process", ZEKT_PLUGIN_PATH, "in.wav", "out.wav", "--quiet"});
        ASSERT_TRUE(waitForTemporary(".", "out.wav")) << hostErrors();
        EXPECT_EQ(128 + sig, stop(sig));
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ("zekt-host: interrupted by " + name + ": out.wav was not written\n", hostErrors());
        EXPECT_EQ("precious", slurp(path("out.wav")));
        EXPECT_EQ("in.wav\nout.wav\nsource.wav\n", listing());
        unlink(path("in.wav").c_str());
    }
}

// A stop signal part way through a batch (one job at a time): the file
// finished before it stays, the one being written leaves its old OUT, and
// the rest are not started.
TEST_F(HostOutputs, StopSignalKeepsTheFilesABatchFinished) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    ASSERT_EQ(0, mkdir(path("od").c_str(), 0755));
    ASSERT_EQ(0, script("cp source.wav first.wav && cp source.wav last.wav").status);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        spit(path("od/slow.wav"), "precious");
        trickleInto("slow.wav", "source.wav");
        spawn({"process", ZEKT_PLUGIN_PATH, "--outdir", "od", "--jobs", "1", "first.wav", "slow.wav", "last.wav"});
        ASSERT_TRUE(waitForTemporary("od", "slow.wav")) << hostErrors();
        EXPECT_EQ(128 + sig, stop(sig));
        EXPECT_TRUE(has(hostErrors(), ": 1 of 3 files finished; the others were not written\n")) << hostErrors();
        EXPECT_EQ(kSweepFrames, framesIn(path("od/first.wav")));
        EXPECT_EQ("precious", slurp(path("od/slow.wav")));
        EXPECT_EQ("first.wav\nslow.wav\n", listing("od"));
        ASSERT_EQ(0, script("rm od/first.wav slow.wav").status);
    }
}

// A stop signal that the job sees between two blocks, as a run on a regular
// file or a pipe that keeps flowing sees it (the runs above are stuck in a
// read, and the grace after the signal removes their temporaries for them).
// The job waits on a FIFO that the test feeds; the signal goes to the job's
// thread, and then one more piece of input and the end arrive: the job
// writes that block, stops before the next, and removes its own temporary.
// One run alone, with each signal, and a batch (one job at a time).
TEST_F(HostOutputs, StopSignalSeenBetweenBlocksRemovesTheTemporary) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    ASSERT_EQ(0, mkdir(path("od").c_str(), 0755));
    ASSERT_EQ(0, script("cp source.wav first.wav && cp source.wav last.wav").status);
    const std::string source = slurp(path("source.wav"));
    ASSERT_GT(source.size(), 200000u);
    const struct {
        int sig;
        bool batch;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.batch ? ", batch" : ", one run"));
        const std::string outDir = c.batch ? "od" : ".", out = c.batch ? "od/slow.wav" : "out.wav";
        spit(path(out), "precious");
        ASSERT_EQ(0, mkfifo(path("slow.wav").c_str(), 0644));
        if (c.batch)
            spawn({"process", ZEKT_PLUGIN_PATH, "--outdir", "od", "--jobs", "1", "first.wav", "slow.wav", "last.wav"});
        else
            spawn({"process", ZEKT_PLUGIN_PATH, "slow.wav", "out.wav", "--quiet"});
        const int fifo = openFifoWriter("slow.wav");
        ASSERT_LE(0, fifo) << hostErrors();
        ASSERT_TRUE(writeAll(fifo, source.substr(0, 100000)));
        ASSERT_TRUE(waitForTemporary(outDir, c.batch ? "slow.wav" : "out.wav")) << hostErrors();
        EXPECT_LE(1, signalJobThreads(c.sig));
        // The job's read ends with a partial block; were the stop not seen,
        // the next read would find the input cut short.
        EXPECT_TRUE(writeAll(fifo, source.substr(100000, 4096)));
        close(fifo);
        int status = 0;
        waitpid(running, &status, 0);
        running = 0;
        ASSERT_TRUE(WIFEXITED(status)) << hostErrors();
        EXPECT_EQ(128 + c.sig, WEXITSTATUS(status)) << hostErrors();
        EXPECT_EQ("precious", slurp(path(out)));
        if (c.batch) {
            EXPECT_TRUE(has(hostErrors(), ": 1 of 3 files finished; the others were not written\n")) << hostErrors();
            EXPECT_EQ(kSweepFrames, framesIn(path("od/first.wav")));
            EXPECT_EQ("first.wav\nslow.wav\n", listing("od"));
            ASSERT_EQ(0, script("rm od/first.wav").status);
        } else {
            EXPECT_EQ("zekt-host: interrupted by " + std::string(stopSignalText(c.sig)) + ": out.wav was not written\n",
                      hostErrors());
            EXPECT_EQ("first.wav\nlast.wav\nod\nout.wav\nslow.wav\nsource.wav\n", listing());
        }
        unlink(path("slow.wav").c_str());
    }
}

// After SIGKILL the temporary stays, named for its process (a long name cut
// short in it); the next run into the folder removes it, and leaves a live
// process's temporary, another user's and a file that only looks like one.
TEST_F(HostOutputs, NextRunRemovesTheTemporariesOfDeadRuns) {
    ASSERT_EQ(0, host("process " + kPlugin + " source.wav --quiet").status);
    trickleInto("in.wav", "source.wav");
    const std::string longest = std::string(NAME_MAX - 4, 'o') + ".wav";
    spawn({"process", ZEKT_PLUGIN_PATH, "in.wav", longest, "--quiet"});
    ASSERT_TRUE(waitForTemporary(".", longest)) << hostErrors();
    const std::string killed = std::to_string(running);
    const std::string dead = temporaryOf(".", longest);
    EXPECT_EQ(-1, stop(SIGKILL));
    ASSERT_TRUE(has(listing(), dead + "\n"));

    const std::string live = ".b.wav.zekt-" + std::to_string(getpid()) + "-Ab12Cd";
    const std::string lookalike = ".c.wav.zekt-" + killed + "-x";
    spit(path(live), "live");
    spit(path(lookalike), "mine");
    std::string others;
    if (geteuid() == 0) {
        others = ".d.wav.zekt-" + killed + "-Ab12Cd";
        spit(path(others), "theirs");
        ASSERT_EQ(0, chown(path(others).c_str(), 1234, 1234));
    }
    const HostRun r = host("process " + kPlugin + " out.wav --quiet");
    EXPECT_EQ(0, r.status) << r.err;
    const std::string after = listing();
    EXPECT_FALSE(has(after, dead)) << after;
    EXPECT_TRUE(has(after, live + "\n")) << after;
    EXPECT_TRUE(has(after, lookalike + "\n")) << after;
    if (!others.empty()) {
        EXPECT_TRUE(has(after, others + "\n")) << after;
    }
}

}  // namespace
