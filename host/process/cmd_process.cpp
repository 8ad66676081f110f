// zekt-host process: runs audio through units of the plug-in in blocks, one
// file (or standard input) at a time or a batch of files across threads. The
// command parses its settings, plans the work list, checks the output folder,
// runs the jobs (batch.h) and reports.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/audio_io.h"
#include "audio/temp_file.h"
#include "cli/chain_options.h"
#include "cli/command.h"
#include "cli/common_options.h"
#include "cli/json.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "plugin_host.h"
#include "process/batch.h"
#include "process/report.h"
#include "process/settings.h"
#include "process/stop_signals.h"

namespace zekthost {

namespace {

// Process's table: every option with its value, help and what it sets.
const CommandLine<ProcessSettings>& commandLine() {
    using S = ProcessSettings;
    // Built on the first call and shared by every later one, so parsing, processHelp and
    // planSingle's usage line all read the same table.
    static const CommandLine<S> line = {
        "process",
        "run audio through one unit",
        {"PLUGIN.so [IN] OUT [OPTIONS]", "PLUGIN.so --outdir DIR [--jobs N] [OPTIONS] IN..."},
        "Runs IN through one unit of the plug-in and writes OUT with IN's sample rate and channels. IN or OUT '-' "
        "is standard input or output. Without IN a built-in test signal is used: 3 s of a stereo sine sweep at "
        "-6 dBFS, 48 kHz, into an OUT that is not an existing file (--force replaces one with it). OUT's format "
        "follows its extension (.wav .flac .aiff .au .caf .w64 .rf64 .ogg .raw) and "
        "its encoding is IN's where the format holds it. OUT is written under a temporary name beside it (beside "
        "the file it links to, for a link) and renamed when complete, keeping the mode and owner of the file it "
        "replaces; a FIFO or character device is written in place. With --outdir every IN goes through a unit of "
        "its own into DIR under its own name; a failure stops only its file.",
        {{"options",
          {
              presetOption<S>(
                  &S::chain, [](S& s, float level) { s.parameters.takePreset(level); }, "its level"),
              paramOption(&S::parameters, "set a parameter by name (range-checked), e.g. Level=0.7"),
              rampOption(&S::parameters,
                         "move a parameter linearly from A to B over the file (the level follows it every 16 frames, "
                         "other parameters block by block)"),
              {"--block", "FRAMES", "frames per read call, 1 to 1048576 (default 512)",
               whole(&S::block, 1, 1 << 20, "a frame count from 1 to 1048576")},
              {"--type", "TYPE",
               "OUT's format: wav flac aiff au caf w64 rf64 ogg raw (au, flac, ogg and raw can stream to standard "
               "output)",
               [](S& s, const std::string& v, Want* want) {
                   // The expected values are named before the parse, so they are there when it
                   // fails too. An unknown type stores 0, the value the planners below read as no
                   // --type given.
                   want->kind = std::string("one of ") + knownTypes();
                   return (s.type = formatForType(v)) != 0;
               }},
              {"--encoding", "ENC",
               "float, pcm16, pcm24 or pcm32 (default: IN's); samples that an integer encoding cannot hold are "
               "counted",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "float, pcm16, pcm24 or pcm32";
                   return parseEncoding(v, &s.encoding);
               }},
              {"--dither", "MODE",
               "tpdf (default) or none: before a 16-bit, 24-bit or 8-bit encoding, TPDF dither of up to one step "
               "either way on each sample between two steps, then rounding (the same noise every run); none leaves "
               "the rounding to libsndfile's writer, as before",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "tpdf or none";
                   return parseDither(v, &s.dither);
               }},
              pathOption(&S::path),
              {"--ftz", nullptr, "flush denormals to zero while processing (SSE path)", flag(&S::ftz)},
              {"--pool-size", "BYTES",
               "memory pool for the units and their buffers (default 1048576; a K or M suffix means KiB or MiB)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "a byte count from 1 to 1073741824 (K and M suffixes allowed)";
                   // The largest count named above, 1073741824, is 2 to the power of 30 and so
                   // still fits the int that cmdProcess casts the pool size to.
                   return parseBytes(v, &s.poolSize);
               }},
              {"--stats", nullptr, "print the memory pool's statistics after the run", flag(&S::stats)},
              {"--outdir", "DIR", "batch: write each IN into DIR", text(&S::outdir, "a folder")},
              {"--jobs", "N", "batch: files processed at once (default: processors)",
               whole(&S::jobs, 1, 1024, "a count from 1 to 1024")},
              {"--json", nullptr,
               "print the report as JSON where the text goes, one object per line: one for the run, or one per "
               "file of a batch and then its summary (with --stats, the pool's figures are in it)",
               flag(&S::json)},
              {"--quiet", nullptr,
               "print nothing but errors and what --stats or --json asks for: no text report or batch lines, no "
               "progress bar (which is shown only on a terminal)",
               flag(&S::quiet), "-q"},
              {"--force", nullptr,
               "replace an OUT that is read-only (the new file keeps its mode, so it is read-only too), an OUT that "
               "is IN itself, or with OUT alone a file that exists (with the sweep); without it each is refused",
               flag(&S::force), "-f"},
          }},
         chainOptions(&S::chain, "2 and up add 96 frames of latency, which process removes")},
        "Ctrl-C, SIGTERM or SIGHUP stops the run: files not finished are not written and an existing OUT stays as "
        "it was.",
        "0 success, 1 processing failure (plug-in, file, pool), 2 usage error, 128 + the signal's number when "
        "interrupted (130 for Ctrl-C)",
        {1, kAnyNumber},
        nullptr,
    };
    return line;
}

// The part after the last slash: "in/a.wav" gives "a.wav", a path without a slash comes back
// whole, and one that ends in a slash gives an empty string.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A batch's OUT for `in`: its name in the folder, with --type's extension.
bool batchOutput(const ProcessSettings& s, const std::string& in, std::string* out) {
    std::string name = baseName(in);
    if (s.type) {
        // Only the last extension is replaced, so "take.1.flac" keeps "take.1". A dot in first
        // place starts a hidden file's name and not an extension, so ".take" is kept whole and
        // extended.
        const size_t dot = name.rfind('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extensionFor(s.type);
    } else if (formatForPath(name) == 0) {
        printError("cannot tell the output format from the name %s (use --type)", in.c_str());
        return false;
    }
    *out = s.outdir + (s.outdir.back() == '/' ? "" : "/") + name;
    return true;
}

// The work list of a batch: each IN into the folder under its own name.
bool planBatch(const ProcessSettings& s, const std::vector<std::string>& positional, std::vector<WorkItem>* work) {
    // positional[0] is the plug-in, so a batch with one IN has two entries. This also keeps the
    // work list from ending up empty, which later code relies on when it reads its first item.
    if (positional.size() < 2) {
        printError("usage: zekt-host process PLUGIN.so --outdir DIR [--jobs N] IN...");
        return false;
    }
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::string& in = positional[i];
        if (in == "-") {
            printError("a batch reads files, not standard input");
            return false;
        }
        // Only a folder is refused here. An IN that stat cannot reach stays in the list, so one
        // missing file does not keep the rest of the batch from starting.
        struct stat st;
        if (stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string files = in + (in.back() == '/' ? "" : "/") + "*.wav";
            printError("%s is a folder: a batch takes files (%s, for example)", in.c_str(), files.c_str());
            return false;
        }
        std::string out;
        if (!batchOutput(s, in, &out)) return false;
        // Folders are dropped from the names, so "a/x.wav" and "b/x.wav" both map to "x.wav" in
        // DIR, as do "x.flac" and "x.aiff" under one --type. The same IN given twice is caught
        // here as well. Jobs run at the same time, so two of them must not share an OUT.
        for (const WorkItem& w : *work)
            if (w.out == out) {
                printError("%s and %s would both be written to %s", w.in.c_str(), in.c_str(), out.c_str());
                return false;
            }
        work->push_back({in, out});
    }
    return true;
}

// The regular file at `path` (links followed), if there is one.
bool regularFile(const std::string& path, struct stat* st) {
    // *st is meaningful only when this returns true for a file; callers must not read it
    // otherwise.
    return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// What a single run's OUT would destroy without --force: a file that the
// one-path form would replace with the sweep (IN forgotten, the input taken
// as OUT), or IN itself (the same device and inode, however it is named).
bool checkSingleOutput(const ProcessSettings& s, const std::string& in, const std::string& out, bool sweep) {
    struct stat o;
    // A missing OUT, a FIFO, a device or standard output holds no file contents to lose, so all of
    // them pass. When the test falls through, `o` is filled in for the inode comparison below.
    if (s.force || out == "-" || !regularFile(out, &o)) return true;
    if (sweep) {
        printError(
            "%s exists: with one path, process writes the built-in sweep there; give IN and OUT to process a file, or "
            "--force to replace it with the sweep",
            out.c_str());
        return false;
    }
    struct stat i;
    // Standard input is looked up by its descriptor, so a shell redirection such as "- out.wav <
    // out.wav" is recognised too. An IN that cannot be found is no match and is not reported here.
    const bool inFound = in == "-" ? fstat(STDIN_FILENO, &i) == 0 : stat(in.c_str(), &i) == 0;
    if (inFound && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
        const std::string input = in == "-" ? "standard input" : "the input " + in;
        printError(
            "%s is the same file as %s: process would replace the input with its output; give another OUT, "
            "or --force to replace it",
            out.c_str(), input.c_str());
        return false;
    }
    return true;
}

// The work list of a single run: [IN] OUT.
bool planSingle(const ProcessSettings& s, const std::vector<std::string>& positional, std::vector<WorkItem>* work) {
    // --jobs accepts 1 to 1024, so zero means that it was not given.
    if (s.jobs) {
        printError("--jobs needs --outdir (a batch)");
        return false;
    }
    // Two entries are the plug-in and OUT, three are the plug-in, IN and OUT.
    if (positional.size() < 2 || positional.size() > 3) {
        printError("%s", usageLine(commandLine().help()).c_str());
        return false;
    }
    // The count matters: with two entries positional[1] is OUT, where "-" means standard output
    // and the input is the sweep.
    if (s.chain.makeup && s.chain.makeupMatch && positional.size() == 3 && positional[1] == "-") {
        printError("--makeup match reads IN twice (a first pass measures it): it needs a file, not standard input");
        return false;
    }
    // OUT is the last path in both forms, so a lone path is taken as OUT and never as IN.
    const std::string& out = positional.back();
    const bool sweep = positional.size() == 2;
    if (!s.type && out == "-") {
        printError("writing to standard output needs --type (au, flac, ogg or raw stream)");
        return false;
    }
    struct stat st;
    // This comes before the general message about unknown names, because a folder's name usually
    // has no audio extension and the user is better served by a pointer to --outdir.
    if (!s.type && formatForPath(out) == 0 && stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        printError("cannot write %s: it is a folder (--outdir %s writes a batch of files into it)", out.c_str(),
                   out.c_str());
        return false;
    }
    if (!s.type && formatForPath(out) == 0) {
        printError("cannot tell the output format from the name %s (use %s or --type)", out.c_str(), knownExtensions());
        return false;
    }
    // A sweep run carries an empty IN in its work item.
    const std::string in = sweep ? std::string() : positional[1];
    if (!checkSingleOutput(s, in, out, sweep)) return false;
    // A single run has exactly one item, which is why runAndReport may read the first item's OUT
    // and report directly.
    work->push_back({in, out});
    return true;
}

// The work list, and the encoding asked for checked against OUT's format.
bool planWork(const ProcessSettings& s, const std::vector<std::string>& positional, std::vector<WorkItem>* work) {
    if (!(s.outdir.empty() ? planSingle(s, positional, work) : planBatch(s, positional, work))) return false;
    // IN's own encoding is not known until the file is opened, so there is nothing to check yet.
    if (s.encoding == Encoding::Input) return true;
    std::string error;
    // Planning succeeded, so there is a first item, and its name gives a format whenever --type is
    // absent: both planners refuse a name that formatForPath cannot place.
    const int major = s.type ? s.type : formatForPath((*work)[0].out);
    // The real channel count and rate are not known yet either, so the question is put for one
    // channel at 48000 Hz. It catches a format that cannot hold the encoding before the plug-in is
    // loaded.
    if (chooseSubtype(major, s.encoding, 0, 1, 48000, &error)) return true;
    printError("%s", error.c_str());
    return false;
}

// A batch's folder, made with its parents where it is missing, takes files;
// no OUT is one of the inputs (it would be read after it was replaced).
// Returns kRun or the exit status.
int checkOutputFolder(const ProcessSettings& s, const std::vector<WorkItem>& work, OutputFolder* folder) {
    std::string error;
    // The folder is made first, so the OUT paths below can be looked up in it.
    if (!folder->make(s.outdir, &error)) return fail(EXIT_FAILURE_RUN, error);
    for (const WorkItem& w : work) {
        struct stat o;
        // An OUT that does not exist yet cannot be one of the inputs.
        if (stat(w.out.c_str(), &o) != 0) continue;
        // Each OUT is compared with all inputs, not just its own, since one job could replace a
        // file that another has still to read. With "--outdir . a.wav", "./a.wav" and "a.wav"
        // share device and inode and are refused. --force does not lift this.
        for (const WorkItem& x : work) {
            struct stat i;
            if (stat(x.in.c_str(), &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
                printError("%s would replace the input %s", w.out.c_str(), x.in.c_str());
                return EXIT_USAGE;
            }
        }
    }
    return kRun;
}

size_t threadCount(const ProcessSettings& s, size_t jobs) {
    if (s.outdir.empty()) return 1;
    // hardware_concurrency may return 0 when the count is unknown, which becomes one thread below.
    // The result is also capped by the number of files: 8 processors and 3 files give 3 threads.
    const long cpus = s.jobs ? s.jobs : static_cast<long>(std::thread::hardware_concurrency());
    const size_t threads = static_cast<size_t>(cpus < 1 ? 1 : cpus);
    return threads < jobs ? threads : jobs;
}

// Whether what was printed on `to` has been written; else false with the
// errno value of the failure in *error.
bool written(FILE* to, int* error) {
    // The stream's error flag stays set after a failed write, so ferror also finds a failure from
    // an earlier print that left nothing to flush.
    if (fflush(to) == 0 && !ferror(to)) return true;
    *error = errno ? errno : EIO;
    return false;
}

// Runs the work list and prints what happened; returns the exit status.
int runAndReport(const PluginLibrary& plugin, HostPool* pool, const ProcessSettings& s,
                 const std::vector<WorkItem>& work) {
    const bool batch = !s.outdir.empty();
    // Sized once before the threads start and never resized after that: the progress bar and the
    // job threads hold pointers and references into it.
    std::vector<Job> jobs(work.size());
    for (size_t i = 0; i < work.size(); ++i) jobs[i].work = work[i];
    // When the audio itself goes to standard output, the report moves to standard error so that it
    // does not end up in the stream.
    FILE* report = !batch && work[0].out == "-" ? stderr : stdout;
    Progress progress(!s.quiet && isatty(STDERR_FILENO), &jobs);
    PoolTurns turns;
    // The context points at locals of this function and its caller. That holds because runAll
    // joins its threads before it returns.
    const JobContext context{&plugin, pool, &s, &turns};
    catchStopSignals();
    // The callback runs on job threads, inside Progress::print, and is not called for interrupted
    // jobs.
    const BatchCounts counts = runAll(context, jobs, threadCount(s, jobs.size()), progress, [&](const Job& job) {
        if (!job.ok) {
            printError("%s", job.error.c_str());
        } else if (batch && (s.json || !s.quiet)) {
            if (s.json)
                printJson(report, reportJson(job.report, plugin.descriptor(), s));
            else
                printBatchLine(report, job.report);
            int error = 0;
            // Each file's line is flushed and checked at once, so a closed pipe or full disk is
            // noticed while the batch runs and not after its last file.
            if (!written(report, &error)) stopForOutputFailure(error);
        }
    });
    // A stopped run prints neither summary nor pool statistics, only the line on how far it got.
    if (stopRequested()) {
        printError("%s", stoppedLine(counts.finished, counts.failed, jobs.size(), work[0].out).c_str());
        return stoppedStatus();
    }
    // Everything that did not finish counts as failed, so exit status 0 needs every job complete.
    const size_t failed = jobs.size() - counts.finished;
    if (s.json) {
        Json j = batch ? Json{{"summary", {{"files", jobs.size()}, {"processed", counts.finished}, {"failed", failed}}}}
                 : failed == 0 ? reportJson(jobs[0].report, plugin.descriptor(), s)
                               : Json();
        if (s.stats) j["pool"] = poolJson(pool->stats());
        // A single run that failed starts from a null value, which is not printed unless --stats
        // has added the pool's figures to it. The error itself was printed by the callback.
        if (!j.is_null()) printJson(report, j);
    } else {
        if (!batch && failed == 0 && !s.quiet) printReport(report, jobs[0].report, plugin.descriptor(), s);
        if (batch && !s.quiet)
            fprintf(report, "done:    %zu of %zu files processed, %zu failed\n", counts.finished, jobs.size(), failed);
        if (s.stats) printStats(report, pool->stats());
    }
    int error = 0;
    // Catches what was printed after the last job, such as the summary or the statistics. A report
    // on standard error is not checked.
    if (report == stdout && !written(report, &error)) {
        printError("cannot write standard output: %s", writeFailure(error).c_str());
        return EXIT_FAILURE_RUN;
    }
    return failed ? EXIT_FAILURE_RUN : EXIT_OK;
}

}  // namespace

CommandHelp processHelp() { return commandLine().help(); }

// The steps run from cheap to costly: the command line and work list are checked before the
// plug-in is loaded, and the pool is opened last. Any failure returns its exit status at once.
int cmdProcess(int argc, char** argv) {
    ProcessSettings s;
    std::vector<std::string> positional;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &s, &positional);
    if (parsed != kRun) return parsed;
    std::vector<WorkItem> work;
    if (!planWork(s, positional, &work)) return EXIT_USAGE;

    // Declared before the pool, so it is destroyed after it: the pool goes while the library it
    // was opened with still exists.
    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, positional[0], &error)) return fail(EXIT_FAILURE_RUN, error);
    // Parameter names and ranges come from the descriptor, so they can be checked only now, though
    // a bad one is still a usage error.
    if (!resolveSettings(plugin.descriptor(), &s.parameters, &error)) return fail(EXIT_USAGE, error);
    // Set before runAll creates its threads, as a new POSIX thread inherits its creator's
    // floating-point environment.
    if (s.ftz && !enableFlushToZero(&error)) return fail(EXIT_FAILURE_RUN, error);
    OutputFolder folder;
    if (!s.outdir.empty()) {
        // Left until the settings have been resolved, so that a mistyped parameter does not leave
        // a new folder behind.
        const int checked = checkOutputFolder(s, work, &folder);
        if (checked != kRun) return checked;
    }
    HostPool pool;
    if (!pool.open(plugin, static_cast<int>(s.poolSize), HostPool::kDefaultBlockSize, &error))
        return fail(EXIT_FAILURE_RUN, error);
    return runAndReport(plugin, &pool, s, work);
}

}  // namespace zekthost
