// zekt-host on inputs that are large, cut short or damaged: a sparse input
// past 4 GiB into w64 and rf64, headers that announce more than their file
// holds, and plug-in files that are truncated or not of this architecture.
// The LV2 bundle with a truncated library: tests/lv2/test_lv2_damaged.cpp.
#include <elf.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/plugin_copies.h"
#include "support/scratch.h"
#include "support/sound.h"

namespace {

using shelltest::HostRun;
using shelltest::lines;
using shelltest::quote;
using shelltest::slurp;
using shelltest::spit;

using plugintest::copyPlugin;
using plugintest::kTruncated;
using plugintest::loadedBytes;

const std::string kHost = quote(ZEKT_HOST_PATH);

void putLittle(std::string* bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::string little(uint64_t value, int size) {
    std::string s(static_cast<size_t>(size), '\0');
    putLittle(&s, 0, value, size);
    return s;
}

// A folder of its own under the build tree (a disk, where /tmp may be
// memory), removed afterwards; the host runs there through bash.
class HostInputs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    HostRun script(const std::string& text) { return shelltest::runScript(dir, text); }
    std::string listing() { return script("ls -A | grep -vxE '\\.(script|stdout|stderr)'").out; }
    std::string writeFloats(const std::string& name, int major, size_t frames) {
        return soundtest::writeSamples(path(name), major | SF_FORMAT_FLOAT, 1, 48000, std::vector<float>(frames, 0.25f),
                                       false);
    }

    const scratch::ScratchDir scratch{ZEKT_SCRATCH_DIR};
    const std::string dir = scratch.path();
};

// ---- a sparse input past 4 GiB ---------------------------------------------

const uint64_t kBigFrames = 0x24000000;           // mono doubles: 4.5 GiB of audio
const uint64_t kMarkerFrame = kBigFrames - 4096;  // past 4 GiB
const int kMarkerFrames = 64;
const int kRf64HeaderBytes = 80;

// An rf64 header (ds64, fmt for 64-bit float, data) for `frames` mono frames at 48 kHz.
std::string rf64Header(uint64_t frames) {
    const uint64_t data = frames * 8;
    const std::string fmt =
        little(3, 2) + little(1, 2) + little(48000, 4) + little(48000 * 8, 4) + little(8, 2) + little(64, 2);
    const std::string h = "RF64" + little(0xFFFFFFFF, 4) + "WAVE" + "ds64" + little(28, 4) +
                          little(kRf64HeaderBytes - 8 + data, 8) + little(data, 8) + little(frames, 8) + little(0, 4) +
                          "fmt " + little(16, 4) + fmt + "data" + little(0xFFFFFFFF, 4);
    return h;
}

// The big input: a hole of zeros, but for a block of 0.25 at kMarkerFrame.
void writeSparseInput(const std::string& file) {
    const std::string header = rf64Header(kBigFrames);
    ASSERT_EQ(static_cast<size_t>(kRf64HeaderBytes), header.size());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    const std::vector<double> marker(kMarkerFrames, 0.25);
    const off_t markerAt = kRf64HeaderBytes + static_cast<off_t>(kMarkerFrame * 8);
    EXPECT_EQ(static_cast<ssize_t>(header.size()), pwrite(fd, header.data(), header.size(), 0));
    EXPECT_EQ(static_cast<ssize_t>(marker.size() * 8), pwrite(fd, marker.data(), marker.size() * 8, markerAt));
    EXPECT_EQ(0, ftruncate(fd, kRf64HeaderBytes + static_cast<off_t>(kBigFrames * 8)));
    close(fd);
}

// Frames [from, from + n) of channel 0 of `file`, read as doubles.
std::vector<double> framesAt(const std::string& file, uint64_t from, int n, SF_INFO* info) {
    *info = {};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<double> s(static_cast<size_t>(n));
    const bool ok = sf_seek(f, static_cast<sf_count_t>(from), SEEK_SET) == static_cast<sf_count_t>(from) &&
                    sf_readf_double(f, s.data(), n) == n;
    sf_close(f);
    return ok ? s : std::vector<double>();
}

TEST_F(HostInputs, ASparseRf64InputPast4GiBBecomesW64AndRf64Outputs) {
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(dir.c_str(), &fs));
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    const unsigned long long need = 2 * (kBigFrames * 8) + (1ULL << 30);
    if (room < need)
        GTEST_SKIP() << dir << " has " << (room >> 20) << " MiB free; the two outputs need " << (need >> 20) << " MiB";
    writeSparseInput(path("big.rf64"));

    // Both at once, each in the input's encoding (64-bit float).
    const std::string process = kHost + " process " + quote(ZEKT_PLUGIN_PATH) + " --quiet big.rf64 ";
    HostRun r =
        script(process + "out.w64 > w64.log 2>&1 & w64=$!\n" + process + "out.rf64 > rf64.log 2>&1 & rf64=$!\n" +
               "wait $w64; a=$?; wait $rf64; b=$?; cat w64.log rf64.log; [ $a = 0 ] && [ $b = 0 ]");
    ASSERT_EQ(0, r.status) << r.out << r.err;
    for (const char* out : {"out.w64", "out.rf64"}) {
        SCOPED_TRACE(out);
        SF_INFO info;
        const std::vector<double> s = framesAt(path(out), kMarkerFrame - 1, kMarkerFrames + 2, &info);
        EXPECT_EQ(static_cast<sf_count_t>(kBigFrames), info.frames);
        EXPECT_GT(static_cast<unsigned long long>(info.frames) * 8, 1ULL << 32) << "bytes of audio";
        EXPECT_EQ(SF_FORMAT_DOUBLE, info.format & SF_FORMAT_SUBMASK);
        ASSERT_EQ(static_cast<size_t>(kMarkerFrames + 2), s.size()) << "cannot read the marker";
        EXPECT_EQ(0.0, s.front());
        EXPECT_EQ(0.0, s.back());
        // The curve at the default level 0.5 takes 0.25 to 0.5.
        for (int i = 1; i <= kMarkerFrames; ++i) EXPECT_NEAR(0.5, s[static_cast<size_t>(i)], 1e-3) << "frame " << i;
        unlink(path(out).c_str());
    }
}

// ---- headers that announce more than their file holds ----------------------

// Where a header keeps its audio's size: the offset of the chunk whose name
// begins with `tag` (a 4-character id, or a w64 GUID's first 4 bytes) plus `skip`.
size_t fieldAt(const std::string& bytes, const char* tag, size_t skip) {
    const size_t at = bytes.find(tag, 12);
    return at == std::string::npos ? at : at + skip;
}

struct HeaderPatch {
    const char* name;
    int major;
    const char* tag;
    size_t skip;  // from the chunk's id to its size field
    int size;     // bytes of the field
    uint64_t claim;
};

// Copies `from` to `to` with the size field set to the patch's claim.
void patchHeader(const std::string& from, const std::string& to, const HeaderPatch& p) {
    std::string bytes = slurp(from);
    const size_t at = fieldAt(bytes, p.tag, p.skip);
    ASSERT_NE(std::string::npos, at) << p.name;
    putLittle(&bytes, at, p.claim, p.size);
    spit(to, bytes);
}

const uint64_t k4_5GiB = 0x120000000ULL;

TEST_F(HostInputs, HeadersThatClaimMoreThanTheFileHoldsAreRefusedAtAnySize) {
    const HeaderPatch cases[] = {
        {"rf64_4_5g.rf64", SF_FORMAT_RF64, "ds64", 16, 8, k4_5GiB},
        {"w64_4_5g.w64", SF_FORMAT_W64, "data", 16, 8, k4_5GiB + 24},
        {"wav_2g.wav", SF_FORMAT_WAV, "data", 4, 4, 0x80000000ULL},
        {"wav_4g.wav", SF_FORMAT_WAV, "data", 4, 4, 0xFFFFFFF0ULL},
    };
    spit(path("out.wav"), "precious");
    for (const HeaderPatch& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", writeFloats(".whole", c.major, 20000));  // 80000 bytes of audio
        patchHeader(path(".whole"), path(c.name), c);
        unlink(path(".whole").c_str());
        for (const bool pipe : {false, true}) {
            const std::string run = kHost + " process " + quote(ZEKT_PLUGIN_PATH) + " ";
            HostRun r =
                script(pipe ? "cat " + quote(c.name) + " | " + run + "- out.wav" : run + quote(c.name) + " out.wav");
            const std::string named = pipe ? "standard input is truncated" : std::string(c.name) + " is truncated";
            EXPECT_EQ(1, r.status) << (pipe ? "from a pipe" : "as a file");
            EXPECT_NE(std::string::npos, r.err.find(named)) << r.err;
            EXPECT_EQ(1u, lines(r.err)) << r.err;
            EXPECT_TRUE(slurp(path("out.wav")) == "precious") << "OUT was replaced";
        }
    }
    EXPECT_EQ("out.wav\nrf64_4_5g.rf64\nw64_4_5g.w64\nwav_2g.wav\nwav_4g.wav\n", listing());
}

// What writers leave in a header they cannot come back to (they wrote down a
// pipe) means "to the end of the audio", from a pipe and as a file.
TEST_F(HostInputs, StreamedWritersPlaceholderSizesReadToTheEnd) {
    const HeaderPatch cases[] = {
        {"all_ones.wav", SF_FORMAT_WAV, "data", 4, 4, 0xFFFFFFFFULL},
        {"under_2g.wav", SF_FORMAT_WAV, "data", 4, 4, 0x7FFFF000ULL},  // as sox writes it
        {"zero.w64", SF_FORMAT_W64, "data", 16, 8, 24},                // as sox writes it
    };
    for (const HeaderPatch& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", writeFloats(".whole", c.major, 20000));
        patchHeader(path(".whole"), path(c.name), c);
        for (const bool pipe : {false, true}) {
            const std::string run = kHost + " process " + quote(ZEKT_PLUGIN_PATH) + " ";
            HostRun r =
                script(pipe ? "cat " + quote(c.name) + " | " + run + "- out.wav" : run + quote(c.name) + " out.wav");
            EXPECT_EQ(0, r.status) << (pipe ? "from a pipe: " : "as a file: ") << r.err;
            SF_INFO info;
            std::string error;
            EXPECT_EQ(20000u, soundtest::readSamples(path("out.wav"), &info, &error).size()) << error;
        }
    }
    // AU's own "unknown size", as libsndfile writes it down a pipe.
    ASSERT_EQ("", writeFloats("in.wav", SF_FORMAT_WAV, 20000));
    HostRun r = script(kHost + " process " + quote(ZEKT_PLUGIN_PATH) + " in.wav - --type au | " + kHost + " process " +
                       quote(ZEKT_PLUGIN_PATH) + " - again.wav");
    EXPECT_EQ(0, r.status) << r.err;
    SF_INFO info;
    std::string error;
    EXPECT_EQ(20000u, soundtest::readSamples(path("again.wav"), &info, &error).size()) << error;
}

// ---- plug-in files that are cut short or foreign ----------------------------

struct PluginCase {
    const char* file;  // in the test's folder
    std::string message;
};

std::vector<PluginCase> damagedPlugins(const std::string& dir) {
    const size_t size = loadedBytes(slurp(ZEKT_PLUGIN_PATH));
    copyPlugin(dir + "/half.so", size / 2);
    copyPlugin(dir + "/head.so", 4096);
    // The other word size: a 64-bit plug-in for the 32-bit host, and the other way round.
    const bool wide = sizeof(void*) == 8;
    copyPlugin(dir + "/other.so", 0, wide ? ELFCLASS32 : ELFCLASS64);
    spit(dir + "/notes.so", "not a library\n");
    mkdir((dir + "/folder.so").c_str(), 0755);
    return {
        {"folder.so", "cannot load plug-in ./folder.so: it is a folder, not a shared library"},
        {"half.so", "cannot load plug-in ./half.so" + std::string(kTruncated)},
        {"head.so", "cannot load plug-in ./head.so" + std::string(kTruncated)},
        {"notes.so", "cannot load plug-in ./notes.so: it is not a shared library (no ELF header)"},
        {"other.so", wide ? "./other.so is a 32-bit plug-in; this zekt-host is 64-bit: use the 32-bit one"
                          : "./other.so is a 64-bit plug-in; this zekt-host is 32-bit: use the 64-bit one"},
    };
}

TEST_F(HostInputs, ATruncatedOrForeignPluginIsRefusedByEveryCommand) {
    const std::vector<PluginCase> cases = damagedPlugins(dir);
    spit(path("out.wav"), "precious");
    const std::string commands[] = {"info %", "process % out.wav --force", "validate % --quick", "curve %"};
    for (const PluginCase& c : cases) {
        for (const std::string& command : commands) {
            std::string args = command;
            args.replace(args.find('%'), 1, std::string("./") + c.file);
            SCOPED_TRACE(args);
            HostRun r = script(kHost + " " + args);
            EXPECT_EQ(1, r.status) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
            EXPECT_EQ(1u, lines(r.err)) << r.err;
        }
    }
    // A bare name found on the loader's library path is checked as well.
    HostRun r = script("mkdir -p lib && cp half.so lib/zekt_distortion.so && cd / && LD_LIBRARY_PATH=" + quote(dir) +
                       "/lib " + kHost + " info zekt_distortion.so");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot load plug-in " + dir + "/lib/zekt_distortion.so" + kTruncated))
        << r.err;
    // An empty name (an unset variable in a script) is named as such.
    for (const std::string& command : commands) {
        std::string args = command;
        args.replace(args.find('%'), 1, "''");
        SCOPED_TRACE(args);
        HostRun e = script(kHost + " " + args);
        EXPECT_EQ(1, e.status) << e.err;
        EXPECT_EQ("zekt-host: cannot load plug-in: its name is empty\n", e.err);
    }
    EXPECT_TRUE(slurp(path("out.wav")) == "precious") << "OUT was replaced";
    EXPECT_EQ("folder.so\nhalf.so\nhead.so\nlib\nnotes.so\nother.so\nout.wav\n", listing());
}

}  // namespace
