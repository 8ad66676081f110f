// zekt-host live PLUGIN.so: one unit in the process callback of a JACK
// client. The command resolves its settings, opens what it plays and
// records, installs its signal handling, runs the loop until something ends
// the run, and prints the summary; the client, the files and the signal
// handling are objects that undo themselves.
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio_io.h"
#include "cli/chain_options.h"
#include "cli/command.h"
#include "cli/common_options.h"
#include "cli/parameters.h"
#include "cli/values.h"
#include "cli/plugin_file.h"
#include "commands.h"
#include "effect_chain.h"
#include "live/command_input.h"
#include "live/jack_client.h"
#include "live/live_engine.h"
#include "live/live_files.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

// Bounds both --channels and the channel count of a played file (openPlay); the option's help text
// repeats the number.
const int kMaxChannels = 64;
// Seconds of audio the play and record rings hold, within a memory cap.
const double kPlaySeconds = 2.0, kRecordSeconds = 4.0;
// Applies to each ring by itself. At 64 channels a frame takes 256 bytes, so the cap is 262,144
// frames: the 4 seconds to record at 96,000 Hz (384,000 frames) are cut to about 2.7.
const size_t kRingBytesCap = 64u << 20;
// The main thread's pace: how often it looks at signals, failures, ramps and latency, and how long
// it sleeps between looks while the play ring fills.
const int kTickMs = 10;

// What one live run is asked to do.
struct LiveSettings {
    JackClientOptions jack;
    // An empty play or record means that the option was not given; the rest of the command tests
    // for that.
    std::string plugin, play, record;
    ProcessingPath path = ProcessingPath::Auto;
    // 0 means not settled yet. --channels sets it, else openPlay takes the file's count, else
    // cmdLive falls back to 2 before anything is sized by it.
    int channels = 0;
    // In seconds; 0 means no limit.
    double duration = 0;
    bool connect = false, resample = false;
    ParameterSettings parameters;
    ChainSettings chain;
    DitherMode dither = DitherMode::Tpdf;
};

// Options that only make sense together; false with the line to print.
bool checkCombinations(const LiveSettings& s, std::string* error) {
    // A ramp is spread over the run's frames, so without a duration or a file there is no length
    // to divide by.
    if (!s.parameters.ramps.empty() && s.duration == 0 && s.play.empty()) {
        *error = "--ramp needs --duration or --play to know how long the run is";
        return false;
    }
    if (s.resample && s.play.empty()) {
        *error = "--resample needs --play (it converts the file played)";
        return false;
    }
    return true;
}

// Live's table: every option with its value, help and what it sets.
const CommandLine<LiveSettings>& commandLine() {
    using S = LiveSettings;
    static const CommandLine<S> line = {
        "live",
        "run one unit in a JACK client",
        {"PLUGIN.so [OPTIONS]"},
        "Runs one unit of the plug-in in the process callback of a JACK client with N input and N output ports, on "
        "the server's buffers. It ends after --duration, at the end of --play, or on Ctrl-C, and prints the frames "
        "processed, the xruns the server reported and the server's CPU load. While it runs, a line NAME=VALUE on "
        "standard input changes a setting from the next cycle on: a parameter of the unit (Level=0.7) or one of "
        "the chain's (drive, output, mix, makeup=on|match|off, oversample, filter, smooth; spaces around = are "
        "allowed); it glides there over the smoothing time and is confirmed with the first frame that used it. "
        "The ports report the chain's latency to JACK, and a new factor or filter is announced to the server.",
        {{"options",
          {
              {"--channels", "N", "ports each way, 1 to 64 (default 2; with --play, the file's)",
               whole(&S::channels, 1, kMaxChannels, "a count from 1 to 64")},
              presetOption<S>(
                  &S::chain, [](S& s, float level) { s.parameters.takePreset(level); }, "its level at the start"),
              paramOption(&S::parameters, "a parameter's value at the start (range-checked)"),
              rampOption(&S::parameters,
                         "move a parameter linearly from A to B over the run (over --duration, else over the --play "
                         "file)"),
              pathOption(&S::path),
              {"--connect", nullptr,
               "connect the system's capture ports to the inputs (not with --play) and the outputs to its playback "
               "ports",
               flag(&S::connect)},
              {"--play", "IN", "run IN through the unit instead of the input ports",
               text(&S::play, "a non-empty value")},
              {"--resample", nullptr,
               "play IN although its rate is not the server's, converted to the server's rate (libsamplerate's "
               "best sinc converter)",
               flag(&S::resample)},
              {"--record", "OUT",
               "write what the unit produces to OUT (format from the extension, float samples where it holds them)",
               text(&S::record, "a non-empty value")},
              {"--dither", "MODE",
               "tpdf (default) or none: TPDF dither before --record rounds to an integer encoding (FLAC's 24 bits; "
               "the same noise every run)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "tpdf or none";
                   return parseDither(v, &s.dither);
               }},
              {"--duration", "SECONDS", "end after this much audio",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "a positive number of seconds";
                   // parseDouble stores the number before the range is tested, so s.duration may
                   // hold a refused value when this returns false. The upper bound keeps the later
                   // product with the sample rate far inside 64 bits: 1e9 seconds at 192,000 Hz is
                   // 1.92e14 frames.
                   return parseDouble(v, &s.duration) && s.duration > 0 && s.duration <= 1e9;
               }},
              {"--server", "NAME", "the JACK server (default: $JACK_DEFAULT_SERVER, else 'default')",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "a non-empty value";
                   s.jack.server = v;
                   return !v.empty();
               }},
              {"--name", "CLIENT", "the client's name (default zekt-host)",
               [](S& s, const std::string& v, Want* want) {
                   want->kind = "a non-empty value";
                   s.jack.name = v;
                   return !v.empty();
               }},
              {"--start-server", nullptr, "start the server if none runs (never done otherwise)",
               [](S& s, const std::string&, Want*) { return s.jack.startServer = true; }},
              {"--verbose", nullptr, "show the JACK library's own messages",
               [](S& s, const std::string&, Want*) { return s.jack.verbose = true; }},
          }},
         chainOptions(&S::chain, "2 and up delay the output ports by 96 frames (not --record)")},
        "Files are read and written on threads of their own, through lock-free rings; the process callback "
        "allocates nothing, takes no lock and makes no system call. Frame i of OUT is the unit's output for frame "
        "i of IN (or for the i-th frame taken from the input ports): the recording is taken inside the process "
        "callback, before the server's output latency. If the disk falls behind, a playing file waits (counted as "
        "stalled cycles) rather than lose frames.",
        "0 success, 1 failure (plug-in, server, file, a recording that lost frames), 2 usage error",
        {1, 1},
        checkCombinations,
    };
    return line;
}

// Each parameter's value at the start, and which ones ramp.
struct ParameterStart {
    std::vector<float> initial;
    std::vector<unsigned char> ramping;
};

// Later steps override earlier ones: the default, then a fixed value, then a ramp's start. With
// default 0.5, a fixed 0.8 and a ramp from 0.2, the parameter starts at 0.2. The indices are used
// unchecked, so resolveSettings must have succeeded on these settings first.
ParameterStart startValues(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc, const ParameterSettings& p) {
    ParameterStart start;
    for (int i = 0; i < desc.mParameterCount; ++i) start.initial.push_back(desc.mParameters[i].mDefaultValue);
    start.ramping.assign(start.initial.size(), 0);
    for (const FixedSetting& f : p.fixed) start.initial[static_cast<size_t>(f.index)] = f.value;
    for (const RampSetting& r : p.ramps) {
        start.initial[static_cast<size_t>(r.index)] = r.from;
        // Marks the ramp as still running. RunLoop reads the same vector, and CommandInput is
        // given a pointer to it.
        start.ramping[static_cast<size_t>(r.index)] = 1;
    }
    return start;
}

// Opens --play and takes its channel count; kRun when good, else the exit status.
int openPlay(LiveSettings* s, FilePlayer* player) {
    std::string error;
    if (!player->open(s->play, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const int channels = player->info().channels;
    // A --channels that contradicts the file is a mistake on the command line, hence the usage
    // status; a file with too many channels, below, is a failure of the run.
    if (s->channels != 0 && s->channels != channels) {
        printError("--channels %d does not match %s, which has %d channel%s", s->channels, s->play.c_str(), channels,
                   channels == 1 ? "" : "s");
        return EXIT_USAGE;
    }
    if (channels > kMaxChannels) {
        printError("%s has %d channels; live runs take at most %d", s->play.c_str(), channels, kMaxChannels);
        return EXIT_FAILURE_RUN;
    }
    // From here on the file's count sizes the ports, the rings and the recording.
    s->channels = channels;
    return kRun;
}

// A signal handler may portably write to this type. Nothing sets it back to 0, so it serves one
// live run per process.
volatile sig_atomic_t gInterrupted = 0;

// Does nothing but store the flag, since little else is allowed in a handler; the main thread
// finds it at its next tick.
extern "C" void onLiveSignal(int) { gInterrupted = 1; }

// Ctrl-C and SIGTERM, taken by the main thread alone while alive: the
// threads that the JACK library and the file side start inherit a mask that
// blocks them until unblock(). A second signal ends the process at once. A
// file-size limit makes the recorder's write fail with EFBIG, which it
// reports, instead of ending the process.
class LiveSignals {
public:
    LiveSignals() {
        sigemptyset(&mStop);
        sigaddset(&mStop, SIGINT);
        sigaddset(&mStop, SIGTERM);
        struct sigaction sa = {};
        sa.sa_handler = onLiveSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND puts a signal's default action back as its handler starts, so the same
        // signal sent again ends the process even when the main thread no longer gets round to its
        // tick.
        sa.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(SIGINT, &sa, &mOldInt);
        sigaction(SIGTERM, &sa, &mOldTerm);
        // A new thread inherits the mask of the thread that starts it, so this has to happen
        // before the file and JACK threads exist. A signal sent meanwhile stays pending and
        // arrives at unblock().
        pthread_sigmask(SIG_BLOCK, &mStop, &mOldMask);
        mOldXfsz = signal(SIGXFSZ, SIG_IGN);
    }
    ~LiveSignals() {
        signal(SIGXFSZ, mOldXfsz);
        // The mask goes back before the handlers do: a signal still pending then reaches
        // onLiveSignal, which just sets the flag, and not the old action, which may end the
        // process.
        pthread_sigmask(SIG_SETMASK, &mOldMask, nullptr);
        sigaction(SIGINT, &mOldInt, nullptr);
        sigaction(SIGTERM, &mOldTerm, nullptr);
    }
    LiveSignals(const LiveSignals&) = delete;
    LiveSignals& operator=(const LiveSignals&) = delete;

    /// Main thread, once the other threads run: lets the signals in.
    void unblock() { pthread_sigmask(SIG_UNBLOCK, &mStop, nullptr); }
    static bool interrupted() { return gInterrupted != 0; }

private:
    sigset_t mStop, mOldMask;
    struct sigaction mOldInt = {}, mOldTerm = {};
    void (*mOldXfsz)(int) = SIG_DFL;
};

// A ring of `seconds` of audio at `rate`, within the memory cap.
bool makeRing(FrameRing* ring, double seconds, unsigned rate, int channels) {
    size_t frames = static_cast<size_t>(seconds * rate);
    // channels must be at least 1 here. For stereo the cap is 8,388,608 frames, so 2 seconds at
    // 48,000 Hz, 96,000 frames, pass unchanged.
    const size_t cap = kRingBytesCap / (sizeof(float) * static_cast<size_t>(channels));
    if (frames > cap) frames = cap;
    // The floor comes after the cap and wins over it: a ring holds two of the engine's chunks at
    // the least, however low the rate or high the channel count.
    if (frames < 2 * LiveEngine::kChunkFrames) frames = 2 * LiveEngine::kChunkFrames;
    return ring->create(frames, channels);
}

// The file side of a run: the player and the recorder with their rings.
// Stopped, and an unfinished recording removed, when it goes.
struct LiveFiles {
    FilePlayer player;
    FileRecorder recorder;
    FrameRing playRing, recordRing;
    // Set by prepareFiles. They tell the later steps which of the two rings is in use; while
    // false, that side is neither started nor given to the engine.
    bool playing = false, recording = false;

    // Runs before the members are destroyed, so the player and the recorder let go of the rings
    // before those are freed. After a normal run both have been ended already, so stop and abandon
    // must bear a call after that.
    ~LiveFiles() {
        player.stop();
        recorder.abandon();
    }
};

// Main thread: a file at another rate than the server's plays only when
// --resample asks for it to be converted. False with a reason otherwise.
bool matchPlayRate(const LiveSettings& s, unsigned rate, FilePlayer* player, std::string* error) {
    const int fileRate = player->info().samplerate;
    if (static_cast<unsigned>(fileRate) == rate) return true;
    if (!s.resample) {
        *error = s.play + " is at " + std::to_string(fileRate) + " Hz and the server runs at " + std::to_string(rate) +
                 " Hz: pass --resample to convert it, or run the server at " + std::to_string(fileRate) + " Hz";
        return false;
    }
    // Has to come before the player's thread is started, which startFiles does later.
    if (!player->resampleTo(static_cast<int>(rate), error)) return false;
    printf("play:     %s, %d Hz, converted to %u Hz\n", s.play.c_str(), fileRate, rate);
    return true;
}

// Opens the recording and makes the rings for the server's rate.
bool prepareFiles(const LiveSettings& s, unsigned rate, LiveFiles* f, std::string* error) {
    f->playing = !s.play.empty();
    f->recording = !s.record.empty();
    // The rate is settled before the recording is opened, so a file refused for its rate does not
    // touch the output.
    if (f->playing && !matchPlayRate(s, rate, &f->player, error)) return false;
    if (f->recording && !f->recorder.open(s.record, s.channels, static_cast<int>(rate), s.dither, error)) return false;
    if ((f->playing && !makeRing(&f->playRing, kPlaySeconds, rate, s.channels)) ||
        (f->recording && !makeRing(&f->recordRing, kRecordSeconds, rate, s.channels))) {
        *error = "out of memory for the file rings";
        return false;
    }
    return true;
}

// Starts the file threads; a playing file fills its ring first.
void startFiles(LiveFiles* f) {
    if (f->playing) {
        // The ring is filled before the client is activated, so that the first cycles find frames
        // to play instead of counting as stalled.
        f->player.start(&f->playRing);
        while (!f->player.primed() && !LiveSignals::interrupted()) usleep(kTickMs * 1000);
    }
    if (f->recording) f->recorder.start(&f->recordRing);
}

// The unit and what runs around it in the process callback.
struct LiveUnit {
    // Borrowed pointers: the unit belongs to cmdLive, the chain to runLive.
    UnitInstance* unit;
    EffectChain* chain;
    int levelIndex;
};

bool initEngine(LiveEngine* engine, const LiveUnit& u, const LiveSettings& s, LiveFiles* f, uint64_t frameLimit,
                uint64_t rampFrames, const ParameterStart& start, std::string* error) {
    LiveEngine::Setup setup;
    setup.unit = u.unit;
    setup.chain = u.chain;
    setup.levelIndex = u.levelIndex;
    for (const RampSetting& r : s.parameters.ramps) {
        // A ramp on the level is handed to the engine with its length and both ends, so it does
        // not depend on the main thread's pace.
        if (r.index != u.levelIndex) continue;  // the others move with the main thread's ticks
        // A ramp of no length, as an empty file gives, is made one frame long.
        setup.rampFrames = rampFrames > 0 ? rampFrames : 1;
        setup.rampFrom = r.from;
        setup.rampTo = r.to;
    }
    setup.channels = s.channels;
    // Must match the array passed to init below, which carries no size of its own.
    setup.parameterCount = static_cast<int>(start.initial.size());
    setup.play = f->playing ? f->playRing.ring() : nullptr;
    // The address of the player's own flag, not a copy, so the LiveFiles must outlive the engine.
    // They do: cmdLive owns them and the engine is local to runLive.
    setup.playEnded = f->playing ? &f->player.ended() : nullptr;
    setup.record = f->recording ? f->recordRing.ring() : nullptr;
    setup.frameLimit = frameLimit;
    return engine->init(setup, start.initial.data(), error);
}

void printStart(const JackClient& client, const LiveSettings& s, const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc,
                const UnitInstance& unit, const ParameterStart& start) {
    printf("live:     client '%s' on JACK server '%s', %u Hz, %u frames per cycle\n", client.clientName(),
           client.serverName().c_str(), client.sampleRate(), client.bufferSize());
    printf("unit:     %.*s, %d channel%s, %s path", 32, desc.mName, s.channels, s.channels == 1 ? "" : "s",
           unit.usesSse() ? "sse" : "scalar");
    // These are start values, so a ramped parameter shows the value its ramp begins at.
    for (size_t i = 0; i < start.initial.size(); ++i)
        printf(", %s = %g", parameterName(desc.mParameters[i]).c_str(), static_cast<double>(start.initial[i]));
    printf("\n");
}

void printRunning(const LiveSettings& s, uint64_t frameLimit) {
    printf("running:  %s; NAME=VALUE lines on standard input change a parameter or a chain setting\n",
           !s.play.empty() ? "until the end of the file or Ctrl-C"
           : frameLimit    ? "for the duration, or until Ctrl-C"
                           : "until Ctrl-C");
    // Standard output is buffered in blocks when it goes to a pipe or a file; without the flush,
    // whoever waits for this line would not see it while the run lasts.
    fflush(stdout);
}

// Why a run ended, and the exit status that goes with it.
struct Ending {
    // Points at a string literal, so it stays valid after the loop is gone.
    const char* why;
    int status;
};

// What the main thread watches while the server runs the cycles.
struct RunLoop {
    // runLive fills this struct by position, so a field added or moved here needs the same change
    // there.
    JackClient& client;
    LiveEngine& engine;
    LiveFiles& files;
    CommandInput& commands;
    const ParameterSettings& parameters;
    // The vector that CommandInput points at too: a ramp ends for followRamps as soon as its entry
    // becomes 0.
    std::vector<unsigned char>& ramping;
    uint64_t frameLimit, rampFrames;
    int levelIndex;
    // Starts as the engine's latency when the loop is set up, so that a change is announced and
    // not the first value.
    uint32_t announcedLatency;
    float peakLoad;

    // The reason to stop now, or null to go on.
    const char* stopReason(int* status) const {
        *status = EXIT_OK;
        // Asked first, so that Ctrl-C counts as success even if the server or a file fails in the
        // same tick.
        if (LiveSignals::interrupted()) return "interrupted";
        *status = EXIT_FAILURE_RUN;
        if (client.serverGone()) {
            printError("the JACK server shut down or dropped the client");
            return "the server went away";
        }
        // Failures are tested before finished(), so a file that broke off is not reported as one
        // that reached its end. The message itself is printed after the loop, by runLive or
        // keepRecording.
        if (files.player.failed()) return "reading the file failed";
        if (files.recorder.failed()) return "writing the recording failed";
        *status = EXIT_OK;
        if (!engine.finished()) return nullptr;
        // With both a duration and a file, the frame count decides which ended the run: with a
        // limit of 480,000 frames and a file of 96,000, the count stops short of the limit and the
        // file is named.
        return frameLimit && engine.framesProcessed() >= frameLimit ? "after the duration" : "at the end of the file";
    }

    // Moves every ramp that no typed value has ended to where the run is.
    void followRamps() {
        const uint64_t done = engine.framesProcessed();
        // The position comes from the frames processed, not from a clock, so a late tick does not
        // shift the ramp. From 0.2 to 0.8 over 480,000 frames, 120,000 done give t = 0.25 and the
        // value 0.35.
        const double t = rampFrames ? static_cast<double>(done) / static_cast<double>(rampFrames) : 1.0;
        for (const RampSetting& r : parameters.ramps) {
            if (!ramping[static_cast<size_t>(r.index)] || r.index == levelIndex) continue;  // the engine's
            // t is held at 1 past the end, so the parameter stays at its target value. The request
            // repeats at every tick until the run ends or the ramp's flag is cleared.
            engine.requestParameter(r.index, static_cast<float>(static_cast<double>(r.from) +
                                                                static_cast<double>(r.to - r.from) * (t < 1 ? t : 1)));
        }
    }

    Ending run() {
        for (;;) {
            int status = EXIT_OK;
            // Tested at the top of the round, so nothing is moved or announced once there is a
            // reason to stop.
            if (const char* why = stopReason(&status)) return Ending{why, status};
            followRamps();
            // An oversampling factor or filter typed during the run can change the chain's delay;
            // JACK has to be told so that other clients can line up with it.
            if (engine.latency() != announcedLatency) {
                announcedLatency = engine.latency();
                client.announceLatency();
                printf("latency:  %u frames\n", announcedLatency);
                fflush(stdout);
            }
            const float load = client.cpuLoad();
            if (load > peakLoad) peakLoad = load;
            // poll is given the tick as its timeout and takes the place of the sleep. Once the
            // input is closed, the sleep keeps this loop from spinning.
            if (commands.open())
                commands.poll(kTickMs);
            else
                usleep(kTickMs * 1000);
            commands.confirm();
        }
    }
};

void printSummary(const JackClient& client, const LiveEngine& engine, const char* ending, float endLoad,
                  float peakLoad) {
    const unsigned rate = client.sampleRate();
    const uint64_t frames = engine.framesProcessed();
    printf("ended:    %s\n", ending);
    printf("frames:   %llu (%.3f s at %u Hz)\n", static_cast<unsigned long long>(frames),
           static_cast<double>(frames) / rate, rate);
    printf("xruns:    %u\n", client.xruns());
    // The end load is read after the last tick's sample, so it can exceed the loop's peak; the
    // larger of the two is printed.
    printf("cpu load: %.2f %% at the end, peak %.2f %%\n", static_cast<double>(endLoad),
           static_cast<double>(peakLoad > endLoad ? peakLoad : endLoad));
    if (engine.stalledCycles() > 0) printf("stalled:  %u cycles waited for the file thread\n", engine.stalledCycles());
}

// Closes the recording and says what it holds; a run that failed part way
// keeps what it recorded: a live take cannot be had again. Returns the status.
int keepRecording(const LiveSettings& s, LiveFiles* f, const LiveEngine& engine, int status) {
    FileRecorder& recorder = f->recorder;
    // A run that failed before its first frame has nothing worth keeping, so the file is dropped
    // instead of left empty.
    if (status != EXIT_OK && engine.framesProcessed() == 0) {
        recorder.abandon();
        printError("the run failed: %s was not written", s.record.c_str());
        return status;
    }
    std::string error;
    // Two kinds of failure are told apart: finish returning false means that the recording could
    // not be completed, while failed() below means that writing broke off but the part before it
    // was kept.
    if (!recorder.finish(&error)) {
        printError("%s", error.c_str());
        status = EXIT_FAILURE_RUN;
    } else {
        const unsigned long long frames = recorder.frames();
        printf("recorded: %s, %llu frames", s.record.c_str(), frames);
        if (recorder.ditherBits()) printf(", tpdf dither at %d bits", recorder.ditherBits());
        printf("\n");
        if (recorder.zeroedSamples() > 0)
            printf("recorded: %llu NaN or infinite samples, written as 0 (the file's encoding holds no such values)\n",
                   static_cast<unsigned long long>(recorder.zeroedSamples()));
        if (recorder.failed()) {
            printError("%s; %s holds the %llu frames written before that", recorder.error().c_str(), s.record.c_str(),
                       frames);
            status = EXIT_FAILURE_RUN;
        } else if (status != EXIT_OK) {
            printError("the run failed: %s holds the %llu frames recorded until then", s.record.c_str(), frames);
        }
    }
    // Checked however the steps above went: a recording with gaps stays on disk, but the exit
    // status must say that it is not whole.
    if (engine.lostFrames() > 0) {
        printError("the recording lost %llu frames: the disk did not keep up",
                   static_cast<unsigned long long>(engine.lostFrames()));
        status = EXIT_FAILURE_RUN;
    }
    return status;
}

// Frames the run lasts (0: no limit).
uint64_t frameLimitFor(const LiveSettings& s, unsigned rate) {
    if (s.duration <= 0) return 0;
    // Rounded to the nearest frame: 0.5 seconds at 44,100 Hz are 22,050.
    const uint64_t limit = static_cast<uint64_t>(llround(s.duration * rate));
    // 0 would mean no limit, so a duration that rounds to nothing, such as 0.00001 seconds at
    // 48,000 Hz (0.48 frames), becomes one frame.
    return limit ? limit : 1;
}

// Frames a ramp spans: the duration, or the file when it is shorter.
uint64_t rampFramesFor(const LiveSettings& s, const LiveFiles& f, uint64_t frameLimit) {
    const uint64_t fileFrames = static_cast<uint64_t>(f.player.length());
    // With a limit of 480,000 frames and a file of 240,000, the ramp spans 240,000; without a file
    // it spans the limit, and without a duration the file. With neither there can be no ramp, as
    // checkCombinations refuses it.
    return frameLimit && (s.play.empty() || frameLimit < fileFrames) ? frameLimit : fileFrames;
}

// From the connected client to the summary: files, engine, activation, the
// loop, and what the run leaves. Returns the exit status.
int runLive(const LiveSettings& s, const PluginLibrary& plugin, UnitInstance* unit, int levelIndex,
            ParameterStart& start, LiveFiles* files, LiveSignals* signals, bool readCommands) {
    LiveEngine engine;
    JackClient client;  // after the engine: deactivated before the engine goes
    std::string error;
    if (!client.open(s.jack, &error)) return fail(EXIT_FAILURE_RUN, error);
    // The server sets the rate, so whatever is sized in frames has to wait until the client is
    // open.
    const unsigned rate = client.sampleRate();
    const uint64_t frameLimit = frameLimitFor(s, rate);
    // Always there, so that every setting can change while the run goes on;
    // at its defaults it is the unit's own read.
    EffectChain chain(unit, levelIndex, s.channels, LiveEngine::kChunkFrames, rate);
    chain.apply(s.chain);
    const LiveUnit u{unit, &chain, levelIndex};
    // The order matters: initEngine takes pointers to the rings that prepareFiles makes, and its
    // ramp length is worked out once the player's rate is settled.
    if (!prepareFiles(s, rate, files, &error) || !client.registerPorts(s.channels, &error) ||
        !initEngine(&engine, u, s, files, frameLimit, rampFramesFor(s, *files, frameLimit), start, &error))
        return fail(EXIT_FAILURE_RUN, error);
    startFiles(files);
    // From here the process callback may run, so the engine, the chain and the rings must be
    // complete, and changes go through requests to the engine.
    if (!client.activate(&engine, &error)) return fail(EXIT_FAILURE_RUN, error);
    // The file threads and the client's are started by now and keep the blocked mask, so the
    // signals reach the main thread.
    signals->unblock();
    printStart(client, s, plugin.descriptor(), *u.unit, start);
    if (!s.chain.isDefault())
        printf(
            "chain:    %s, oversampling %dx%s, latency %u frames (left out of --record)%s\n", gainText(s.chain).c_str(),
            s.chain.oversample,
            s.chain.oversample > 1 && s.chain.filter == Oversampler::Filter::Minimum ? ", minimum-phase filters" : "",
            chain.latency(), toneText(s.chain).empty() ? "" : (", " + toneText(s.chain)).c_str());
    // JACK connects ports of an active client only, hence after activate. A played file replaces
    // the inputs, so the capture ports are then left alone.
    if (s.connect) {
        if (s.play.empty()) client.connectPhysical(true);
        client.connectPhysical(false);
    }
    printRunning(s, frameLimit);
    CommandInput commands(plugin, &engine, s.chain, &start.ramping);
    // Closing makes the loop sleep its ticks instead of polling an input that cannot be used.
    if (!readCommands) commands.close();
    RunLoop loop{client,       engine,           *files,     commands,
                 s.parameters, start.ramping,    frameLimit, rampFramesFor(s, *files, frameLimit),
                 levelIndex,   engine.latency(), 0.0f};
    const Ending ending = loop.run();
    // Read while the client is still active, so that it shows the load of the run itself.
    const float endLoad = client.cpuLoad();
    // Must come before the return: the chain was declared after the client and is destroyed before
    // it, so the callback has to be stopped while the chain still exists.
    client.deactivate();
    // A change used in the last cycles has had no tick to be confirmed in; this reports it.
    commands.confirm();
    files->player.stop();
    if (files->player.failed()) printError("%s", files->player.error().c_str());
    printSummary(client, engine, ending.why, endLoad, loop.peakLoad);
    return files->recording ? keepRecording(s, files, engine, ending.status) : ending.status;
}

}  // namespace

CommandHelp liveHelp() { return commandLine().help(); }

int cmdLive(int argc, char** argv) {
    LiveSettings s;
    std::vector<std::string> words;
    const int parsed = parseCommandLine(commandLine(), argc, argv, &s, &words);
    if (parsed != kRun) return parsed;
    // Taken without a check, so the table must go on refusing a command line without PLUGIN.so.
    s.plugin = words[0];
    // Asked before the plug-in, the files and the server are opened: if standard input was closed,
    // the next file opened could get descriptor 0 and be taken for it.
    const bool readCommands = standardInputUsable();

    PluginLibrary plugin;
    std::string error;
    if (!openPlugin(&plugin, s.plugin, &error)) return fail(EXIT_FAILURE_RUN, error);
    // Fills in the parameter indices that startValues uses as they are, so it has to come first.
    if (!resolveSettings(plugin.descriptor(), &s.parameters, &error)) return fail(EXIT_USAGE, error);
    ParameterStart start = startValues(plugin.descriptor(), s.parameters);
    LiveFiles files;
    if (!s.play.empty()) {
        const int opened = openPlay(&s, &files.player);
        if (opened != kRun) return opened;
    }
    if (s.channels == 0) s.channels = 2;
    struct stat st;
    // A path that does not exist yet fails stat and passes, as a new recording should.
    if (!s.record.empty() && stat(s.record.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        printError("cannot record %s: it is a folder (--record takes a file name, take.wav for example)",
                   s.record.c_str());
        return EXIT_USAGE;
    }
    // The server's rate is not known yet, so two common rates are tried, and the name is refused
    // only if neither gives a format.
    if (!s.record.empty() && FileRecorder::formatFor(s.record, s.channels, 48000) == 0 &&
        FileRecorder::formatFor(s.record, s.channels, 44100) == 0) {
        printError("cannot tell a sound file format for %d channels from the name %s (use %s)", s.channels,
                   s.record.c_str(), knownExtensions());
        return EXIT_USAGE;
    }
    UnitInstance unit;
    GlobalRecord global = {};
    if (!unit.create(plugin.descriptor(), &global, &error) || !unit.selectPath(s.path, &error))
        return fail(EXIT_FAILURE_RUN, error);
    // Set directly, which is fine because no callback runs yet.
    for (size_t i = 0; i < start.initial.size(); ++i) unit.setParameter(static_cast<int>(i), start.initial[i]);
    // Created just before the run, so Ctrl-C during the loading above still has its usual effect,
    // and ahead of the threads that runLive starts.
    LiveSignals signals;
    return runLive(s, plugin, &unit, levelParameter(plugin.descriptor()), start, &files, &signals, readCommands);
}

}  // namespace zekthost
