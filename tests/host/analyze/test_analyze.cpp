// zekt-host analyze as a user runs it, against figures computed here on
// their own: the unit's curve summed on a fine grid of one period (Fourier
// coefficients of each harmonic, the total power by Parseval), no FFT; and
// analyze --input on plain signals and on a recording, against numpy.
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch.h"
#include "support/shell.h"
#include "support/sound.h"

namespace {

using shelltest::quote;
using shelltest::slurp;

struct HostRun {
    int status;
    std::string out, err;
};

HostRun analyze(const std::string& args) {
    const scratch::ScratchDir dir;
    if (!dir.ok()) return HostRun{-1, "", "no temporary folder"};
    const std::string o = dir / "out", e = dir / "err";
    const std::string cmd = quote(ZEKT_HOST_PATH) + " analyze " + args + " >" + quote(o) + " 2>" + quote(e);
    const int raw = system(cmd.c_str());
    return HostRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(o), slurp(e)};
}

// --csv's rows, by column name.
std::vector<std::map<std::string, double>> csvRows(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> names;
    std::vector<std::map<std::string, double>> rows;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream cellStream(line);
        std::string cell;
        while (std::getline(cellStream, cell, ',')) cells.push_back(cell);
        if (names.empty()) {
            names = cells;
            continue;
        }
        std::map<std::string, double> row;
        for (size_t i = 0; i < cells.size() && i < names.size(); ++i) row[names[i]] = strtod(cells[i].c_str(), nullptr);
        rows.push_back(row);
    }
    return rows;
}

// The unit's curve, unrounded.
long double curve(long double x, float level) {
    const long double k = 2.0L * level / (1.0L - level);
    return (k + 1.0L) * x / (k * fabsl(x) + 1.0L);
}

// What a sine of `amplitude` at `frequency` (48 kHz) gives through the curve,
// from one period on a grid of 2^17 phases.
struct Expected {
    double gainDb, thdDb, aliasedDb;
    std::vector<double> harmonicDb;  // [h], h >= 2, up to Nyquist
};

Expected expected(float level, double frequency, double amplitude) {
    const size_t grid = 1 << 17;
    std::vector<long double> sines(grid), y(grid);
    for (size_t j = 0; j < grid; ++j) sines[j] = sinl(2.0L * M_PI * j / grid);
    long double total = 0;
    for (size_t j = 0; j < grid; ++j) {
        y[j] = curve(amplitude * sines[j], level);
        total += y[j] * y[j];
    }
    total /= grid;
    const size_t harmonics = static_cast<size_t>(24000.0 / frequency);
    std::vector<long double> b(harmonics + 1, 0.0L);
    for (size_t h = 1; h <= harmonics; ++h) {
        long double sum = 0;
        for (size_t j = 0; j < grid; ++j) sum += y[j] * sines[h * j % grid];
        b[h] = 2.0L * sum / grid;  // the curve is odd: sine terms only
    }
    long double inBand = 0, harmonicPower = 0;
    Expected e;
    e.harmonicDb.assign(harmonics + 1, 0.0);
    for (size_t h = 1; h <= harmonics; ++h) {
        harmonicPower += b[h] * b[h] / 2.0L;
        if (h >= 2 && static_cast<double>(h) * frequency <= 20000.0) inBand += b[h] * b[h];
        if (h >= 2) e.harmonicDb[h] = 20.0 * log10(static_cast<double>(fabsl(b[h] / b[1])));
    }
    e.gainDb = 20.0 * log10(static_cast<double>(b[1] / amplitude));
    e.thdDb = 10.0 * log10(static_cast<double>(inBand / (b[1] * b[1])));
    // Parseval: every harmonic above Nyquist folds onto a bin of its own.
    e.aliasedDb = 10.0 * log10(static_cast<double>((total - harmonicPower) / (b[1] * b[1] / 2.0L)));
    return e;
}

// THD+N as 1-Hz bins of one second at 48 kHz see it. A sine on bin f (f
// sharing no factor with N = 48000) visits the N phases 2 pi m / N in the
// order m = f n mod N, so the output's bin k holds harmonic h of the curve
// taken on those N phases, where h f = +-k (mod N): aliasing included, no
// FFT needed. Harmonics come from a quarter of the grid (the curve is odd
// and the sine half-wave symmetric: odd harmonics only), until what is left
// of the grid's power (Parseval) is below 1e-12 of the fundamental's. In
// band: every bin 1 to 20 kHz but the fundamental's.
double expectedThdPlusNoiseDb(float level, size_t f, double amplitude) {
    const size_t n = 48000, quarter = n / 4;
    std::vector<double> g(quarter + 1), sines(n);
    for (size_t m = 0; m < n; ++m) sines[m] = sin(2.0 * M_PI * static_cast<double>(m) / static_cast<double>(n));
    double total = 0;  // mean square over the whole grid
    for (size_t m = 0; m <= quarter; ++m) {
        g[m] = static_cast<double>(curve(static_cast<float>(amplitude * sines[m]), level));
        total += (m == 0 || m == quarter ? 1.0 : 2.0) * g[m] * g[m];
    }
    total = 2.0 * total / static_cast<double>(n);
    double fundamental = 0, inBand = 0, found = 0;
    for (size_t h = 1; h < n / 2; h += 2) {
        double sum = 0;
        for (size_t m = 1, at = h; m < quarter; ++m) {
            sum += g[m] * sines[at];
            at += h;
            if (at >= n) at -= n;
        }
        const double b = 8.0 * (sum + 0.5 * g[quarter] * sines[(h * quarter) % n]) / static_cast<double>(n);
        const double power = b * b / 2.0;
        found += power;
        const size_t r = (h * f) % n, k = std::min(r, n - r);
        if (h == 1)
            fundamental = power;
        else if (k >= 1 && k <= 20000)
            inBand += power;
        if (h > 1 && total - found < 1e-12 * fundamental) break;
    }
    return 10.0 * log10(inBand / fundamental);
}

TEST(Analyze, GainThdHarmonicsAndAliasingMatchTheCurvesFourierSeries) {
    struct Case {
        const char* frequency;  // as given
        double measured;        // the bin it is moved to
        double dbfs;
    };
    // At 7001 Hz the only harmonic in band is the second, which an odd curve
    // lacks: THD+N there is the aliasing that folds into the band.
    const Case cases[] = {{"4999", 4999, -6}, {"1000", 1001, -6}, {"3000", 2999, 0}, {"7001", 7001, -6}};
    const float levels[] = {0.25f, 0.5f, 0.9f, 0.99f};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.dbfs << " dBFS");
        char args[256];
        snprintf(args, sizeof args, "%s --path scalar --csv --levels 0.25,0.5,0.9,0.99 --frequency %s --amplitude %g",
                 quote(ZEKT_PLUGIN_PATH).c_str(), c.frequency, c.dbfs);
        const HostRun r = analyze(args);
        ASSERT_EQ(0, r.status) << r.err;
        const auto rows = csvRows(r.out);
        ASSERT_EQ(4u, rows.size()) << r.out;
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "level " << levels[i]);
            auto row = rows[i];
            const Expected e = expected(levels[i], c.measured, pow(10.0, c.dbfs / 20.0));
            EXPECT_EQ(c.measured, row["frequency_hz"]);
            EXPECT_NEAR(e.gainDb, row["gain_db"], 1e-3);
            if (e.thdDb > -140) {
                EXPECT_NEAR(e.thdDb, row["thd_db"], 0.01);
            } else {
                EXPECT_LT(row["thd_db"], -120) << "no odd harmonic in band";
            }
            EXPECT_NEAR(expectedThdPlusNoiseDb(levels[i], static_cast<size_t>(c.measured), pow(10.0, c.dbfs / 20.0)),
                        row["thd_n_db"], 0.001);
            EXPECT_NEAR(e.aliasedDb, row["aliased_db"], 0.05);
            EXPECT_LT(row["dc_dbfs"], -150);
            for (size_t h = 2; h < e.harmonicDb.size(); ++h) {
                const std::string name = "h" + std::to_string(h) + "_db";
                ASSERT_EQ(1u, row.count(name)) << name;
                if (e.harmonicDb[h] > -140) {
                    EXPECT_NEAR(e.harmonicDb[h], row[name], 0.01) << name;
                } else {
                    EXPECT_LT(row[name], -120) << name << ": an even harmonic of an odd curve";
                }
            }
            EXPECT_EQ(0u, row.count("h" + std::to_string(e.harmonicDb.size()) + "_db")) << "past Nyquist";
            // Small-signal gain: the same at -60 dBFS, close to the slope k + 1 at zero.
            EXPECT_NEAR(expected(levels[i], c.measured, 1e-3).gainDb, row["small_signal_gain_db"], 1e-3);
        }
    }
}

// A bias makes the curve's output about it, curve(x + b) - curve(b), for
// which the Fourier series has cosine terms as well: at Level 0.5 and bias
// 0.2 the even harmonics come in far above -60 dB, each as the series gives
// it, and the DC blocker (on with a bias) leaves less than -80 dBFS of DC;
// without it the DC is the series' mean.
TEST(Analyze, ABiasGivesTheEvenHarmonicsOfTheCurveAboutItAndTheBlockerTakesTheDc) {
    const float level = 0.5f;
    const double bias = 0.2, amplitude = pow(10.0, -6.0 / 20);  // the default -6 dBFS, at 1001 Hz
    const size_t grid = 1 << 17, harmonics = 6;
    std::vector<long double> y(grid);
    long double mean = 0;
    for (size_t j = 0; j < grid; ++j) {
        y[j] = curve(amplitude * sinl(2.0L * M_PI * j / grid) + bias, level) - curve(bias, level);
        mean += y[j];
    }
    mean /= grid;
    std::vector<double> amplitudes(harmonics + 1);
    for (size_t h = 1; h <= harmonics; ++h) {
        long double a = 0, b = 0;
        for (size_t j = 0; j < grid; ++j) {
            a += y[j] * cosl(2.0L * M_PI * static_cast<long double>(h * j % grid) / grid);
            b += y[j] * sinl(2.0L * M_PI * static_cast<long double>(h * j % grid) / grid);
        }
        amplitudes[h] = static_cast<double>(2.0L * sqrtl(a * a + b * b) / grid);
    }
    const std::string run = quote(ZEKT_PLUGIN_PATH) + " --path scalar --csv --levels 0.5 --bias 0.2 --frequency 1000";
    for (const char* blocker : {"", " --dc-block off"}) {
        SCOPED_TRACE(blocker);
        const HostRun r = analyze(run + blocker);
        ASSERT_EQ(0, r.status) << r.err;
        const auto rows = csvRows(r.out);
        ASSERT_EQ(1u, rows.size()) << r.out;
        auto row = rows[0];
        EXPECT_EQ(0.2, row["bias"]);
        EXPECT_NEAR(20 * log10(amplitudes[1] / amplitude), row["gain_db"], 1e-3);
        for (size_t h = 2; h <= harmonics; ++h)
            EXPECT_NEAR(20 * log10(amplitudes[h] / amplitudes[1]), row["h" + std::to_string(h) + "_db"], 0.01) << h;
        EXPECT_GT(row["h2_db"], -60) << "an even harmonic";
        if (*blocker) {
            EXPECT_EQ(0, row["dc_block"]);
            EXPECT_NEAR(20 * log10(static_cast<double>(fabsl(mean))), row["dc_dbfs"], 0.01);
        } else {
            EXPECT_EQ(1, row["dc_block"]);
            EXPECT_LT(row["dc_dbfs"], -80);
        }
    }
}

// Oversampling brings the aliasing down as the chain's own tests show it,
// and the table names what it ran.
TEST(Analyze, OversamplingLowersTheAliasingAndTheTableSaysWhatRan) {
    double last = 0;
    for (int factor : {1, 2, 4, 8}) {
        const HostRun r = analyze(quote(ZEKT_PLUGIN_PATH) + " --path scalar --csv --levels 0.5 --oversample " +
                                  std::to_string(factor));
        ASSERT_EQ(0, r.status) << r.err;
        const auto rows = csvRows(r.out);
        ASSERT_EQ(1u, rows.size());
        auto row = rows[0];
        EXPECT_EQ(factor, row["oversample"]);
        if (factor > 1) {
            EXPECT_LT(row["aliased_db"], last - 15) << factor << "x";
        }
        last = row["aliased_db"];
    }
    const HostRun table =
        analyze(quote(ZEKT_PLUGIN_PATH) + " --path scalar --levels 0.5 --frequency 1000 --oversample 4");
    ASSERT_EQ(0, table.status) << table.err;
    EXPECT_NE(std::string::npos,
              table.out.find("1001 Hz at -6 dBFS, 48000 Hz, scalar path, 4x oversampling (latency 96 frames)"))
        << table.out;
    EXPECT_NE(std::string::npos, table.out.find("1000 Hz moved to 1001 Hz")) << table.out;
}

// The rows of a printed table that begin with a level, as numbers, the
// level first; `from` is where the table's header line begins.
std::vector<std::vector<double>> tableRows(const std::string& text, size_t from) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(from == std::string::npos ? "" : text.substr(from));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream cells(line);
        std::vector<double> row;
        std::string cell;
        while (cells >> cell) row.push_back(strtod(cell.c_str(), nullptr));
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) rows.push_back(row);
    }
    return rows;
}

// The table shows the CSV's figures, each in its column, rounded as printed.
TEST(Analyze, TheTableShowsTheFiguresOfTheCsv) {
    const std::string args = quote(ZEKT_PLUGIN_PATH) + " --path scalar --levels 0.25,0.9 --frequency 1000";
    const HostRun csv = analyze(args + " --csv"), table = analyze(args);
    ASSERT_EQ(0, csv.status) << csv.err;
    ASSERT_EQ(0, table.status) << table.err;
    const auto want = csvRows(csv.out);
    ASSERT_EQ(2u, want.size()) << csv.out;
    const auto main = tableRows(table.out, table.out.find("level  small-signal"));
    const auto harmonics = tableRows(table.out, table.out.find("\nlevel ", table.out.find("harmonics, dB")) + 1);
    ASSERT_EQ(2u, main.size()) << table.out;
    ASSERT_EQ(2u, harmonics.size()) << table.out;
    const struct {
        const char* column;
        double half;  // half the last printed digit
    } columns[] = {{"level", 0},
                   {"small_signal_gain_db", 0.005},
                   {"gain_db", 0.005},
                   {"thd_db", 0.005},
                   {"thd_n_db", 0.005},
                   {"aliased_db", 0.005},
                   {"aliased_in_band_db", 0.005},
                   {"dc_dbfs", 0.05}};
    for (size_t r = 0; r < want.size(); ++r) {
        auto row = want[r];
        SCOPED_TRACE(testing::Message() << "level " << row["level"]);
        ASSERT_EQ(8u, main[r].size()) << table.out;
        for (size_t c = 0; c < 8; ++c)
            EXPECT_NEAR(row[columns[c].column], main[r][c], columns[c].half + 1e-6) << columns[c].column;
        ASSERT_EQ(23u, harmonics[r].size()) << "H2 to H23 at 1001 Hz:\n" << table.out;
        EXPECT_EQ(row["level"], harmonics[r][0]);
        for (size_t h = 2; h <= 23; ++h)
            EXPECT_NEAR(row["h" + std::to_string(h) + "_db"], harmonics[r][h - 1], 0.05 + 1e-6) << "H" << h;
    }
}

TEST(Analyze, BadCommandLinesAndPluginsFailWithOneLineNamingTheCause) {
    const std::string plugin = quote(ZEKT_PLUGIN_PATH);
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {plugin + " --levels 0.5,x", 2, "--levels wants up to 16 comma-separated numbers, not '0.5,x'"},
        {plugin + " --levels 1.5", 2, "out of range"},
        {plugin + " --frequency 30000", 2, "--frequency wants 10 to 20000 Hz, not '30000'"},
        {plugin + " --amplitude loud", 2, "--amplitude wants -120 to 6 dBFS, not 'loud'"},
        {plugin + " --oversample 3", 2, "--oversample wants 1, 2, 4 or 8, not '3'"},
        {plugin + " --drive 25", 2, "drive 25 dB is out of range: -24 to 24 dB"},
        {plugin + " --mix -1", 2, "mix -1 % is out of range: 0 to 100 %"},
        {plugin + " --bogus", 2, "unknown option '--bogus' (try 'zekt-host analyze --help')"},
        {"", 2, "usage: zekt-host analyze PLUGIN.so"},
        {"/nonexistent/zekt.so", 1, "/nonexistent/zekt.so"},
        {plugin + " --plot /dev/null/plots", 1, "cannot create the output folder /dev/null/plots: Not a directory"},
        {plugin + " --input in.wav --frequency 100", 2, "--frequency and --amplitude shape the sine"},
        {plugin + " --input -", 2,
         "--input wants a sound file (not standard input: it is read once per level), not '-'"},
        {plugin + " --input /nonexistent/in.wav", 1, "cannot read /nonexistent/in.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const HostRun r = analyze(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(0u, r.err.find("zekt-host: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << "not one line: " << r.err;
    }
    const HostRun help = analyze("--help");
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("--oversample N")) << help.out;
}

// --plot DIR draws every PNG, each written whole under a temporary name and
// renamed; a file already there is replaced, one that is read-only only with
// --force (and it stays read-only).
TEST(Analyze, PlotDrawsTheSpectrumThdAndAliasingPngs) {
    const scratch::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string d = dir.path();
    for (const char* name : {"/spectrum-level-0.7.png", "/thd.png"}) {
        FILE* old = fopen((d + name).c_str(), "wb");
        ASSERT_NE(nullptr, old);
        fputs("an older plot", old);
        fclose(old);
    }
    ASSERT_EQ(0, chmod((d + "/thd.png").c_str(), 0444));
    const std::string run = quote(ZEKT_PLUGIN_PATH) + " --levels 0.7 --plot " + quote(d);
    HostRun r = analyze(run);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("cannot write " + d + "/thd.png: it is read-only (--force replaces it)\n"))
        << r.err;
    EXPECT_EQ("an older plot", slurp(d + "/thd.png"));
    r = analyze(run + " --force");
    EXPECT_EQ(0, r.status) << r.err;
    struct stat st = {};
    EXPECT_EQ(0, stat((d + "/thd.png").c_str(), &st));
    EXPECT_EQ(0444u | S_IFREG, st.st_mode);
    std::vector<std::string> names;
    if (DIR* listing = opendir(d.c_str())) {
        while (dirent* e = readdir(listing))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) names.push_back(e->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {"aliasing-level-0.7.png", "response.png", "spectrum-level-0.7.png",
                                           "thd.png"};
    EXPECT_EQ(want, names) << "no other file, no temporary one left behind";
    for (const std::string& name : want) {
        const std::string bytes = slurp(d + "/" + name);
        EXPECT_EQ(0u, bytes.find("\x89PNG\r\n")) << name;
        EXPECT_GT(bytes.size(), 5000u) << name;
    }
}

// --input: the figures of a file's channels, as JSON.
nlohmann::json analyzeInput(const std::string& file, const std::string& args) {
    const HostRun r = analyze(quote(ZEKT_PLUGIN_PATH) + " --input " + quote(file) + " --path scalar --json " + args);
    EXPECT_EQ(0, r.status) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
}

class AnalyzeInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }
    scratch::ScratchDir scratch;
    const std::string& dir = scratch.path();
};

// Two tones of known levels through Level 0, where the unit passes every
// sample: each figure is the tone's own, on both sides, or the gain before
// it; oversampling keeps them, its latency lined up.
TEST_F(AnalyzeInput, PlainSignalsGiveTheirOwnFigures) {
    const size_t frames = 48000;
    std::vector<float> in(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        in[2 * i] = static_cast<float>(0.5 * sin(2 * M_PI * 1000 * t));
        in[2 * i + 1] = static_cast<float>(0.25 * sin(2 * M_PI * 125 * t) + 0.01);
    }
    const std::string file = dir + "/tones.wav";
    ASSERT_EQ("", soundtest::writeSamples(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, in, false));
    const double sineRms = 20 * log10(0.5 / sqrt(2.0)), lowRms = 20 * log10(sqrt(0.25 * 0.25 / 2 + 0.01 * 0.01));
    const struct {
        const char* args;
        double gainDb;
    } cases[] = {{"", 0}, {"--oversample 4", 0}, {"--drive -6", 20 * log10(pow(10.0, -6.0 / 20))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const nlohmann::json j = analyzeInput(file, std::string("--levels 0 ") + c.args);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(2, j["input"]["channels"]);
        EXPECT_EQ(48000, j["input"]["frames"]);
        const std::vector<double> bands = j["bands_hz"];
        ASSERT_EQ(10u, bands.size());
        const nlohmann::json& ch = j["levels"][0]["channels"];
        for (const char* side : {"input", "output"}) {
            SCOPED_TRACE(side);
            const double gain = std::string(side) == "output" ? c.gainDb : 0.0;
            const nlohmann::json& a = ch[0][side];
            EXPECT_NEAR(20 * log10(0.5) + gain, a["peak_dbfs"].get<double>(), 0.01);
            EXPECT_NEAR(sineRms + gain, a["rms_dbfs"].get<double>(), 0.01);
            EXPECT_NEAR(10 * log10(2.0), a["crest_db"].get<double>(), 0.01);
            EXPECT_LT(fabs(a["dc"].get<double>()), 1e-6);
            for (size_t b = 0; b < bands.size(); ++b) {
                if (bands[b] == 1000) {
                    EXPECT_NEAR(sineRms + gain, a["bands_db"][b].get<double>(), 0.05);
                } else {
                    EXPECT_LT(a["bands_db"][b].get<double>(), sineRms - 80) << bands[b] << " Hz";
                }
            }
            const nlohmann::json& l = ch[1][side];
            EXPECT_NEAR(20 * log10(0.26) + gain, l["peak_dbfs"].get<double>(), 0.01);
            EXPECT_NEAR(lowRms + gain, l["rms_dbfs"].get<double>(), 0.01);
            EXPECT_NEAR(-40 + gain, l["dc_dbfs"].get<double>(), 0.01);
            EXPECT_NEAR(20 * log10(0.25 / sqrt(2.0)) + gain, l["bands_db"][2].get<double>(), 0.05) << "125 Hz";
        }
    }
    // The table and CSV say the same per level, channel and side.
    const HostRun table = analyze(quote(ZEKT_PLUGIN_PATH) + " --input " + quote(file) + " --levels 0,0.5");
    ASSERT_EQ(0, table.status) << table.err;
    EXPECT_NE(std::string::npos, table.out.find("tones.wav, 48000 Hz, 2 channels, 48000 frames (1.000 s)"))
        << table.out;
    EXPECT_NE(std::string::npos, table.out.find("\nlevel 0.5\n")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("\n2        change ")) << table.out;
    const HostRun csv = analyze(quote(ZEKT_PLUGIN_PATH) + " --input " + quote(file) + " --levels 0,0.5 --csv");
    ASSERT_EQ(0, csv.status) << csv.err;
    const auto rows = csvRows(csv.out);
    ASSERT_EQ(8u, rows.size()) << "two levels, two channels, two sides";
    EXPECT_NEAR(lowRms, rows[2].at("rms_dbfs"), 0.01) << "level 0, channel 2, input";

    // The chain runs at the file's rate: a low-cut at 1 kHz takes 3 dB off a
    // 1 kHz tone at 44.1 kHz.
    std::vector<float> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100));
    const std::string at44 = dir + "/tone44.wav";
    ASSERT_EQ("", soundtest::writeSamples(at44, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, tone, false));
    const nlohmann::json cut = analyzeInput(at44, "--levels 0 --low-cut 1000");
    const nlohmann::json& side = cut["levels"][0]["channels"][0];
    EXPECT_NEAR(-3.01, side["output"]["rms_dbfs"].get<double>() - side["input"]["rms_dbfs"].get<double>(), 0.05);
    EXPECT_EQ(1000, cut["settings"]["low_cut_hz"]);
}

// A recording (alsa-utils' Front_Center.wav, 16-bit speech) through the
// curve, with drive and a mix, against numpy's figures of the same
// computation (analyze_reference.py beside this file). At Level 0.9 the speech's DC
// rises from -88 to -39 dBFS, as the figures show.
TEST_F(AnalyzeInput, ARecordingsFiguresAreNumpys) {
    if (access(ZEKT_RECORDING, R_OK) != 0)
        GTEST_SKIP() << ZEKT_RECORDING << " is missing (scripts/setup.sh installs alsa-utils)";
    const struct {
        float level;
        double drive, mix;
    } cases[] = {{0.9f, 0, 100}, {0.5f, 6, 50}};
    for (const auto& c : cases) {
        char args[128], reference[128];
        snprintf(args, sizeof args, "--levels %g --drive %g --mix %g", static_cast<double>(c.level), c.drive, c.mix);
        snprintf(reference, sizeof reference, " %g %g %g", static_cast<double>(c.level), c.drive, c.mix);
        SCOPED_TRACE(args);
        const nlohmann::json got = analyzeInput(ZEKT_RECORDING, args);
        const shelltest::HostRun numpy = shelltest::runScript(
            dir, quote(ZEKT_PYTHON) + " " + quote(ZEKT_REFERENCE_SCRIPT) + " " + quote(ZEKT_RECORDING) + reference);
        ASSERT_EQ(0, numpy.status) << numpy.err;
        const nlohmann::json want = nlohmann::json::parse(numpy.out, nullptr, false);
        ASSERT_TRUE(want.is_object()) << numpy.out;
        EXPECT_EQ(want["bands_hz"].size(), got["bands_hz"].size());
        const nlohmann::json& channels = got["levels"][0]["channels"];
        ASSERT_EQ(want["channels"].size(), channels.size());
        for (size_t ch = 0; ch < channels.size(); ++ch)
            for (const char* side : {"input", "output"}) {
                SCOPED_TRACE(side);
                const nlohmann::json &w = want["channels"][ch][side], &g = channels[ch][side];
                for (const char* figure : {"peak_dbfs", "rms_dbfs", "crest_db", "dc_dbfs"})
                    EXPECT_NEAR(w[figure].get<double>(), g[figure].get<double>(), 0.001) << figure;
                EXPECT_NEAR(w["dc"].get<double>(), g["dc"].get<double>(), 1e-6);
                for (size_t b = 0; b < w["bands_db"].size(); ++b)
                    EXPECT_NEAR(w["bands_db"][b].get<double>(), g["bands_db"][b].get<double>(), 0.001) << "band " << b;
            }
        if (c.level == 0.9f) {
            EXPECT_NEAR(-88, channels[0]["input"]["dc_dbfs"].get<double>(), 0.5);
            EXPECT_NEAR(-39, channels[0]["output"]["dc_dbfs"].get<double>(), 0.5);
        }
    }
}

// --plot DIR with --input draws one image per level: both sides' spectra.
TEST_F(AnalyzeInput, PlotDrawsEachLevelsSpectra) {
    std::vector<float> in(9600);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.3 * sin(static_cast<double>(i) * 0.2));
    const std::string file = dir + "/in.wav", plots = dir + "/plots";
    ASSERT_EQ("", soundtest::writeSamples(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, in, false));
    const HostRun r =
        analyze(quote(ZEKT_PLUGIN_PATH) + " --input " + quote(file) + " --levels 0.3,0.8 --plot " + quote(plots));
    ASSERT_EQ(0, r.status) << r.err;
    for (const char* name : {"/input-level-0.3.png", "/input-level-0.8.png"})
        EXPECT_EQ(0u, slurp(plots + name).find("\x89PNG\r\n")) << name;
    EXPECT_EQ(0, system(("test $(ls -A " + quote(plots) + " | wc -l) = 2").c_str())) << "those two, nothing else";
}

}  // namespace
