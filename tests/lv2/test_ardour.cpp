// The 64-bit LV2 bundle in a real host: Debian's Ardour 7, run headless. A
// Lua session script (ardour7-lua, dummy backend) records a stereo take, the
// test puts its own audio in the take's files, a second script puts the
// stereo plug-in first on the track, and ardour7-export renders the session.
// The render must be zekt-host process's output on the same audio, bit for
// bit, except at the edges where Ardour itself fades the track in and out;
// at 2x oversampling too, at the same place, since Ardour compensates the
// latency the plug-in reports.
#include <dirent.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"

namespace {

using shelltest::quote;
using shelltest::slurp;

const char kStereoUri[] = "urn:zekt:distortion:stereo";
const char kLevelText[] = "0.7";
const int kRate = 48000;
// The take: at least two seconds, so that what lies outside Ardour's own
// edges is most of it.
const long kTakeFrames = 2 * kRate;
// Ardour's own edges: its export starts with a little silence and a fade-in
// (4352 frames on Debian 12's 7.3) and the region ends with its short
// fade-out (63 frames); neither may take more than this.
const long kEdgeFrames = kRate / 4;
// Each Ardour run is a few seconds; this only keeps a hung one from hanging
// the test.
const int kRunTimeoutSeconds = 300;
const int kExportAttempts = 3;
const int kRecordAttempts = 3;

using TempDir = scratch::ScratchDir;

struct RunResult {
    int status;
    std::string out, err;
};

// Runs a program with the environment Ardour gets here: a home, config,
// cache, data and temporary folder of its own inside DIR (so that it never
// reads or writes the user's), the build tree's bundle on LV2_PATH, and the
// scalar switch only when asked for.
RunResult run(const TempDir& dir, const std::string& program, const std::string& args, bool scalar) {
    const std::string home = dir / "home";
    std::string cmd = "env -u ZEKT_LV2_SCALAR HOME=" + quote(home) + " XDG_CONFIG_HOME=" + quote(home + "/.config") +
                      " XDG_CACHE_HOME=" + quote(home + "/.cache") + " XDG_DATA_HOME=" + quote(home + "/.local/share") +
                      " TMPDIR=" + quote(home + "/tmp") + " LV2_PATH=" + quote(ZEKT_LV2_DIR);
    if (scalar) cmd += " ZEKT_LV2_SCALAR=1";
    const std::string o = dir / "run.stdout", e = dir / "run.stderr";
    cmd += " timeout -k 10 " + std::to_string(kRunTimeoutSeconds) + " " + quote(program) + " " + args + " >" +
           quote(o) + " 2>" + quote(e) + " </dev/null";
    const int raw = system(cmd.c_str());
    return RunResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
}

// An abort (SIGABRT through the shell) with one of glibc's heap messages.
bool heapAbort(const RunResult& r) {
    if (r.status != 128 + SIGABRT) return false;
    for (const char* m : {"free(", "double free", "malloc(", "corrupted"})
        if ((r.out + r.err).find(m) != std::string::npos) return true;
    return false;
}

std::string lua(const char* script) { return quote(std::string(ZEKT_ARDOUR_SCRIPTS) + "/" + script); }

std::string tail(const RunResult& r) {
    const std::string all = r.out + r.err;
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// The take's files, one per channel, left then right.
std::vector<std::string> takeFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());  // ...%L.wav before ...%R.wav
    return files;
}

// Test audio for one channel: noise over +-1.6 with the curve's landmarks
// (0, +-0.5, +-1, +-2) mixed in, a different stream per channel so that a
// swap shows. No -0 and no subnormals: Ardour's own mixing and its
// denormal setting would change those before the plug-in's output is saved.
std::vector<float> testAudio(long frames, uint32_t seed) {
    const float landmarks[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f};
    std::vector<float> s(static_cast<size_t>(frames));
    uint32_t x = seed;
    for (long f = 0; f < frames; ++f) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[static_cast<size_t>(f)] =
            f % 97 == 0 ? landmarks[(f / 97) % 7] : 1.6f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

uint32_t bitsOf(float v) {
    uint32_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

bool sameFrame(const std::vector<float>& a, long fa, const std::vector<float>& b, long fb) {
    const size_t i = static_cast<size_t>(2 * fa), j = static_cast<size_t>(2 * fb);
    return bitsOf(a[i]) == bitsOf(b[j]) && bitsOf(a[i + 1]) == bitsOf(b[j + 1]);
}

// Where frame 0 of `host` lies in `ardour`: the offset at which a stretch from
// the middle of the host's output appears bit for bit. False when it does not.
bool alignment(const std::vector<float>& ardour, const std::vector<float>& host, long* offset) {
    const long window = 256, hostFrames = static_cast<long>(host.size() / 2);
    const long ardourFrames = static_cast<long>(ardour.size() / 2), mid = hostFrames / 2;
    for (long at = 0; at + window <= ardourFrames; ++at) {
        long f = 0;
        while (f < window && sameFrame(ardour, at + f, host, mid + f)) ++f;
        if (f == window) {
            *offset = at - mid;
            return true;
        }
    }
    return false;
}

struct Take {
    std::vector<float> stereo;  // interleaved, as the take's files hold it
    long frames = 0;
};

// Records a take in a new session in DIR, puts test audio in its files and
// the plug-in on its track. The take's audio, as read back, in *take.
void makeSession(const TempDir& dir, const std::string& session, const std::string& name, Take* take) {
    // The recording is Ardour's alone (no plug-in on the track yet): a run
    // that fails in it (a crash now and then, as the export's) is repeated in
    // a new session.
    RunResult rec{};
    for (int attempt = 1; attempt <= kRecordAttempts; ++attempt) {
        ASSERT_EQ(0, system(("rm -rf " + quote(session)).c_str()));
        rec = run(dir, ARDOUR_LUA,
                  lua("record_take.lua") + " " + quote(session) + " " + quote(name) + " " + std::to_string(kTakeFrames),
                  false);
        if (rec.status == 0) break;
        printf("record_take.lua failed with status %d (attempt %d of %d):\n%s\n", rec.status, attempt, kRecordAttempts,
               tail(rec).c_str());
    }
    ASSERT_EQ(0, rec.status) << "record_take.lua:\n" << tail(rec);
    // What the script mended, for the log.
    for (size_t at = rec.out.find("record_take.lua: "); at != std::string::npos;
         at = rec.out.find("record_take.lua: ", at + 1))
        printf("%s\n", rec.out.substr(at, rec.out.find('\n', at) - at).c_str());

    const std::vector<std::string> files = takeFiles(session + "/interchange/" + name + "/audiofiles");
    ASSERT_EQ(2u, files.size()) << "the take should be one file per channel";
    std::vector<std::vector<float>> channels;
    for (size_t c = 0; c < 2; ++c) {
        SF_INFO info;
        std::string error;
        const std::vector<float> recorded = soundtest::readSamples(files[c], &info, &error);
        ASSERT_EQ("", error);
        ASSERT_EQ(1, info.channels) << files[c];
        ASSERT_GE(static_cast<long>(recorded.size()), kTakeFrames) << files[c];
        // The same file, same format and length, now holding the test audio.
        ASSERT_EQ("",
                  soundtest::writeSamples(
                      files[c], info.format, 1, info.samplerate,
                      testAudio(static_cast<long>(recorded.size()), 0x9E3779B9u + static_cast<uint32_t>(c)), false));
        channels.push_back(soundtest::readSamples(files[c], &info, &error));
        ASSERT_EQ("", error);
    }
    ASSERT_EQ(channels[0].size(), channels[1].size()) << "the take's channels differ in length";
    take->frames = static_cast<long>(channels[0].size());
    take->stereo.resize(2 * channels[0].size());
    for (size_t f = 0; f < channels[0].size(); ++f) {
        take->stereo[2 * f] = channels[0][f];
        take->stereo[2 * f + 1] = channels[1][f];
    }

    const RunResult add = run(
        dir, ARDOUR_LUA,
        lua("add_plugin.lua") + " " + quote(session) + " " + quote(name) + " " + kStereoUri + " " + kLevelText, false);
    ASSERT_EQ(0, add.status) << "add_plugin.lua:\n" << tail(add);
}

struct PathCase {
    const char* name;
    bool scalarEnv;        // ZEKT_LV2_SCALAR=1 for Ardour
    const char* hostPath;  // zekt-host process --path
    const char* controls;  // set on the plug-in in the session first (set_params.lua), or ""
    const char* hostArgs;  // the same settings for zekt-host process
    bool fadedEdges;       // the edges are the plug-in's output of faded input
};

TEST(ArdourRender, StereoTrackExportIsTheHostsOutputOutsideArdoursEdges) {
    if (ZEKT_ARDOUR_SKIP[0]) GTEST_SKIP() << ZEKT_ARDOUR_SKIP;
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(0, mkdir((dir / "home").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir / "home/tmp").c_str(), 0700));
    const std::string name = "zekt", session = dir / name;

    Take take;
    ASSERT_NO_FATAL_FAILURE(makeSession(dir, session, name, &take));
    const std::string in = dir / "take.wav";
    ASSERT_EQ("", soundtest::writeSamples(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, kRate, take.stereo, false));

    // The scalar path is exact across machines; the vector path (what an
    // instance picks on x86-64 without the switch) computes the same
    // arithmetic in Ardour as in zekt-host.
    // The third case drives the chain's ports as well: drive 6 dB, mix 80 %.
    // The last oversamples 2x, so the plug-in reports 96 frames of latency:
    // Ardour compensates it, so the export holds zekt-host's output with the
    // latency removed at the same frame as the first render's (offset 0
    // from it), not 96 frames later.
    // At the edges its filters ring on Ardour's fades (a faded input is no
    // longer a faded output), so only the stretch between them is judged.
    const PathCase cases[] = {{"scalar", true, "scalar", "", "", true},
                              {"vector", false, "sse", "", "", true},
                              {"scalar-chain", true, "scalar", "1=6 4=80", " --drive 6 --mix 80", true},
                              {"scalar-2x", true, "scalar", "1=0 4=100 5=2", " --oversample 2", false}};
    long firstOffset = 0;
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.controls[0]) {
            const RunResult set =
                run(dir, ARDOUR_LUA,
                    lua("set_params.lua") + " " + quote(session) + " " + quote(name) + " " + c.controls, false);
            ASSERT_EQ(0, set.status) << "set_params.lua:\n" << tail(set);
        }
        const std::string exported = dir / (std::string("ardour_") + c.name + ".wav");
        const std::string processed = dir / (std::string("host_") + c.name + ".wav");
        // Ardour 7.3's export aborts now and then in glibc's heap checks as it
        // starts, sessions without any plug-in alike: such a run is repeated.
        RunResult ex{};
        for (int attempt = 1; attempt <= kExportAttempts; ++attempt) {
            ex = run(dir, ARDOUR_EXPORT, "-b float -o " + quote(exported) + " " + quote(session) + " " + quote(name),
                     c.scalarEnv);
            if (!heapAbort(ex)) break;
            printf("ardour7-export aborted in glibc's heap checks (attempt %d of %d):\n%s\n", attempt, kExportAttempts,
                   tail(ex).c_str());
        }
        ASSERT_EQ(0, ex.status) << "ardour7-export:\n" << tail(ex);
        const RunResult host =
            run(dir, ZEKT_HOST_PATH,
                std::string("process ") + quote(ZEKT_PLUGIN_PATH) + " " + quote(in) + " " + quote(processed) +
                    " --quiet --param Level=" + kLevelText + " --path " + c.hostPath + c.hostArgs,
                false);
        ASSERT_EQ(0, host.status) << "zekt-host process:\n" << tail(host);

        SF_INFO ai, oi;
        std::string error;
        const std::vector<float> ardour = soundtest::readSamples(exported, &ai, &error);
        ASSERT_EQ("", error);
        const std::vector<float> out = soundtest::readSamples(processed, &oi, &error);
        ASSERT_EQ("", error);
        ASSERT_EQ(2, ai.channels);
        ASSERT_EQ(kRate, ai.samplerate);
        ASSERT_EQ(take.stereo.size(), out.size());

        long offset = 0;
        if (!alignment(ardour, out, &offset)) {
            const bool dry = alignment(ardour, take.stereo, &offset);
            float peak = 0.0f;
            for (float v : ardour) peak = std::max(peak, fabsf(v));
            FAIL() << "zekt-host's output of the take is nowhere in Ardour's export (" << ardour.size() / 2
                   << " frames, peak " << peak
                   << (dry ? ", the dry take at frame " + std::to_string(offset) : std::string()) << ")\n"
                   << "ardour7-export:\n"
                   << tail(ex);
        }
        if (&c == &cases[0]) firstOffset = offset;
        EXPECT_EQ(firstOffset, offset) << "the take lies " << offset - firstOffset
                                       << " frames later in this export than in the first";
        // The take's frames that the export holds, [begin, end).
        const long frames = take.frames, ardourFrames = static_cast<long>(ardour.size() / 2);
        const long begin = std::max(0L, -offset), end = std::min(frames, ardourFrames - offset);
        // The stretch around the middle where every frame is the same, [lo, hi).
        long lo = frames / 2, hi = frames / 2;
        while (lo > begin && sameFrame(ardour, offset + lo - 1, out, lo - 1)) --lo;
        while (hi < end && sameFrame(ardour, offset + hi, out, hi)) ++hi;
        EXPECT_LE(lo, kEdgeFrames) << "the export differs from zekt-host's output at take frame " << lo - 1;
        EXPECT_LE(frames - hi, kEdgeFrames) << "the export differs from zekt-host's output at take frame " << hi;

        // The edges are Ardour's fades: the plug-in's output (or the output
        // of faded input), never larger and never of the other sign. The
        // vector path's estimate is not strictly monotonic, hence the slack.
        float edgeDiff = 0.0f;
        long faded = 0;
        const long edges[2][2] = {{begin, lo}, {hi, end}};
        for (const auto& edge : edges)
            for (long f = edge[0]; f < edge[1]; ++f)
                for (int ch = 0; ch < 2; ++ch) {
                    const float a = ardour[static_cast<size_t>(2 * (offset + f) + ch)],
                                h = out[static_cast<size_t>(2 * f + ch)];
                    edgeDiff = std::max(edgeDiff, fabsf(a - h));
                    if (bitsOf(a) != bitsOf(h)) ++faded;
                    if (!c.fadedEdges) continue;
                    ASSERT_TRUE(a * h >= 0.0f && fabsf(a) <= fabsf(h) * 1.001f)
                        << "take frame " << f << " channel " << ch << ": export " << a << ", zekt-host " << h;
                }
        // The plug-in ran: the export is not the dry take.
        long dry = 0;
        for (long f = lo; f < hi; ++f)
            dry += ardour[static_cast<size_t>(2 * (offset + f))] == take.stereo[static_cast<size_t>(2 * f)] ? 1 : 0;
        EXPECT_LT(dry, (hi - lo) / 2) << "the export is mostly the dry take";

        printf(
            "%s path: take %ld frames at export frame %ld (export %ld frames); frames %ld to %ld "
            "(%ld) bit for bit, %ld samples at the edges differ by up to %g\n",
            c.name, frames, offset, ardourFrames, lo, hi, hi - lo, faded, static_cast<double>(edgeDiff));
    }
}

}  // namespace
