// zekt-host process: runs audio through units of the plug-in in blocks, one
// file (or standard input) at a time or a batch of files across threads.
#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_io.h"
#include "commands.h"
#include "levels.h"
#include "options.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

const char kUsage[] =
    "usage: zekt-host process PLUGIN.so [IN] OUT [OPTIONS]\n"
    "       zekt-host process PLUGIN.so --outdir DIR [--jobs N] [OPTIONS] IN...\n"
    "\n"
    "Runs IN through one unit of the plug-in and writes OUT with IN's sample rate\n"
    "and channels. IN or OUT '-' is standard input or output. Without IN a built-in\n"
    "test signal is used: 3 s of a stereo sine sweep at -6 dBFS, 48 kHz. OUT's\n"
    "format follows its extension (.wav .flac .aiff .au .caf .w64 .rf64 .ogg .raw)\n"
    "and its encoding is IN's where the format holds it. OUT is written under a\n"
    "temporary name beside it (beside the file it links to, for a link) and renamed\n"
    "when complete, keeping the mode and owner of the file it replaces; a FIFO or\n"
    "character device is written in place. With --outdir every IN goes through a\n"
    "unit of its own into DIR under its own name; a failure stops only its file.\n"
    "Ctrl-C, SIGTERM or SIGHUP stops the run: files not finished are not written\n"
    "and an existing OUT stays as it was.\n"
    "\n"
    "  --param NAME=VALUE   set a parameter by name (range-checked), e.g. Level=0.7\n"
    "  --ramp NAME=A:B      move a parameter linearly from A to B over the file, set\n"
    "                       between blocks\n"
    "  --block FRAMES       frames per read call, 1 to 1048576 (default 512)\n"
    "  --type TYPE          OUT's format: wav flac aiff au caf w64 rf64 ogg raw\n"
    "                       (au, flac, ogg and raw can stream to standard output)\n"
    "  --encoding ENC       float, pcm16, pcm24 or pcm32 (default: IN's); samples\n"
    "                       that an integer encoding cannot hold are counted\n"
    "  --path PATH          auto (what create chose), scalar or sse\n"
    "  --ftz                flush denormals to zero while processing (SSE path)\n"
    "  --pool-size BYTES    memory pool for the units and their buffers (default\n"
    "                       1048576; a K or M suffix means KiB or MiB)\n"
    "  --stats              print the memory pool's statistics after the run\n"
    "  --outdir DIR         batch: write each IN into DIR\n"
    "  --jobs N             batch: files processed at once (default: processors)\n"
    "  --quiet              no progress bar (it is shown only on a terminal)\n"
    "  --force              replace an OUT that is read-only (the new file keeps its\n"
    "                       mode, so it is read-only too); without it one is refused\n"
    "\n"
    "exit status: 0 success, 1 processing failure (plug-in, file, pool), 2 usage\n"
    "error, 128 + the signal's number when interrupted (130 for Ctrl-C)\n";

// How long the work runs before the progress bar appears.
const double kProgressDelaySeconds = 0.5;

struct FixedParam {
    int index;
    float value;
};

struct RampParam {
    int index;
    float from, to;
};

struct Settings {
    std::vector<FixedParam> params;
    std::vector<RampParam> ramps;
    long block = 512;
    int type = 0;  // OUT's major format from --type; 0: from the name
    Encoding encoding = Encoding::Input;
    ProcessingPath path = ProcessingPath::Auto;
    bool ftz = false;
    bool stats = false;
    bool quiet = false;
    bool force = false;  // replace a read-only OUT
    long poolSize = HostPool::kDefaultSize;
    long jobs = 0;
    std::string outdir;
};

double toDb(double v) { return v > 0 ? 20.0 * log10(v) : -INFINITY; }

struct Report {
    std::string inName, outName;
    SF_INFO inInfo = {};
    int outFormat = 0;
    long long frames = 0;
    Levels in, out;
    bool clips = false;  // the output encoding is an integer one
    size_t clipped = 0;
    bool keepsNonFinite = true;  // NaN and infinities written as they are (else as 0)
    bool sse = false;
    std::vector<std::string> paramTexts;
};

// One file's work. `done`, `total` and `rate` are read by the progress bar.
struct Job {
    std::string in, out;
    std::atomic<long long> done{0};
    std::atomic<long long> total{-1};
    std::atomic<int> rate{0};
    bool ok = false;
    bool interrupted = false;  // stopped (or never started) on a stop signal
    std::string error;
    Report report;
};

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), or 0. The
// handler only sets it; jobs read it between blocks.
std::atomic<int> gStopSignal{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the stop flag is set from a signal handler");

extern "C" void onStopSignal(int sig) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, sig);
}

bool stopRequested() { return gStopSignal.load(std::memory_order_relaxed) != 0; }

// Catches the stop signals, but leaves one ignored when the run began with
// it ignored (as nohup starts its command).
void catchStopSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa = {}, old = {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, &old);
        if (old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
    }
}

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// How long jobs get to stop after a stop signal before the run removes their
// temporaries itself and exits: a job blocked on a stalled pipe or a FIFO
// without a reader never reaches its next block.
const std::chrono::seconds kStopGrace(2);

// Jobs running at once share one pool. A job that finds no room for its
// unit and buffers while other jobs hold theirs waits until one of them gives
// its memory back and tries again; with no other holder, no room is an error.
// Tries run one at a time, so that a job never gives up while another is
// between taking its memory and counting itself a holder.
class PoolTurns {
public:
    /// Calls `take` (which returns true when it got everything, and gives
    /// back what it got otherwise) until it succeeds, waiting for a release
    /// between tries. False when it failed with no other job holding memory.
    template <typename F>
    bool take(F&& take) {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            const unsigned long long seen = mReleases;
            if (take()) {
                ++mHolders;
                return true;
            }
            if (mHolders == 0) return false;
            while (mReleases == seen) mReleased.wait(lock);
        }
    }
    /// The caller, a holder, has given back the memory it held.
    void giveBack() {
        std::lock_guard<std::mutex> lock(mLock);
        --mHolders;
        ++mReleases;
        mReleased.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mReleased;
    int mHolders = 0;
    unsigned long long mReleases = 0;
};

// What every job shares.
struct Shared {
    const PluginLibrary* plugin;
    HostPool* pool;
    const Settings* settings;
    bool batch;
    PoolTurns* turns;
};

const char kHere[] = "host/cmd_process";

// Two block buffers from the pool, given back when it goes.
class PoolBuffers {
public:
    explicit PoolBuffers(HostPool* pool) : mPool(pool) {}
    ~PoolBuffers() { release(); }
    void release() {
        mPool->free(mIn, kHere, __LINE__);
        mPool->free(mOut, kHere, __LINE__);
        mIn = mOut = nullptr;
        mSamples = 0;
    }
    /// Takes two buffers of `samples` floats; false (with a reason in *error
    /// when given) when the pool has no room for them.
    bool take(long long samples, std::string* error) {
        release();
        const long long bytes = samples * static_cast<long long>(sizeof(float));
        if (bytes <= 0x3FFFFFFF) {
            mIn = static_cast<float*>(mPool->alloc(static_cast<int>(bytes), kHere, __LINE__));
            mOut = static_cast<float*>(mPool->alloc(static_cast<int>(bytes), kHere, __LINE__));
        }
        if (mIn && mOut) {
            mSamples = samples;
            return true;
        }
        release();
        if (error) {
            const PoolStats s = mPool->stats();
            *error = "the memory pool (" + std::to_string(s.sizeBytes) + " bytes of blocks) has no room for two " +
                     std::to_string(bytes) + "-byte audio buffers (raise --pool-size or lower --block)";
        }
        return false;
    }
    long long samples() const { return mSamples; }
    float* in() const { return mIn; }
    float* out() const { return mOut; }

private:
    HostPool* mPool;
    float* mIn = nullptr;
    float* mOut = nullptr;
    long long mSamples = 0;
};

// Samples per buffer that the file is read and written in where the pool has
// room: whole read-call blocks, about 32 Ki samples, so that the system calls
// stay few. The unit still sees blocks of --block frames.
const long long kIoSamples = 32768;

long long ioFrames(long long block, long long channels) {
    const long long blocks = kIoSamples / (block * channels);
    return block * (blocks > 1 ? blocks : 1);
}

float rampValue(const RampParam& r, long long frame, long long length) {
    if (length <= 1 || frame <= 0) return r.from;
    if (frame >= length - 1) return r.to;
    const double t = static_cast<double>(frame) / static_cast<double>(length - 1);
    return static_cast<float>(r.from + (static_cast<double>(r.to) - r.from) * t);
}

bool runJob(const Shared& shared, Job& job) {
    const Settings& s = *shared.settings;
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = shared.plugin->descriptor();
    AudioInput input;
    if (!input.open(job.in, &job.error)) return false;
    const SF_INFO& inInfo = input.info();
    job.total = input.length();
    job.rate = inInfo.samplerate;
    if (!s.ramps.empty() && input.length() < 0) {
        job.error = "cannot ramp over " + input.name() + ": its length is not known in advance";
        return false;
    }
    const int major = s.type ? s.type : formatForPath(job.out);
    SF_INFO outInfo = {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    const int subtype = chooseSubtype(major, s.encoding, inInfo.format, inInfo.channels, inInfo.samplerate, &job.error);
    if (subtype == 0) {
        job.error = job.out + ": " + job.error;
        return false;
    }
    outInfo.format = major | subtype;

    if (s.ftz && !enableFlushToZero(&job.error)) {
        job.error = input.name() + ": " + job.error;
        return false;
    }
    // The unit and the buffers, from the pool shared with the other jobs:
    // large buffers when there is room, else one block's worth, else wait
    // for another job to finish.
    const long long channels = inInfo.channels;
    UnitInstance unit;
    PoolBuffers buffers(shared.pool);
    const bool took = shared.turns->take([&] {
        job.error.clear();
        if (unit.create(desc, shared.pool, &job.error) &&
            (buffers.take(ioFrames(s.block, channels) * channels, nullptr) ||
             buffers.take(s.block * channels, &job.error)))
            return true;
        buffers.release();
        unit.release();
        return false;
    });
    if (!took) {
        job.error = input.name() + ": " + job.error;
        return false;
    }
    struct Holding {
        PoolTurns* turns;
        UnitInstance* unit;
        PoolBuffers* buffers;
        ~Holding() {
            buffers->release();
            unit->release();
            turns->giveBack();
        }
    } holding{shared.turns, &unit, &buffers};
    if (!unit.selectPath(s.path, &job.error)) return false;
    for (const FixedParam& p : s.params) unit.setParameter(p.index, p.value);
    const long long chunk = buffers.samples() / channels;

    AudioOutput output;
    OutputRules rules;
    rules.force = s.force;
    if (!output.open(job.out, &outInfo, rules, &job.error)) return false;
    Report& r = job.report;
    r.inName = input.name();
    r.outName = output.name();
    r.inInfo = inInfo;
    r.outFormat = outInfo.format;
    const int bits = integerBits(subtype);
    r.clips = bits > 0;
    r.keepsNonFinite = keepsNonFinite(subtype);
    r.sse = unit.usesSse();
    long long frames = 0;
    for (;;) {
        if (stopRequested()) {
            job.interrupted = true;
            return false;
        }
        const long long got = input.read(buffers.in(), chunk);
        if (got <= 0) break;
        for (long long at = 0; at < got; at += s.block) {
            const long long n = got - at < s.block ? got - at : s.block;
            for (const RampParam& p : s.ramps) unit.setParameter(p.index, rampValue(p, frames + at, input.length()));
            unit.read(buffers.in() + at * channels, buffers.out() + at * channels, static_cast<unsigned int>(n),
                      inInfo.channels);
        }
        const size_t n = static_cast<size_t>(got * channels);
        r.in.add(buffers.in(), n);
        const unsigned long long nonFinite = r.out.nonFinite();
        r.out.add(buffers.out(), n);
        if (r.out.nonFinite() != nonFinite && !r.keepsNonFinite) zeroNonFinite(buffers.out(), n);
        r.clipped += countClipped(buffers.out(), n, bits);
        if (!output.write(buffers.out(), got, &job.error)) return false;
        frames += got;
        job.done = frames;
    }
    if (!input.finish(frames, &job.error)) return false;
    if (!output.flush(&job.error) || !output.commit(&job.error)) return false;
    r.frames = frames;
    for (int i = 0; i < desc.mParameterCount; ++i) {
        float v = 0;
        char text[ZEKT_PARAMETER_TEXT_SIZE + 1] = {};
        unit.getParameter(i, &v, text);
        r.paramTexts.push_back(text);
    }
    return true;
}

// "N samples were" or "1 sample was".
std::string samplesWere(unsigned long long n) {
    return std::to_string(n) + (n == 1 ? " sample was" : " samples were");
}

// One side's peak and RMS; of the finite samples when there are others.
void printLevels(FILE* to, const char* side, const Levels& l) {
    fprintf(to, "%s   peak %7.2f dBFS (%.4f)   rms %7.2f dBFS (%.4f)%s\n", side, toDb(l.peak), l.peak,
            toDb(l.rms()), l.rms(), l.nonFinite() ? "   (finite samples)" : "");
}

// One side's NaN and infinite samples by name, when it had any:
// "output:  3 samples were NaN, 1 sample was infinite, written as 0 (...)".
void printNonFinite(FILE* to, const char* side, const Levels& l, const std::string& fate) {
    if (l.nonFinite() == 0) return;
    std::string text;
    if (l.nans) text = samplesWere(l.nans) + " NaN";
    if (l.infinities) text += (text.empty() ? "" : ", ") + samplesWere(l.infinities) + " infinite";
    fprintf(to, "%-8s %s%s\n", (std::string(side) + ":").c_str(), text.c_str(), fate.c_str());
}

// The report of a single run, for a person to read.
void printReport(FILE* to, const Report& r, const PluginLibrary& plugin, const Settings& s) {
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    fprintf(to, "input:   %s, %d Hz, %d channel%s, %lld frames (%.3f s)\n", r.inName.c_str(),
            r.inInfo.samplerate, r.inInfo.channels, r.inInfo.channels == 1 ? "" : "s", r.frames,
            static_cast<double>(r.frames) / r.inInfo.samplerate);
    for (int i = 0; i < desc.mParameterCount && i < static_cast<int>(r.paramTexts.size()); ++i) {
        std::string ramp;
        for (const RampParam& p : s.ramps)
            if (p.index == i) {
                char text[64];
                snprintf(text, sizeof text, " (ramped from %g to %g)", static_cast<double>(p.from),
                         static_cast<double>(p.to));
                ramp = text;
            }
        fprintf(to, "unit:    %s = %s%s\n", parameterName(desc.mParameters[i]).c_str(), r.paramTexts[i].c_str(),
                ramp.c_str());
    }
    fprintf(to, "path:    %s%s%s\n", r.sse ? "sse" : "scalar", s.path == ProcessingPath::Auto ? " (auto)" : "",
            s.ftz ? ", flush to zero" : "");
    printLevels(to, "input ", r.in);
    printLevels(to, "output", r.out);
    printNonFinite(to, "input", r.in, "");
    printNonFinite(to, "output", r.out,
                   r.keepsNonFinite ? ", written as they are"
                                    : std::string(", written as 0 (") + encodingName(r.outFormat) + " holds no such values)");
    if (r.clips)
        fprintf(to, "clipped: %zu sample%s (beyond what %s holds)\n", r.clipped, r.clipped == 1 ? "" : "s",
                encodingName(r.outFormat));
    fprintf(to, "wrote:   %s (%s, %s)\n", r.outName.c_str(), typeName(r.outFormat), encodingName(r.outFormat));
}

// One line per file of a batch.
void printBatchLine(FILE* to, const Report& r) {
    fprintf(to, "%s -> %s: %d Hz, %d ch, %lld frames, peak %.2f -> %.2f dBFS", r.inName.c_str(), r.outName.c_str(),
            r.inInfo.samplerate, r.inInfo.channels, r.frames, toDb(r.in.peak), toDb(r.out.peak));
    if (r.clips) fprintf(to, ", %zu clipped", r.clipped);
    if (r.out.nans) fprintf(to, ", %llu NaN", r.out.nans);
    if (r.out.infinities) fprintf(to, ", %llu infinite", r.out.infinities);
    if (r.out.nonFinite()) fputs(r.keepsNonFinite ? " (kept)" : " (written as 0)", to);
    fputc('\n', to);
}

void printStats(FILE* to, const PoolStats& s) {
    fprintf(to, "pool:    %d bytes in %d blocks of %d bytes (bitmap mode)\n", s.sizeBytes, s.numBlocks, s.blockSize);
    fprintf(to, "pool:    in use %d bytes (%d blocks), peak %d bytes (%d blocks), %u allocations\n", s.bytesInUse,
            s.blocksInUse, s.bytesInUseMax, s.blocksInUseMax, s.allocations);
}

// The progress bar on standard error, drawn by the waiting thread. Report
// lines and error messages take the same lock and clear the bar first.
class Progress {
public:
    Progress(bool enabled, std::vector<Job>* jobs) : mEnabled(enabled), mJobs(jobs) {}

    void draw(double elapsed) {
        if (!mEnabled || elapsed < kProgressDelaySeconds) return;
        long long done = 0, total = 0;
        bool known = true;
        double seconds = 0;
        size_t finished = 0;
        for (Job& j : *mJobs) {
            const long long d = j.done, t = j.total;
            const int rate = j.rate;
            done += d;
            if (t < 0) known = false;
            total += t;
            if (rate > 0) seconds += static_cast<double>(d) / rate;
        }
        finished = mFinished;
        std::lock_guard<std::mutex> lock(mLock);
        fputc('\r', stderr);
        if (mJobs->size() > 1) fprintf(stderr, "%zu/%zu files  ", finished, mJobs->size());
        if (known && total > 0)
            fprintf(stderr, "%lld/%lld frames  %5.1f%%", done, total, 100.0 * static_cast<double>(done) / total);
        else
            fprintf(stderr, "%lld frames", done);
        fprintf(stderr, "  %.1fx real time\033[K", elapsed > 0 ? seconds / elapsed : 0.0);
        fflush(stderr);
        mShown = true;
    }

    /// Prints one line to `to` with the bar out of the way.
    template <typename F>
    void print(F&& f) {
        std::lock_guard<std::mutex> lock(mLock);
        clearLocked();
        f();
    }

    void finish() {
        std::lock_guard<std::mutex> lock(mLock);
        clearLocked();
    }

    std::atomic<size_t> mFinished{0};

private:
    void clearLocked() {
        if (!mShown) return;
        fputs("\r\033[K", stderr);
        fflush(stderr);
        mShown = false;
    }

    bool mEnabled;
    std::vector<Job>* mJobs;
    std::mutex mLock;
    bool mShown = false;
};

// Standard output, a FIFO or a device: written as the run goes, not replaced.
bool writtenInPlace(const std::string& out) {
    struct stat st;
    return out == "-" || (stat(out.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

// The line an interrupted run ends with: which files were finished.
std::string interruptedLine(int sig, size_t finished, size_t failed, size_t total, const std::string& out) {
    std::string line = std::string("interrupted by ") + signalName(sig) + ": ";
    const std::string name = out == "-" ? "standard output" : out;
    if (total == 1 && finished == 1) return line + name + " was finished";
    if (total == 1) return line + name + (writtenInPlace(out) ? " was cut short" : " was not written");
    line += std::to_string(finished) + " of " + std::to_string(total) + " files finished";
    if (failed) line += ", " + std::to_string(failed) + " failed";
    return line + "; the others were not written";
}

// A job that does not stop in time: its temporaries go, and so does the run.
[[noreturn]] void abandonStuckRun(int sig, size_t finished, size_t failed, const std::vector<Job>& jobs) {
    removeAllTemporaries();
    const std::string line = std::string(isatty(STDERR_FILENO) ? "\r\033[K" : "") + "zekt-host: " +
                             interruptedLine(sig, finished, failed, jobs.size(), jobs[0].out) + "\n";
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    _exit(128 + sig);
}

void runAll(const Shared& shared, std::vector<Job>& jobs, size_t threads, Progress& progress, FILE* report) {
    std::atomic<size_t> next{0}, finished{0}, failed{0};
    std::mutex doneLock;
    std::condition_variable doneSignal;
    size_t running = threads;
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            Job& job = jobs[i];
            job.interrupted = stopRequested();
            job.ok = !job.interrupted && runJob(shared, job);
            if (job.ok) ++finished;
            else if (!job.interrupted) ++failed;
            progress.mFinished++;
            if (job.interrupted) continue;
            progress.print([&] {
                if (!job.ok) printError("%s", job.error.c_str());
                else if (shared.batch) {
                    printBatchLine(report, job.report);
                    fflush(report);
                }
            });
        }
        std::lock_guard<std::mutex> lock(doneLock);
        --running;
        doneSignal.notify_all();
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    const auto start = std::chrono::steady_clock::now();
    auto stopSeen = start;
    {
        std::unique_lock<std::mutex> lock(doneLock);
        while (running > 0) {
            doneSignal.wait_for(lock, std::chrono::milliseconds(100));
            if (running == 0) break;
            const auto now = std::chrono::steady_clock::now();
            if (!stopRequested()) stopSeen = now;
            else if (now - stopSeen > kStopGrace) abandonStuckRun(gStopSignal.load(), finished, failed, jobs);
            lock.unlock();
            progress.draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    progress.finish();
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A parameter's setting "NAME=VALUE" (or "NAME=A:B" for a ramp), checked
// against the unit later.
struct NamedSetting {
    std::string option, name, text;
    float a = 0, b = 0;
    std::string aText, bText;  // the values as given
};

bool splitSetting(const std::string& option, const std::string& text, bool ramp, NamedSetting* out) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    out->option = option;
    out->name = text.substr(0, eq);
    out->text = text;
    const std::string value = text.substr(eq + 1);
    const size_t colon = ramp ? value.find(':') : std::string::npos;
    out->aText = value.substr(0, colon);
    if (!ramp) return parseFloat(value, &out->a);
    if (colon == std::string::npos) return false;
    out->bText = value.substr(colon + 1);
    return parseFloat(out->aText, &out->a) && parseFloat(out->bText, &out->b);
}

}  // namespace

int cmdProcess(int argc, char** argv) {
    Settings s;
    std::vector<std::string> positional;
    std::vector<NamedSetting> settings;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        bool missing = false;
        auto needs = [&](const char* name) { return optionValue(argc, argv, &i, name, &v, &missing); };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return EXIT_OK;
        } else if (a == "--ftz") {
            s.ftz = true;
        } else if (a == "--stats") {
            s.stats = true;
        } else if (a == "--quiet" || a == "-q") {
            s.quiet = true;
        } else if (a == "--force" || a == "-f") {
            s.force = true;
        } else if (needs("--param") || needs("--ramp") || needs("--block") || needs("--type") ||
                   needs("--encoding") || needs("--path") || needs("--pool-size") || needs("--jobs") ||
                   needs("--outdir")) {
            const std::string name = a.substr(0, a.find('='));
            if (missing) {
                printError("%s needs a value", name.c_str());
                return EXIT_USAGE;
            }
            bool good = true;
            const char* want = "";
            if (name == "--param" || name == "--ramp") {
                NamedSetting p;
                good = splitSetting(name, v, name == "--ramp", &p);
                want = name == "--ramp" ? "NAME=A:B with finite numbers" : "NAME=VALUE with a finite number";
                settings.push_back(p);
            } else if (name == "--block") {
                good = parseLong(v, 1, 1 << 20, &s.block);
                want = "a frame count from 1 to 1048576";
            } else if (name == "--type") {
                s.type = formatForType(v);
                good = s.type != 0;
                want = "one of wav, flac, aiff, au, caf, w64, rf64, ogg, raw";
            } else if (name == "--encoding") {
                good = parseEncoding(v, &s.encoding);
                want = "float, pcm16, pcm24 or pcm32";
            } else if (name == "--path") {
                good = parseProcessingPath(v, &s.path);
                want = "auto, scalar or sse";
            } else if (name == "--pool-size") {
                good = parseBytes(v, &s.poolSize);
                want = "a byte count from 1 to 1073741824 (K and M suffixes allowed)";
            } else if (name == "--jobs") {
                good = parseLong(v, 1, 1024, &s.jobs);
                want = "a count from 1 to 1024";
            } else {
                s.outdir = v;
                good = !v.empty();
                want = "a folder";
            }
            if (!good) {
                printError("%s wants %s, not '%s'", name.c_str(), want, v.c_str());
                return EXIT_USAGE;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            printError("unknown option '%s' (try 'zekt-host process --help')", a.c_str());
            return EXIT_USAGE;
        } else {
            positional.push_back(a);
        }
    }

    const bool batch = !s.outdir.empty();
    std::vector<std::pair<std::string, std::string>> work;  // IN, OUT
    if (batch) {
        if (positional.size() < 2) {
            printError("usage: zekt-host process PLUGIN.so --outdir DIR [--jobs N] IN...");
            return EXIT_USAGE;
        }
        for (size_t i = 1; i < positional.size(); ++i) {
            const std::string& in = positional[i];
            if (in == "-") {
                printError("a batch reads files, not standard input");
                return EXIT_USAGE;
            }
            std::string name = baseName(in);
            if (s.type) {
                const size_t dot = name.rfind('.');
                name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + extensionFor(s.type);
            } else if (formatForPath(name) == 0) {
                printError("cannot tell the output format from the name %s (use --type)", in.c_str());
                return EXIT_USAGE;
            }
            const std::string out = s.outdir + (s.outdir.back() == '/' ? "" : "/") + name;
            for (const auto& w : work)
                if (w.second == out) {
                    printError("%s and %s would both be written to %s", w.first.c_str(), in.c_str(), out.c_str());
                    return EXIT_USAGE;
                }
            work.emplace_back(in, out);
        }
    } else {
        if (s.jobs) {
            printError("--jobs needs --outdir (a batch)");
            return EXIT_USAGE;
        }
        if (positional.size() < 2 || positional.size() > 3) {
            printError("usage: zekt-host process PLUGIN.so [IN] OUT [OPTIONS] (try --help)");
            return EXIT_USAGE;
        }
        const std::string& out = positional.back();
        if (!s.type && out == "-") {
            printError("writing to standard output needs --type (au, flac, ogg or raw stream)");
            return EXIT_USAGE;
        }
        if (!s.type && formatForPath(out) == 0) {
            printError("cannot tell the output format from the name %s (use .wav, .flac, .aiff, .au, .caf, .w64, "
                       ".rf64, .ogg, .raw or --type)",
                       out.c_str());
            return EXIT_USAGE;
        }
        work.emplace_back(positional.size() == 3 ? positional[1] : std::string(), out);
    }
    if (s.encoding != Encoding::Input) {
        std::string error;
        const int major = s.type ? s.type : formatForPath(work[0].second);
        if (!chooseSubtype(major, s.encoding, 0, 1, 48000, &error)) {
            printError("%s", error.c_str());
            return EXIT_USAGE;
        }
    }

    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(positional[0], &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    for (const NamedSetting& p : settings) {
        int index = -1;
        if (!checkParameter(plugin, p.name, p.a, &index, &error, p.aText) ||
            (p.option == "--ramp" && !checkParameter(plugin, p.name, p.b, &index, &error, p.bText))) {
            printError("%s", error.c_str());
            return EXIT_USAGE;
        }
        for (const FixedParam& f : s.params)
            if (f.index == index) index = -2;
        for (const RampParam& r : s.ramps)
            if (r.index == index) index = -2;
        if (index == -2) {
            printError("%s is set more than once", p.name.c_str());
            return EXIT_USAGE;
        }
        if (p.option == "--ramp") s.ramps.push_back({index, p.a, p.b});
        else s.params.push_back({index, p.a});
    }
    if (s.ftz && !enableFlushToZero(&error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    if (batch) {
        struct stat st;
        if (stat(s.outdir.c_str(), &st) != 0) {
            printError("output folder %s does not exist", s.outdir.c_str());
            return EXIT_FAILURE_RUN;
        }
        if (!S_ISDIR(st.st_mode)) {
            printError("output folder %s is not a folder", s.outdir.c_str());
            return EXIT_FAILURE_RUN;
        }
        if (access(s.outdir.c_str(), W_OK | X_OK) != 0) {
            printError("cannot write to the output folder %s: %s", s.outdir.c_str(), strerror(errno));
            return EXIT_FAILURE_RUN;
        }
        // An output that is one of the inputs would be read after it was replaced.
        for (const auto& w : work) {
            struct stat o;
            if (stat(w.second.c_str(), &o) != 0) continue;
            for (const auto& x : work) {
                struct stat i;
                if (stat(x.first.c_str(), &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino) {
                    printError("%s would replace the input %s", w.second.c_str(), x.first.c_str());
                    return EXIT_USAGE;
                }
            }
        }
    }

    HostPool pool;
    if (!pool.open(plugin, static_cast<int>(s.poolSize), HostPool::kDefaultBlockSize, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }

    std::vector<Job> jobs(work.size());
    for (size_t i = 0; i < work.size(); ++i) {
        jobs[i].in = work[i].first;
        jobs[i].out = work[i].second;
    }
    size_t threads = 1;
    if (batch) {
        const long cpus = s.jobs ? s.jobs : static_cast<long>(std::thread::hardware_concurrency());
        threads = static_cast<size_t>(cpus < 1 ? 1 : cpus);
        if (threads > jobs.size()) threads = jobs.size();
    }
    FILE* report = !batch && jobs[0].out == "-" ? stderr : stdout;
    Progress progress(!s.quiet && isatty(STDERR_FILENO), &jobs);
    PoolTurns turns;
    const Shared shared{&plugin, &pool, &s, batch, &turns};
    catchStopSignals();
    runAll(shared, jobs, threads, progress, report);

    size_t failed = 0;
    for (const Job& j : jobs) failed += j.ok ? 0 : 1;
    if (stopRequested()) {
        size_t finished = 0, broken = 0;
        for (const Job& j : jobs) {
            if (j.ok) ++finished;
            else if (!j.interrupted) ++broken;
        }
        const int sig = gStopSignal.load();
        printError("%s", interruptedLine(sig, finished, broken, jobs.size(), jobs[0].out).c_str());
        return 128 + sig;
    }
    if (!batch && failed == 0) printReport(report, jobs[0].report, plugin, s);
    if (batch)
        fprintf(report, "done:    %zu of %zu files processed, %zu failed\n", jobs.size() - failed, jobs.size(), failed);
    if (s.stats) printStats(report, pool.stats());
    return failed ? EXIT_FAILURE_RUN : EXIT_OK;
}

}  // namespace zekthost
