// zekt-host live against a JACK server that each test starts for itself: the
// 64-bit server with its dummy driver under a private name, stopped by its
// process id. Nothing here asserts a time; the waits are generous timeouts.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"

#include "support/curve.h"
#include "support/step.h"

namespace {

using shelltest::HostRun;
using shelltest::quote;
using shelltest::slurp;

using curveref::scalarReference;

using Clock = std::chrono::steady_clock;
const std::chrono::seconds kTimeout(60);

void quiet(const char*) {}

bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// The number after `label` on its line of `text`, or -1.
long long numberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return strtoll(text.c_str() + at + label.size(), nullptr, 10);
}

// JACK keeps what its servers and clients share in /dev/shm, for every
// server on the machine at once: the servers' registry (eight servers at
// most; one that was killed keeps its entry), the semaphores, the metadata
// database, and the socket on which a client opening hears from its server,
// which is named after the client alone. Two clients of one name opening at
// the same time on two servers take each other's socket there, and one of
// them fails to open. So this process and everything it starts (the
// servers, the clients) get an empty /dev/shm and IPC namespace of their
// own, which go with them: no other run of the tests on the machine, at the
// same time or before, meets them. Where that is not permitted (not root),
// the tests share the machine's, as any JACK client does.
bool jackFilesOfOurOwn() {
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) return false;
    // Mounts made here must not reach the machine's mount namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("zekt-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

class LiveTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        [[maybe_unused]] static const bool ownFiles = [] {
            const bool own = jackFilesOfOurOwn();
            if (!own) printf("JACK's files in /dev/shm are shared with other runs (%s)\n", strerror(errno));
            return own;
        }();
        // A name no other run uses, now or before: where /dev/shm is shared,
        // a killed server's semaphores stay there under its name.
        serverName = "zekt-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device()() % 100000);
        setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    }
    void TearDown() override {
        stopServer();
        if (HasFailure()) {
            scratch.keep();
            printf("kept %s\n", dir.c_str());
        }
    }

    // Starts jackd and waits until a client can connect.
    void startServer() {
        const std::string log = path("jackd.log");
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            execlp("jackd", "jackd", "-n", serverName.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                   "256", static_cast<char*>(nullptr));
            fprintf(stderr, "cannot run jackd: %s (scripts/setup.sh installs it)\n", strerror(errno));
            _exit(127);
        }
        const auto deadline = Clock::now() + kTimeout;
        while (Clock::now() < deadline) {
            int status = 0;
            ASSERT_EQ(0, waitpid(server, &status, WNOHANG)) << "jackd ended early:\n" << slurp(log);
            if (serverAnswers()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "jackd did not answer within " << kTimeout.count() << " s:\n" << slurp(log);
    }

    void stopServer() {
        if (server <= 0) return;
        kill(server, SIGCONT);  // a test may have held it
        kill(server, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(server, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(server, SIGKILL);
                waitpid(server, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server = -1;
    }

    // Whether a server with our name takes a client; never starts one.
    bool serverAnswers() {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        jack_status_t status;
        jack_client_t* c =
            jack_client_open("zekt-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, serverName.c_str());
        if (!c) return false;
        jack_client_close(c);
        return true;
    }

    HostRun host(const std::string& args) {
        const std::string o = path(".stdout"), e = path(".stderr");
        const std::string cmd = quote(ZEKT_HOST_PATH) + " " + args + " >" + quote(o) + " 2>" + quote(e) + " </dev/null";
        const int raw = system(cmd.c_str());
        return HostRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void writeFile(const std::string& name, int channels, const std::vector<float>& samples, int rate = 48000) {
        ASSERT_EQ("",
                  soundtest::writeSamples(path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate, samples, false));
    }

    std::vector<float> readFile(const std::string& name, SF_INFO* info) {
        std::string error;
        const std::vector<float> s = soundtest::readSamples(path(name), info, &error);
        EXPECT_EQ("", error);
        return s;
    }

    scratch::ScratchDir scratch;
    const std::string dir = scratch.path();
    std::string serverName;
    pid_t server = -1;
};

const std::string plugin() { return quote(ZEKT_PLUGIN_PATH); }

// A signal that covers the curve: two sines up to +-1.5, with exact zeros,
// ones and a negative zero; its length is no multiple of a cycle or a chunk.
std::vector<float> testSignal(size_t frames, int channels) {
    std::vector<float> s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(1.5 * sin(static_cast<double>(i) * 0.0131) * cos(static_cast<double>(i) * 0.00071));
    s[0] = 0.0f;
    s[1] = -0.0f;
    s[2] = 1.0f;
    s[3] = -1.0f;
    return s;
}

void expectSameSamples(const std::vector<float>& want, const std::vector<float>& got, const std::string& what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    size_t differing = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (sameBits(want[i], got[i])) continue;
        if (differing++ < 5)
            ADD_FAILURE() << what << ": sample " << i << ": expected " << want[i] << ", got " << got[i];
    }
    EXPECT_EQ(0u, differing) << what << ": samples that differ";
}

// Playing a file and recording the unit's output gives what `process` gives on
// the same file: the recording starts at the file's first frame, with nothing
// dropped, added or shifted. The scalar path is also checked bit for bit
// against the curve in extended precision.
TEST_F(LiveTest, PlayAndRecordGiveTheSamplesOfProcess) {
    startServer();
    const int channels = 2;
    const size_t frames = 72077;
    const std::vector<float> in = testSignal(frames, channels);
    writeFile("in.wav", channels, in);
    std::vector<std::string> paths = {"auto", "scalar"};
    if (__builtin_cpu_supports("sse")) paths.push_back("sse");
    for (const std::string& p : paths) {
        SCOPED_TRACE("--path " + p);
        {
            const HostRun r = host("process " + plugin() + " " + quote(path("in.wav")) + " " + quote(path("ref.wav")) +
                                   " --param Level=0.7" + (p == "auto" ? "" : " --path " + p));
            ASSERT_EQ(0, r.status) << r.err;
        }
        // An xrun on a loaded machine does not touch the recording (the file
        // feeds the unit directly), so the samples are checked on every
        // attempt; the run must also manage one attempt without xruns.
        long long xruns = -1;
        for (int attempt = 0; attempt < 5 && xruns != 0; ++attempt) {
            const HostRun r = host("live " + plugin() + " --play " + quote(path("in.wav")) + " --record " +
                                   quote(path("out.wav")) + " --param Level=0.7 --path " + p);
            ASSERT_EQ(0, r.status) << r.err << r.out;
            EXPECT_NE(std::string::npos, r.out.find("ended:    at the end of the file")) << r.out;
            EXPECT_EQ(static_cast<long long>(frames), numberAfter(r.out, "frames:")) << r.out;
            EXPECT_NE(std::string::npos, r.out.find("cpu load:")) << r.out;
            if (p != "auto") {
                EXPECT_NE(std::string::npos, r.out.find(", " + p + " path,")) << r.out;
            }
            xruns = numberAfter(r.out, "xruns:");
            ASSERT_GE(xruns, 0) << r.out;
            if (xruns != 0) printf("attempt %d: %lld xruns\n", attempt + 1, xruns);

            SF_INFO info;
            const std::vector<float> out = readFile("out.wav", &info);
            EXPECT_EQ(48000, info.samplerate);
            EXPECT_EQ(channels, info.channels);
            EXPECT_EQ(SF_FORMAT_FLOAT, info.format & SF_FORMAT_SUBMASK);
            SF_INFO refInfo;
            expectSameSamples(readFile("ref.wav", &refInfo), out, "live against process");
            if (p == "scalar") {
                std::vector<float> want(in.size());
                for (size_t i = 0; i < in.size(); ++i) want[i] = scalarReference(in[i], 0.7f);
                expectSameSamples(want, out, "live against the curve");
            }
            if (HasFailure()) return;
        }
        if (ZEKT_JUDGE_XRUNS) {
            EXPECT_EQ(0, xruns) << "every attempt at 256 frames per cycle had xruns";
        } else if (xruns != 0) {
            printf("sanitizer build: xruns reported, not judged\n");
        }
    }
}

// A child process with a pipe to its standard input and one from its output.
class Child {
public:
    bool start(const std::vector<std::string>& args, const std::string& errPath) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        mPid = fork();
        if (mPid < 0) return false;
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mIn = in[1];
        mOut = out[0];
        return true;
    }
    ~Child() {
        if (mIn >= 0) close(mIn);
        if (mOut >= 0) close(mOut);
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }

    void write(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(mIn, text.data(), text.size()));
    }

    // Reads output until it holds `what`; false after the timeout or at its end.
    bool waitFor(const std::string& what) {
        const auto deadline = Clock::now() + kTimeout;
        while (mText.find(what) == std::string::npos) {
            if (Clock::now() > deadline || !readSome(100)) return false;
        }
        return true;
    }

    // Waits for the exit and returns the status, reading the rest of the output.
    int wait() {
        const auto deadline = Clock::now() + kTimeout;
        while (Clock::now() < deadline && readSome(100)) {}
        int status = 0;
        while (waitpid(mPid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void interrupt() { kill(mPid, SIGINT); }
    const std::string& text() const { return mText; }

private:
    // False once the output has ended.
    bool readSome(int ms) {
        pollfd fd = {mOut, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return true;
        char buf[1024];
        const ssize_t n = read(mOut, buf, sizeof buf);
        if (n <= 0) return false;
        mText.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t mPid = -1;
    int mIn = -1, mOut = -1;
    std::string mText;
};

// A JACK client of the test's own with one input port that keeps every frame
// it receives, in order.
class Listener {
public:
    ~Listener() { close(); }
    bool open(const std::string& server, size_t capacity) {
        mSamples.assign(capacity, 0.0f);
        jack_status_t status;
        mClient =
            jack_client_open("zekt-test-listener", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, server.c_str());
        if (!mClient) return false;
        mPort = jack_port_register(mClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return mPort && jack_set_process_callback(mClient, process, this) == 0 && jack_activate(mClient) == 0;
    }
    bool listenTo(const std::string& port) { return jack_connect(mClient, port.c_str(), jack_port_name(mPort)) == 0; }
    void close() {
        if (mClient) jack_client_close(mClient);
        mClient = nullptr;
    }
    size_t frames() const { return mFrames.load(std::memory_order_acquire); }
    float at(size_t frame) const { return mSamples[frame]; }

private:
    static int process(jack_nframes_t n, void* arg) {
        Listener* self = static_cast<Listener*>(arg);
        const float* in = static_cast<const float*>(jack_port_get_buffer(self->mPort, n));
        const size_t done = self->mFrames.load(std::memory_order_relaxed);
        const size_t keep = std::min<size_t>(n, self->mSamples.size() - done);
        std::copy(in, in + keep, self->mSamples.begin() + static_cast<long>(done));
        self->mFrames.store(done + keep, std::memory_order_release);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::vector<float> mSamples;
    std::atomic<size_t> mFrames{0};
};

// The text between `before` and the next `after` in `text`, or "".
std::string between(const std::string& text, const std::string& before, const std::string& after) {
    const size_t from = text.find(before);
    if (from == std::string::npos) return "";
    const size_t to = text.find(after, from + before.size());
    return to == std::string::npos ? "" : text.substr(from + before.size(), to - from - before.size());
}

// Levels typed on standard input while the unit runs take effect from the
// frames the client names, and Ctrl-C ends the run with the recording kept.
// The first level is typed while the server is held between two cycles, so
// the next cycle is known: a listener on the unit's output must hear that
// whole cycle at the new level. The second level is typed only after the
// first was confirmed, which the client does once frames have run with it:
// so the second change falls in the middle of the run.
// Levels typed while a run plays: one run of the client with a listener of
// the test's own on its output, the server held while the level is typed.
class TypedLevels : public LiveTest {
protected:
    // *heard: the cycle right after the hold was heard at the new level, from
    // the frame the client announced.
    void runOnce(const std::vector<float>& in, bool* heard) {
        Child child;
        // Without smoothing, so that a level applies whole from its frame.
        ASSERT_TRUE(child.start({ZEKT_HOST_PATH, "live", ZEKT_PLUGIN_PATH, "--play", path("in.wav"), "--record",
                                 path("out.wav"), "--path", "scalar", "--param", "Level=0", "--smooth", "0"},
                                path("err.txt")));
        ASSERT_TRUE(child.waitFor("running:")) << child.text() << slurp(path("err.txt"));
        const std::string client = between(child.text(), "client '", "'");
        Listener listener;
        ASSERT_TRUE(listener.open(serverName, in.size())) << "cannot open a client on " << serverName;
        ASSERT_TRUE(listener.listenTo(client + ":out_1")) << client << ":out_1\n" << child.text();
        for (auto deadline = Clock::now() + kTimeout; listener.frames() < 4096;) {
            ASSERT_LT(Clock::now(), deadline) << "the listener heard " << listener.frames() << " frames";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        // Hold the server between cycles; once the listener hears nothing more,
        // the next cycle is the one right after the request.
        ASSERT_EQ(0, kill(server, SIGSTOP));
        size_t held = listener.frames();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const size_t now = listener.frames();
            quiet = now == held ? quiet + 1 : 0;
            held = now;
        }
        // Lines are handled in order: the error for the second comes after the request of the first.
        child.write("Level=0.3\nVolume=0.5\n");
        for (auto deadline = Clock::now() + kTimeout;
             slurp(path("err.txt")).find("unknown parameter 'Volume'") == std::string::npos;) {
            if (Clock::now() > deadline) kill(server, SIGCONT);
            ASSERT_LT(Clock::now(), deadline) << slurp(path("err.txt"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(0, kill(server, SIGCONT));
        EXPECT_NE(std::string::npos, slurp(path("err.txt")).find("standard input: unknown parameter 'Volume'"));
        ASSERT_TRUE(child.waitFor("set:      Level = 0.3 from frame ")) << child.text() << slurp(path("err.txt"));
        child.write("Level=0.9\n");
        ASSERT_TRUE(child.waitFor("set:      Level = 0.9 from frame ")) << child.text() << slurp(path("err.txt"));
        child.interrupt();
        ASSERT_EQ(0, child.wait()) << child.text() << slurp(path("err.txt"));
        listener.close();
        const std::string out = child.text();
        EXPECT_NE(std::string::npos, out.find("ended:    interrupted")) << out;

        const long long first = numberAfter(out, "Level = 0.3 from frame ");
        const long long second = numberAfter(out, "Level = 0.9 from frame ");
        const long long frames = numberAfter(out, "frames:");
        printf("levels changed at frames %lld and %lld of %lld; the server was held after %zu frames\n", first, second,
               frames, held);
        ASSERT_LT(first, second) << out;
        // The cycle right after the request runs wholly at the new level, from
        // the frame announced. Through a real server the listener may hear that
        // cycle one cycle after the hold: when the hold lands while a cycle is
        // on its way from the client to the listener, that cycle comes first.
        // The engine test pins the rule to the cycle itself.
        ASSERT_GE(listener.frames(), held + 512);
        auto cycleAtNewLevel = [&](size_t from) {
            for (size_t f = 0; f < 256; ++f)
                if (scalarReference(in[static_cast<size_t>(first) + f], 0.3f) != listener.at(from + f)) return false;
            return true;
        };
        *heard = cycleAtNewLevel(held) || cycleAtNewLevel(held + 256);
        if (!*heard)
            printf("the cycles heard after the hold were not frame %lld of the file at the new level\n", first);
        SF_INFO info;
        const std::vector<float> rec = readFile("out.wav", &info);
        ASSERT_EQ(frames, static_cast<long long>(rec.size())) << out;
        ASSERT_GT(frames, second) << "the recording holds frames processed at the last level";
        std::vector<float> want(rec.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const long long f = static_cast<long long>(i);
            want[i] = f < first ? in[i] : scalarReference(in[i], f < second ? 0.3f : 0.9f);
        }
        expectSameSamples(want, rec, "level 0, then 0.3 and 0.9 from the named frames");
    }
};

// The cycle right after a typed level runs wholly at the new level, from the
// frame announced; the recording holds every level from its frame. Through a
// real server on a loaded machine a hold can land where the listener hears
// that cycle late, so the run is tried up to three times: a client that is
// late every time fails.
TEST_F(TypedLevels, LevelsTypedWhileRunningTakeEffect) {
    startServer();
    std::vector<float> in(20 * 48000);  // far longer than the test needs
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.2 + 0.7 * fabs(sin(static_cast<double>(i) * 0.01)));
    writeFile("in.wav", 1, in);
    bool heard = false;
    for (int attempt = 1; attempt <= 3 && !heard; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_NO_FATAL_FAILURE(runOnce(in, &heard));
    }
    // A sanitizer build's client can miss a cycle's deadline, and the server
    // then hands the listener a buffer of the cycle before: there the check
    // is reported, not judged, as the xruns are.
    if (ZEKT_JUDGE_XRUNS) {
        EXPECT_TRUE(heard) << "in none of three runs was the cycle right after the hold heard at the new level";
    }
}

// A server that goes away ends the run with a failure, and the recording
// keeps every frame processed until then: a live take cannot be had again.
TEST_F(LiveTest, ARecordingOutlivesTheServer) {
    startServer();
    Child child;
    ASSERT_TRUE(child.start(
        {ZEKT_HOST_PATH, "live", ZEKT_PLUGIN_PATH, "--duration", "60", "--record", path("take.wav")}, path("err.txt")));
    ASSERT_TRUE(child.waitFor("running:")) << child.text() << slurp(path("err.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopServer();
    ASSERT_EQ(1, child.wait()) << child.text() << slurp(path("err.txt"));
    const std::string out = child.text(), err = slurp(path("err.txt"));
    EXPECT_NE(std::string::npos, out.find("ended:    the server went away")) << out;
    EXPECT_NE(std::string::npos, err.find("take.wav holds the")) << err;
    const long long frames = numberAfter(out, "frames:");
    EXPECT_GT(frames, 0) << out;
    SF_INFO info;
    EXPECT_EQ(frames, static_cast<long long>(readFile("take.wav", &info).size() / 2)) << out;
}

// --ramp moves the level from A to B as the file plays; --duration, --connect
// and a FLAC recording in one run without a file.
TEST_F(LiveTest, RampDurationAndConnect) {
    startServer();
    writeFile("half.wav", 1, std::vector<float>(48000, 0.5f));
    HostRun r = host("live " + plugin() + " --play " + quote(path("half.wav")) + " --record " +
                     quote(path("ramp.wav")) + " --path scalar --ramp Level=0:0.9");
    ASSERT_EQ(0, r.status) << r.err << r.out;
    SF_INFO info;
    const std::vector<float> ramp = readFile("ramp.wav", &info);
    ASSERT_EQ(48000u, ramp.size());
    // The level follows the ramp every 16 frames: the first frames run at its
    // value a few frames on, nearly 0, which leaves the signal nearly as it is.
    EXPECT_NEAR(0.5f, ramp.front(), 1e-3) << "level 0 at the start";
    for (size_t i = 1; i < ramp.size(); ++i) ASSERT_LE(ramp[i - 1], ramp[i]) << "the level only rises; frame " << i;
    EXPECT_GT(ramp.back(), scalarReference(0.5f, 0.5f)) << "the level went most of the way";
    EXPECT_LE(ramp.back(), scalarReference(0.5f, 0.9f));

    r = host("live " + plugin() + " --channels 1 --connect --duration 0.5 --record " + quote(path("live.flac")));
    ASSERT_EQ(0, r.status) << r.err << r.out;
    EXPECT_NE(std::string::npos, r.out.find("connect:  system:capture_1 -> ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(":out_1 -> system:playback_1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("ended:    after the duration")) << r.out;
    EXPECT_EQ(24000, numberAfter(r.out, "frames:")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(", 24000 frames, tpdf dither at 24 bits\n")) << "FLAC's integers";
    readFile("live.flac", &info);
    EXPECT_EQ(SF_FORMAT_FLAC, info.format & SF_FORMAT_TYPEMASK);
    EXPECT_EQ(24000, info.frames);
    EXPECT_EQ(1, info.channels);
}

// Without a server: one clear line, exit 1, and no server started.
TEST_F(LiveTest, NoServerIsAClearErrorAndStartsNone) {
    const std::string viaOption = serverName + "-other";
    const struct Case {
        std::string args, name;
    } cases[] = {
        {"--duration 1", serverName},
        {"--duration 1 --server " + viaOption, viaOption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const HostRun r = host("live " + plugin() + " " + c.args);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("no JACK server named '" + c.name + "' is running")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("jackd -n " + c.name + " -d dummy")) << r.err;
        EXPECT_FALSE(serverAnswers());
    }
}

// Bad command lines are found before any server is asked.
TEST_F(LiveTest, BadCommandLinesAreRefusedBeforeConnecting) {
    writeFile("mono.wav", 1, std::vector<float>(100, 0.1f));
    const std::string mono = quote(path("mono.wav"));
    writeFile("whole.wav", 1, std::vector<float>(4000, 0.1f));
    ASSERT_EQ(0, truncate(path("whole.wav").c_str(), 3000));
    ASSERT_EQ(0, rename(path("whole.wav").c_str(), path("cut.wav").c_str()));
    const struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "usage: zekt-host live PLUGIN.so"},
        {"--channels 0", 2, "--channels wants a count from 1 to 64"},
        {"--channels 65", 2, "--channels wants a count from 1 to 64"},
        {"--path fast", 2, "--path wants auto, scalar or sse"},
        {"--param Level=1.5", 2, "Level=1.5 is out of range"},
        {"--param Gain=0.5", 2, "unknown parameter 'Gain'"},
        {"--ramp Level=0:2 --duration 1", 2, "Level=2 is out of range"},
        {"--ramp Level=0:1", 2, "--ramp needs --duration or --play"},
        {"--param Level=0.1 --ramp Level=0:1 --duration 1", 2, "set more than once"},
        {"--duration -1", 2, "--duration wants a positive number"},
        {"--record " + quote(path("out.xyz")), 2, "cannot tell a sound file format"},
        {"--record " + quote(dir), 2, "it is a folder (--record takes a file name"},
        {"--play " + quote(path("missing.wav")), 1, "cannot read"},
        {"--play " + quote(path("cut.wav")), 1, "cut.wav is truncated"},
        {"--play " + mono + " --channels 2", 2, "does not match"},
        {"--bogus", 2, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const HostRun r = host("live " + (c.args.empty() ? std::string() : plugin() + " " + c.args));
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << "stderr: " << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("no JACK server")) << r.err;
    }
}

// Samples that neither FLAC nor anything else compresses much: a fixed
// pseudo-random sequence within +-0.9.
std::vector<float> noise(size_t n) {
    std::vector<float> s(n);
    uint32_t x = 12345;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        v = 0.9f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

// A recording that hits a file-size limit (EFBIG, as a full disk gives
// ENOSPC) keeps the frames written before it, in a file that reads back and
// holds the frames the client names, and the run fails with the cause. The
// shell's limit applies to the client alone; the host ignores SIGXFSZ so
// that the write fails instead of the process ending.
TEST_F(LiveTest, ARecordingCutShortByAFullDiskKeepsItsFrames) {
    startServer();
    const std::vector<float> in = noise(3 * 48000);
    writeFile("noise.wav", 1, in);
    const struct Case {
        const char* name;
        float tolerance;  // FLAC holds 24 bits: its rounding and scale, and one step of dither
    } cases[] = {{"take.wav", 0.0f}, {"take.flac", 3.0f / 8388608.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string o = path(".stdout"), e = path(".stderr");
        const std::string cmd = "cd " + quote(dir) + " && bash -c " +
                                quote("ulimit -f 256 && exec " + quote(ZEKT_HOST_PATH) + " live " + plugin() +
                                      " --play noise.wav --path scalar --param Level=0.7 --record " + c.name) +
                                " >" + quote(o) + " 2>" + quote(e) + " </dev/null";
        const int raw = system(cmd.c_str());
        const std::string out = slurp(o), err = slurp(e);
        unlink(o.c_str());
        unlink(e.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << "the client did not exit by itself (SIGXFSZ?): " << raw << "\n" << err;
        EXPECT_EQ(1, WEXITSTATUS(raw)) << out << err;
        const long long held = numberAfter(err, std::string(c.name) + " holds the ");
        EXPECT_NE(std::string::npos, err.find(std::string("cannot write ") + c.name + ": File too large; ")) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_EQ(held, numberAfter(out, std::string("recorded: ") + c.name + ", ")) << out;
        ASSERT_GT(held, 0) << err;
        EXPECT_LT(held, static_cast<long long>(in.size())) << "the limit cut the take short";

        SF_INFO info;
        const std::vector<float> rec = readFile(c.name, &info);
        ASSERT_EQ(held, static_cast<long long>(rec.size())) << "frames said against frames read back";
        for (size_t i = 0; i < rec.size(); ++i)
            ASSERT_NEAR(scalarReference(in[i], 0.7f), rec[i], c.tolerance) << "frame " << i;
        EXPECT_EQ(0, system(("! ls -A " + quote(dir) + " | grep -q '^\\.take'").c_str())) << "a temporary was left";
    }
}

// A file at another rate than the server's is refused unless --resample asks
// for it to be converted; converted, a 1 kHz tone at 44.1 kHz plays as a 1 kHz
// tone at the server's 48 kHz, one second long (played as it is, it would be a
// 1088 Hz tone 0.92 s long).
TEST_F(LiveTest, AFileAtAnotherRatePlaysOnlyConverted) {
    HostRun r = host("live " + plugin() + " --resample --duration 1");
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--resample needs --play")) << r.err;

    startServer();
    const double pi = 3.14159265358979323846;
    std::vector<float> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * sin(2 * pi * 1000 * static_cast<double>(i) / 44100.0));
    writeFile("tone.wav", 1, tone, 44100);
    r = host("live " + plugin() + " --play " + quote(path("tone.wav")) + " --record " + quote(path("take.wav")));
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("tone.wav is at 44100 Hz and the server runs at 48000 Hz: pass --resample to convert it"))
        << r.err;
    EXPECT_NE(0, access(path("take.wav").c_str(), F_OK)) << "nothing recorded";

    r = host("live " + plugin() + " --play " + quote(path("tone.wav")) + " --record " + quote(path("take.wav")) +
             " --resample --path scalar --param Level=0");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("tone.wav, 44100 Hz, converted to 48000 Hz")) << r.out;
    EXPECT_EQ(48000, numberAfter(r.out, "frames:")) << r.out;
    SF_INFO info;
    const std::vector<float> take = readFile("take.wav", &info);
    ASSERT_EQ(48000u, take.size());
    EXPECT_EQ(48000, info.samplerate);
    // Level 0 leaves the samples as they are: the converted tone itself,
    // away from the converter's start and end.
    for (size_t i = 100; i + 100 < take.size(); ++i)
        ASSERT_NEAR(0.5 * sin(2 * pi * 1000 * static_cast<double>(i) / 48000.0), take[i], 1e-3) << "frame " << i;
}

// NaN samples played into a recording whose encoding cannot hold them (FLAC)
// are written as 0 and counted, instead of failing the encoder; a float
// recording keeps them.
TEST_F(LiveTest, NanSamplesInARecordingAreWrittenAsTheFormatAllows) {
    startServer();
    std::vector<float> in = noise(20000);
    const size_t bad[] = {0, 4097, 19999};
    for (size_t at : bad) in[at] = NAN;
    writeFile("nan.wav", 1, in);
    for (const char* name : {"take.flac", "take.wav"}) {
        SCOPED_TRACE(name);
        const bool kept = std::string(name) == "take.wav";
        const HostRun r = host("live " + plugin() + " --play " + quote(path("nan.wav")) + " --record " +
                               quote(path(name)) + " --path scalar --param Level=0.7");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const size_t said = r.out.find("recorded: 3 NaN or infinite samples, written as 0");
        EXPECT_EQ(kept, said == std::string::npos) << r.out;
        SF_INFO info;
        const std::vector<float> rec = readFile(name, &info);
        ASSERT_EQ(in.size(), rec.size());
        for (size_t at : bad) EXPECT_TRUE(kept ? isnan(rec[at]) : rec[at] == 0.0f) << "frame " << at << ": " << rec[at];
        EXPECT_NEAR(scalarReference(in[1], 0.7f), rec[1], 2.0f / 8388608.0f);
    }
}

// The chain around the unit runs in the process callback as process runs it
// on a file: the same samples, with the oversampler's latency left out of
// the recording and its tail drained at the end of the file.
TEST_F(LiveTest, TheChainGivesTheSamplesOfProcess) {
    startServer();
    const int channels = 2;
    const size_t frames = 30011;
    writeFile("in.wav", channels, testSignal(frames, channels));
    const std::string chain = " --param Level=0.7 --path scalar --drive 3 --output -2 --mix 80 --oversample 2";
    HostRun r = host("process " + plugin() + " " + quote(path("in.wav")) + " " + quote(path("ref.wav")) + chain);
    ASSERT_EQ(0, r.status) << r.err;
    r = host("live " + plugin() + " --play " + quote(path("in.wav")) + " --record " + quote(path("out.wav")) + chain);
    ASSERT_EQ(0, r.status) << r.err << r.out;
    EXPECT_NE(std::string::npos, r.out.find("oversampling 2x, latency 96 frames")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("chain:    drive +3 dB, output -2 dB, mix 80 %, oversampling 2x")) << r.out;
    SF_INFO info, refInfo;
    expectSameSamples(readFile("ref.wav", &refInfo), readFile("out.wav", &info), "live chain against process");
}

// Every preset as live takes it: its level and chain, the samples process
// gives with it, and options after it overriding it.
TEST_F(LiveTest, EveryPresetGivesTheSamplesOfProcess) {
    startServer();
    writeFile("in.wav", 2, testSignal(12007, 2));
    const struct {
        const char* args;
        const char* level;  // as live's start line shows it
        const char* drive;
    } cases[] = {
        {"gentle", "Level = 0.3", "drive +0 dB"},
        {"warm", "Level = 0.5", "drive +0 dB"},
        {"crunch", "Level = 0.8", "drive +6 dB"},
        {"fuzz", "Level = 0.97", "drive +12 dB"},
        {"fuzz --param Level=0.4 --drive 0", "Level = 0.4", "drive +0 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string args = std::string(" --path scalar --preset ") + c.args;
        HostRun r = host("process " + plugin() + " " + quote(path("in.wav")) + " " + quote(path("ref.wav")) +
                         " --force --quiet" + args);
        ASSERT_EQ(0, r.status) << r.err;
        unlink(path("out.wav").c_str());
        r = host("live " + plugin() + " --play " + quote(path("in.wav")) + " --record " + quote(path("out.wav")) +
                 args);
        ASSERT_EQ(0, r.status) << r.err << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.level)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(std::string("chain:    ") + c.drive + ", make-up gain")) << r.out;
        SF_INFO info, refInfo;
        expectSameSamples(readFile("ref.wav", &refInfo), readFile("out.wav", &info), "live preset against process");
    }
}

// Every setting typed while a slow sine plays, spaces around '=' allowed,
// glides: around the frame each is confirmed from, the recording steps by no
// more than three times what the steady sine does. A bad line is one line on
// standard error and the run goes on. A new factor is announced with its
// latency, and the recording keeps every frame of the file.
TEST_F(LiveTest, SettingsTypedWhileRunningGlideWithoutAClick) {
    startServer();
    const size_t frames = 10 * 48000;
    writeFile("sine.wav", 1, steptest::slowSine(frames));
    Child child;
    ASSERT_TRUE(child.start({ZEKT_HOST_PATH, "live", ZEKT_PLUGIN_PATH, "--play", path("sine.wav"), "--record",
                             path("take.wav"), "--path", "scalar", "--param", "Level=0.2"},
                            path("err.txt")));
    ASSERT_TRUE(child.waitFor("running:")) << child.text() << slurp(path("err.txt"));
    const struct Typed {
        const char* line;
        const char* confirmed;
    } typed[] = {
        {"Level = 0.9\n", "set:      Level = 0.9 from frame "},
        {"drive=6\n", "set:      drive = 6 dB from frame "},
        {"mix = 40\n", "set:      mix = 40 % from frame "},
        {"output =-9\n", "set:      output = -9 dB from frame "},
        {"makeup = on\n", "set:      makeup = on from frame "},
        {"level=0.3\n", "set:      Level = 0.3 from frame "},
    };
    std::vector<long long> at;
    for (const Typed& t : typed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the steady sine between changes
        child.write(t.line);
        ASSERT_TRUE(child.waitFor(t.confirmed)) << t.line << child.text() << slurp(path("err.txt"));
        at.push_back(numberAfter(child.text(), t.confirmed));
    }
    child.write("Volume = 1\ndrive = 30\nmakeup=maybe\noversample = 4\n");
    ASSERT_TRUE(child.waitFor("set:      oversample = 4x from frame ")) << child.text() << slurp(path("err.txt"));
    ASSERT_TRUE(child.waitFor("latency:  96 frames")) << child.text();
    ASSERT_EQ(0, child.wait()) << child.text() << slurp(path("err.txt"));
    const std::string err = slurp(path("err.txt"));
    EXPECT_NE(std::string::npos,
              err.find("standard input: unknown parameter 'Volume' (the unit has: Level; the chain: "))
        << err;
    EXPECT_NE(std::string::npos, err.find("standard input: drive 30 dB is out of range: -24 to 24 dB")) << err;
    EXPECT_NE(std::string::npos, err.find("standard input: makeup wants on, match or off, not 'maybe'")) << err;
    EXPECT_EQ(3, std::count(err.begin(), err.end(), '\n')) << err;

    SF_INFO info;
    const std::vector<float> take = readFile("take.wav", &info);
    ASSERT_EQ(frames, take.size()) << "every frame of the file, in place";
    const size_t window = 2 * 480 + 512, steady = 2 * 960;
    for (size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(typed[i].line);
        const size_t from = static_cast<size_t>(at[i]);
        const size_t next = i + 1 < at.size() ? static_cast<size_t>(at[i + 1]) : frames;
        ASSERT_GT(from, steady);
        if (from + window + steady > next) {
            printf("the changes came %zu frames apart, too close to judge this one\n", next - from);
            continue;
        }
        const double ratio = steptest::clickRatio(take, from, window, steady);
        printf("%s: largest step %.2f times the steady sine's\n", typed[i].confirmed, ratio);
        EXPECT_LE(ratio, 3.0);
    }
}

// What each port reports to JACK (as jack_lsp -l shows it): out_N's capture
// latency and in_N's playback latency carry the chain's latency at every
// factor, through either filter (the minimum-phase ones' few frames as the
// client names them), and a factor typed in while running is announced to
// the server.
TEST_F(LiveTest, PortsReportTheChainsLatencyToJack) {
    startServer();
    auto latencies = [&](const std::string& client) {
        const std::string lsp = shelltest::commandOutput("jack_lsp -s " + quote(serverName) + " -l -L 2>/dev/null").out;
        const std::string out = between(lsp, client + ":out_1\n", "total latency");
        const std::string in = between(lsp, client + ":in_1\n", "total latency");
        return std::make_pair(numberAfter(out, "port capture latency = [ "),
                              numberAfter(in, "port playback latency = [ "));
    };
    const struct Case {
        const char* factor;
        const char* filter;
    } cases[] = {{"1", "linear"}, {"2", "linear"},  {"4", "linear"},
                 {"8", "linear"}, {"2", "minimum"}, {"8", "minimum"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--oversample ") + c.factor + " --filter " + c.filter);
        Child child;
        ASSERT_TRUE(child.start({ZEKT_HOST_PATH, "live", ZEKT_PLUGIN_PATH, "--duration", "30", "--oversample", c.factor,
                                 "--filter", c.filter},
                                path("err.txt")));
        ASSERT_TRUE(child.waitFor("running:")) << child.text() << slurp(path("err.txt"));
        const std::string client = between(child.text(), "client '", "'");
        const bool linear = std::string(c.filter) == "linear";
        const long long want = std::string(c.factor) == "1" ? 0 : linear ? 96 : numberAfter(child.text(), "latency ");
        if (!linear) {
            EXPECT_GT(want, 0) << child.text();
            EXPECT_LE(want, 8) << child.text();
        }
        const auto got = latencies(client);
        EXPECT_EQ(want, got.first) << "out_1's capture latency";
        EXPECT_EQ(want, got.second) << "in_1's playback latency";
        if (std::string(c.factor) == "1") {
            child.write("oversample = 2\n");
            ASSERT_TRUE(child.waitFor("latency:  96 frames")) << child.text();
            const auto after = latencies(client);
            EXPECT_EQ(96, after.first) << "after the change";
            EXPECT_EQ(96, after.second) << "after the change";
        }
        child.interrupt();
        ASSERT_EQ(0, child.wait()) << child.text() << slurp(path("err.txt"));
    }
}

}  // namespace
