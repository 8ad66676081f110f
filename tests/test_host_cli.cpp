// zekt-host run as a user runs it, on small files that the test writes.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the zekt-host binary through the shell and checks its exit status, its text and the audio
// files it writes. The fixture gives each test a new temporary folder; inputs are written there
// with libsndfile or stdio, host() runs one command line with both output streams redirected to
// files, and the results are read back from the same folder. Arguments reach the shell as one
// string, so the paths a test builds must go through quote() first, while the file helpers take
// bare names.
struct HostRun {
    int status;
    std::string out, err;
};

// Single quotes stop the shell from expanding anything inside them. A quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, just as an empty file does. Text is appended
// by byte count, so NUL bytes survive.
std::string slurp(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

class HostCli : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/zekt_host_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { system(("rm -rf " + quote(dir)).c_str()); }

    HostRun host(const std::string& args) {
        // Both files are overwritten by the next run, so a test must use the returned HostRun, not
        // the files, to compare runs. They also show up in a listing of the folder.
        const std::string o = dir + "/.stdout", e = dir + "/.stderr";
        const std::string cmd = quote(ZEKT_HOST_PATH) + " " + args + " >" + quote(o) + " 2>" + quote(e) + " </dev/null";
        // system() returns a wait status, not an exit code. A run that did not exit normally
        // becomes -1, which no test expects. Standard input is /dev/null, so a host that reads it
        // meets end of file and does not wait for a terminal.
        const int raw = system(cmd.c_str());
        HostRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
        return r;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The samples are interleaved. A failed ASSERT here leaves only this helper; the calling test
    // goes on and fails later on the missing file.
    void writeFile(const std::string& name, int format, int channels, const std::vector<float>& samples,
                   int rate = 44100) {
        SF_INFO info = {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(nullptr, f) << sf_strerror(nullptr);
        // The count is in frames, not samples: 1000 floats in 2 channels are 500 frames.
        sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
        sf_close(f);
    }

    // Returns interleaved samples and fills `info` for the caller. ASSERT macros need a void
    // function, hence the EXPECT and the explicit return of an empty vector.
    std::vector<float> readFile(const std::string& name, SF_INFO* info) {
        *info = {};
        SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, info);
        EXPECT_NE(nullptr, f) << name;
        if (!f) return {};
        std::vector<float> s(static_cast<size_t>(info->frames * info->channels));
        sf_readf_float(f, s.data(), info->frames);
        sf_close(f);
        return s;
    }

    // The reference for the plug-in's output. At level 0.5, k is 2 and x = 0.5 gives 0.5 * 3 / (2
    // * 0.5 + 1) = 0.75; inputs of 1 and -1 map to themselves. The level must stay below 1, where
    // the divisor of k reaches zero.
    static float curve(float x, float level) {
        const long double k = (2.0L * level) / (1.0L - level);
        return static_cast<float>((x * (k + 1.0L)) / (k * fabsl(x) + 1.0L));
    }

    std::string dir;
};

const std::string plugin() { return quote(ZEKT_PLUGIN_PATH); }

TEST_F(HostCli, InfoPrintsTheDescriptor) {
    HostRun r = host("info " + plugin());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ZEKT Distortion"));
    EXPECT_NE(std::string::npos, r.out.find("0x00010100"));
    EXPECT_NE(std::string::npos, r.out.find("296 bytes"));
    EXPECT_NE(std::string::npos, r.out.find("Level: 0 to 1, default 0.5"));
    EXPECT_NE(std::string::npos, r.out.find("Distortion value.  0.0 to 1.0.  Default = 0.5."));
}

TEST_F(HostCli, ProcessesAFileThroughTheCurve) {
    std::vector<float> in;
    // Every third sample swings up to 1.2, beyond full scale, which a float WAV holds without
    // clipping.
    for (int i = 0; i < 1000; ++i) in.push_back(sinf(i * 0.05f) * (i % 3 == 0 ? 1.2f : 0.4f));
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, in);
    // 37 divides neither the 500 frames nor the 1000 samples, so the file does not split into
    // whole blocks.
    HostRun r = host("process " + plugin() + " " + quote(path("in.wav")) + " " + quote(path("out.wav")) +
                 " --param Level=0.7 --block 37");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Level = 0.70"));
    EXPECT_NE(std::string::npos, r.out.find("peak"));
    SF_INFO info;
    std::vector<float> out = readFile("out.wav", &info);
    EXPECT_EQ(44100, info.samplerate);
    EXPECT_EQ(2, info.channels);
    // The mask drops the container bits and leaves the sample encoding.
    EXPECT_EQ(SF_FORMAT_FLOAT, info.format & SF_FORMAT_SUBMASK);
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = curve(in[i], 0.7f);
        // The tolerance is relative, about 3e-4 for an expected 0.75. The added 1e-7 keeps it
        // above zero where the curve gives 0, as it does for the first sample.
        EXPECT_NEAR(want, out[i], fabsf(want) * 4e-4f + 1e-7f) << i;
    }
}

TEST_F(HostCli, BuiltInSignalNeedsNoInput) {
    HostRun r = host("process " + plugin() + " " + quote(path("demo.wav")));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("built-in sweep"));
    // Half of full scale: 20 * log10(0.5) is about -6.02.
    EXPECT_NE(std::string::npos, r.out.find("-6.02 dBFS"));
    SF_INFO info;
    std::vector<float> out = readFile("demo.wav", &info);
    EXPECT_EQ(48000, info.samplerate);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(3 * 48000, info.frames);
}

TEST_F(HostCli, BadInputGetsOneClearLineAndANonZeroExit) {
    // A valid input, so that the rows about options and output paths fail for the reason they
    // name.
    writeFile("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, std::vector<float>(64, 0.25f));
    FILE* f = fopen(path("notes.txt").c_str(), "w");
    fputs("not audio\n", f);
    fclose(f);
    const std::string in = quote(path("in.wav"));
    const std::string out = quote(path("out.wav"));
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "no command given"},
        {"frobnicate", 2, "unknown command"},
        {"info", 2, "usage"},
        {"info " + quote(path("missing.so")), 1, "cannot load plug-in"},
        {"info " + quote(path("notes.txt")), 1, "cannot load plug-in"},
        {"info /lib/i386-linux-gnu/libm.so.6", 1, "has no export ZEKTGetDSPDescriptionEx"},
        {"process " + plugin() + " " + quote(path("missing.wav")) + " " + out, 1, "cannot read"},
        {"process " + plugin() + " " + quote(path("notes.txt")) + " " + out, 1, "cannot read"},
        {"process " + plugin() + " " + in + " " + quote(path("out.xyz")), 2, "output format"},
        {"process " + plugin() + " " + in + " " + out + " --param Drive=0.5", 2, "unknown parameter 'Drive'"},
        {"process " + plugin() + " " + in + " " + out + " --param Level=1.5", 2, "out of range"},
        {"process " + plugin() + " " + in + " " + out + " --param Level=abc", 2, "NAME=VALUE"},
        {"process " + plugin() + " " + in + " " + out + " --block 0", 2, "--block"},
        {"process " + plugin() + " " + in + " " + out + " --frobnicate", 2, "unknown option"},
        {"process " + plugin() + " " + in + " " + quote(path("no/such/dir/out.wav")), 1, "cannot write"},
    };
    // In the table, 2 stands for a mistake in the command line and 1 for a file that cannot be
    // loaded, read or written.
    for (const Case& c : cases) {
        HostRun r = host(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << "\ngot: " << r.err;
        // Exactly one newline means one line of message, with no usage text after it.
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << c.args << "\ngot: " << r.err;
        struct stat st;
        // stat() fails when the file does not exist. The rows share out.wav, so a file left by one
        // row would fail the later ones too.
        EXPECT_NE(0, stat(path("out.wav").c_str(), &st)) << "an output appeared for " << c.args;
    }
}

TEST_F(HostCli, AFailedRunLeavesAnExistingOutputAlone) {
    FILE* f = fopen(path("out.wav").c_str(), "w");
    fputs("precious", f);
    fclose(f);
    FILE* g = fopen(path("notes.txt").c_str(), "w");
    fputs("not audio", g);
    fclose(g);
    HostRun r = host("process " + plugin() + " " + quote(path("notes.txt")) + " " + quote(path("out.wav")));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("precious", slurp(path("out.wav")));
    HostRun ls = host("--version");
    EXPECT_EQ(0, ls.status);
    // No temporary files are left in the folder.
    std::string listing;
    // -A includes dot files, so a hidden temporary file would show as well. The four expected
    // names are the two capture files of host() and the two files written above.
    FILE* p = popen(("ls -A " + quote(dir)).c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, p)) listing += buf;
    pclose(p);
    EXPECT_EQ(".stderr\n.stdout\nnotes.txt\nout.wav\n", listing);
}

}  // namespace
