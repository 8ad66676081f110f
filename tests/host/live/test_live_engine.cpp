// The real-time core of `zekt-host live` driven cycle by cycle without a
// server, on a unit built from the plug-in as the host builds it. At level 0
// the scalar path writes every sample unchanged, so output is checked
// against input exactly.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/layout.h"
#include "support/curve.h"
#include "support/realtime.h"

#include "live/live_engine.h"
#include "live/live_files.h"
#include "plugin_host.h"

namespace {

using realtimetest::readCsr;
using realtimetest::writeCsr;

using curveref::scalarReference;

using zekthost::FrameRing;
using zekthost::LiveEngine;

// A sample value that tells frame and channel apart.
float sampleAt(size_t frame, size_t channel) {
    return static_cast<float>(frame % 10007) / 16384.0f + static_cast<float>(channel) * 0.5f;
}

class LiveEngineTest : public testing::Test {
protected:
    static const int kChannels = 2;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(plugin.open(ZEKT_PLUGIN_PATH, &error)) << error;
        ASSERT_TRUE(unit.create(plugin.descriptor(), &global, &error)) << error;
        reinterpret_cast<unsigned char*>(unit.base())[layout::kUseSseOffset] = 0;  // the scalar path
        unit.setParameter(0, 0.0f);
    }

    void init(jack_ringbuffer_t* play, jack_ringbuffer_t* record, uint64_t limit,
              zekthost::EffectChain* chain = nullptr) {
        LiveEngine::Setup s;
        s.unit = &unit;
        s.chain = chain;
        s.channels = kChannels;
        s.parameterCount = 1;
        s.play = play;
        s.playEnded = &playEnded;
        s.record = record;
        s.frameLimit = limit;
        const float level = 0.0f;
        std::string error;
        ASSERT_TRUE(engine.init(s, &level, &error)) << error;
    }

    // One cycle on port buffers: the inputs carry frames from `firstFrame` on.
    void cycle(uint32_t frames, size_t firstFrame = 0) {
        in.assign(kChannels, std::vector<float>(frames));
        out.assign(kChannels, std::vector<float>(frames, -7.0f));
        std::vector<const float*> ip;
        std::vector<float*> op;
        for (size_t c = 0; c < kChannels; ++c) {
            for (uint32_t f = 0; f < frames; ++f) in[c][f] = sampleAt(firstFrame + f, c);
            ip.push_back(in[c].data());
            op.push_back(out[c].data());
        }
        engine.process(frames, ip.data(), op.data());
    }

    void fillPlay(FrameRing& ring, size_t from, size_t frames) {
        std::vector<float> block(frames * kChannels);
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < kChannels; ++c) block[f * kChannels + c] = sampleAt(from + f, c);
        ASSERT_EQ(block.size() * sizeof(float),
                  jack_ringbuffer_write(ring.ring(), reinterpret_cast<const char*>(block.data()),
                                        block.size() * sizeof(float)));
    }

    std::vector<float> drain(FrameRing& ring, size_t maxFrames) {
        size_t frames = jack_ringbuffer_read_space(ring.ring()) / ring.frameBytes();
        if (frames > maxFrames) frames = maxFrames;
        std::vector<float> got(frames * kChannels);
        jack_ringbuffer_read(ring.ring(), reinterpret_cast<char*>(got.data()), frames * ring.frameBytes());
        return got;
    }

    zekthost::PluginLibrary plugin;
    zekthost::UnitInstance unit;
    GlobalRecord global = {};
    LiveEngine engine;
    std::atomic<bool> playEnded{false};
    std::vector<std::vector<float>> in, out;
};

// A playing file whose recording drains slowly waits for room: every frame
// arrives once and in order, on the ports and in the recording, with silence
// on the ports for the part of a cycle that had to wait.
TEST_F(LiveEngineTest, PlayingFileWaitsForTheRecordingInsteadOfLosingFrames) {
    const size_t total = 5000;
    FrameRing play, record;
    ASSERT_TRUE(play.create(total, kChannels));
    ASSERT_TRUE(record.create(1500, kChannels));
    fillPlay(play, 0, total);
    playEnded.store(true);
    init(play.ring(), record.ring(), 0);
    std::vector<float> recorded;
    for (int n = 0; n < 1000 && !engine.finished(); ++n) {
        const uint64_t before = engine.framesProcessed();
        cycle(256);
        const size_t done = static_cast<size_t>(engine.framesProcessed() - before);
        ASSERT_LE(done, 256u);
        for (size_t c = 0; c < kChannels; ++c)
            for (size_t f = 0; f < 256; ++f)
                ASSERT_EQ(f < done ? sampleAt(static_cast<size_t>(before) + f, c) : 0.0f, out[c][f])
                    << "cycle " << n << ", frame " << f;
        const std::vector<float> got = drain(record, 100);
        recorded.insert(recorded.end(), got.begin(), got.end());
    }
    ASSERT_TRUE(engine.finished());
    for (std::vector<float> got = drain(record, total); !got.empty(); got = drain(record, total))
        recorded.insert(recorded.end(), got.begin(), got.end());
    EXPECT_EQ(total, engine.framesProcessed());
    EXPECT_GT(engine.stalledCycles(), 0u);
    EXPECT_EQ(0u, engine.lostFrames());
    ASSERT_EQ(total * kChannels, recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) ASSERT_EQ(sampleAt(i / kChannels, i % kChannels), recorded[i]) << i;
}

// Live input cannot wait: the ports carry every frame, the recording keeps
// what fits and the rest is counted as lost.
TEST_F(LiveEngineTest, LiveInputCountsWhatTheRecordingCannotHold) {
    FrameRing record;
    ASSERT_TRUE(record.create(1000, kChannels));
    const size_t room = jack_ringbuffer_write_space(record.ring()) / record.frameBytes();
    init(nullptr, record.ring(), 0);
    for (int n = 0; n < 10; ++n) {
        cycle(256, static_cast<size_t>(n) * 256);
        for (size_t c = 0; c < kChannels; ++c) ASSERT_EQ(in[c], out[c]) << "cycle " << n;
    }
    EXPECT_EQ(2560u, engine.framesProcessed());
    EXPECT_EQ(2560u - room, engine.lostFrames());
    const std::vector<float> kept = drain(record, 100000);
    ASSERT_EQ(room * kChannels, kept.size());
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(sampleAt(i / kChannels, i % kChannels), kept[i]) << i;
}

// A cycle longer than one read call runs in parts; the frame limit ends the
// run inside a cycle, and later cycles are silent.
TEST_F(LiveEngineTest, FrameLimitEndsInsideALongCycle) {
    init(nullptr, nullptr, 1000);
    cycle(2048);
    EXPECT_EQ(1000u, engine.framesProcessed());
    EXPECT_TRUE(engine.finished());
    for (size_t c = 0; c < kChannels; ++c)
        for (size_t f = 0; f < 2048; ++f) ASSERT_EQ(f < 1000 ? in[c][f] : 0.0f, out[c][f]) << f;
    cycle(256);
    EXPECT_EQ(1000u, engine.framesProcessed());
    for (size_t c = 0; c < kChannels; ++c) EXPECT_EQ(std::vector<float>(256, 0.0f), out[c]);
}

// A requested value applies from the next cycle, to the whole of it, and is
// announced with its first frame; a change made before a cycle with nothing
// to play is announced only once frames have run with it.
TEST_F(LiveEngineTest, ParameterChangesApplyFromTheNextCycle) {
    FrameRing play;
    ASSERT_TRUE(play.create(4096, kChannels));
    fillPlay(play, 0, 512);
    init(play.ring(), nullptr, 0);
    cycle(256);
    engine.requestParameter(0, 0.5f);
    uint64_t from = 99;
    EXPECT_EQ(0.0f, engine.appliedParameter(0, &from));
    EXPECT_EQ(0u, from);

    cycle(256);  // the cycle right after the request, with every frame ready
    EXPECT_EQ(0u, engine.stalledCycles());
    EXPECT_EQ(512u, engine.framesProcessed());
    EXPECT_EQ(0.5f, engine.appliedParameter(0, &from));
    EXPECT_EQ(256u, from);
    for (size_t c = 0; c < kChannels; ++c)
        for (size_t f = 0; f < 256; ++f)
            ASSERT_EQ(scalarReference(sampleAt(256 + f, c), 0.5f), out[c][f]) << "channel " << c << ", frame " << f;

    engine.requestParameter(0, 0.9f);
    cycle(256);  // the file has nothing ready: the change is made but not announced
    EXPECT_EQ(1u, engine.stalledCycles());
    EXPECT_EQ(0.5f, engine.appliedParameter(0, &from));
    EXPECT_EQ(256u, from);

    fillPlay(play, 512, 256);
    cycle(256);
    EXPECT_EQ(0.9f, engine.appliedParameter(0, &from));
    EXPECT_EQ(512u, from);
    for (size_t c = 0; c < kChannels; ++c)
        for (size_t f = 0; f < 256; ++f)
            ASSERT_EQ(scalarReference(sampleAt(512 + f, c), 0.9f), out[c][f]) << "channel " << c << ", frame " << f;
    engine.requestParameter(7, 0.9f);  // no such parameter: ignored
    EXPECT_EQ(0.0f, engine.appliedParameter(7, nullptr));
}

// With a chain around the unit, the recording leaves out the chain's
// latency and gets its tail once the file is over: frame i of the recording
// is the output for frame i of the file, and no frame is lost or added. At
// mix 0 the output is the dry signal, delayed by the latency, so it is
// checked exactly.
TEST_F(LiveEngineTest, AChainsLatencyIsTakenOutOfTheRecording) {
    const size_t total = 3000;
    zekthost::EffectChain chain(&unit, 0, kChannels, LiveEngine::kChunkFrames);
    zekthost::ChainSettings settings;
    settings.oversample = 2;
    settings.mixPercent = 0.0f;
    chain.apply(settings);
    ASSERT_GT(chain.latency(), 0u);
    FrameRing play, record;
    ASSERT_TRUE(play.create(total, kChannels));
    ASSERT_TRUE(record.create(total + 4096, kChannels));
    fillPlay(play, 0, total);
    playEnded = true;
    init(play.ring(), record.ring(), 0, &chain);
    for (int c = 0; c < 100 && !engine.finished(); ++c) cycle(256);
    ASSERT_TRUE(engine.finished());
    const std::vector<float> got = drain(record, total + 4096);
    ASSERT_EQ(total * kChannels, got.size());
    for (size_t f = 0; f < total; ++f)
        for (size_t c = 0; c < kChannels; ++c) ASSERT_EQ(sampleAt(f, c), got[f * kChannels + c]) << f << " " << c;
}

// The chain's settings asked for while running apply from the next cycle and
// are announced with its first frame; a factor that changes the latency
// keeps the recording on the file's frames. At mix 0 the output is the
// delayed dry signal: with the latency growing, the frames the filters take
// to fill are left out, and with it shrinking, the frames lost in the
// filters are made good with silence, so every frame after stays in place.
TEST_F(LiveEngineTest, ChainSettingsChangeWhileRunningAndTheRecordingKeepsItsFrames) {
    const size_t total = 6000;
    zekthost::EffectChain chain(&unit, 0, kChannels, LiveEngine::kChunkFrames);
    zekthost::ChainSettings settings;
    settings.mixPercent = 0.0f;
    chain.apply(settings);
    FrameRing play, record;
    ASSERT_TRUE(play.create(total, kChannels));
    ASSERT_TRUE(record.create(total + 4096, kChannels));
    fillPlay(play, 0, total);
    playEnded = true;
    init(play.ring(), record.ring(), 0, &chain);
    EXPECT_EQ(0u, engine.latency());
    cycle(256);
    settings.oversample = 2;
    const uint32_t up = engine.requestChain(settings);
    uint64_t from = 0;
    EXPECT_NE(up, engine.appliedChain(&from));
    cycle(256);
    EXPECT_EQ(up, engine.appliedChain(&from));
    EXPECT_EQ(256u, from);
    const uint32_t latency = zekthost::Oversampler::kLatency;
    EXPECT_EQ(latency, engine.latency());
    for (int c = 0; c < 8; ++c) cycle(256);
    settings.oversample = 1;
    const size_t down = static_cast<size_t>(engine.framesProcessed());
    engine.requestChain(settings);
    for (int c = 0; c < 100 && !engine.finished(); ++c) cycle(256);
    ASSERT_TRUE(engine.finished());
    EXPECT_EQ(0u, engine.latency());
    const std::vector<float> got = drain(record, total + 4096);
    ASSERT_EQ(total * kChannels, got.size());
    const size_t lost = zekthost::Oversampler::kLatency;
    for (size_t f = 0; f < total; ++f)
        for (size_t c = 0; c < kChannels; ++c) {
            const float want = f + lost >= down && f < down ? 0.0f : sampleAt(f, c);
            ASSERT_EQ(want, got[f * kChannels + c]) << f << " " << c;
        }
}

// A ramp of the level moves with the frames, in steps of at most 16 frames,
// whatever the cycle; a value typed in ends it.
TEST_F(LiveEngineTest, ARampMovesWithTheFramesUntilAValueIsTyped) {
    zekthost::EffectChain chain(&unit, 0, kChannels, LiveEngine::kChunkFrames);
    FrameRing play;
    ASSERT_TRUE(play.create(8192, kChannels));
    fillPlay(play, 0, 4096);
    LiveEngine::Setup s;
    s.unit = &unit;
    s.chain = &chain;
    s.channels = kChannels;
    s.parameterCount = 1;
    s.play = play.ring();
    s.playEnded = &playEnded;
    s.rampFrames = 2048;
    s.rampFrom = 0.0f;
    s.rampTo = 0.8f;
    const float level = 0.0f;
    std::string error;
    ASSERT_TRUE(engine.init(s, &level, &error)) << error;
    std::vector<float> heard;
    for (int c = 0; c < 12; ++c) {
        if (c == 10) engine.requestParameter(0, 0.3f);
        cycle(c % 2 ? 300 : 212);
        for (size_t f = 0; f < out[0].size(); ++f) heard.push_back(out[0][f]);
    }
    // Each frame runs at the ramp's value on a frame among the 16 from it on.
    for (size_t f = 0; f < 2048; ++f) {
        const float low = 0.8f * static_cast<float>(f) / 2047.0f;
        const float high = 0.8f * static_cast<float>(std::min<size_t>(f + 16, 2047)) / 2047.0f;
        ASSERT_LE(scalarReference(sampleAt(f, 0), low), heard[f] + 1e-6f) << f;
        ASSERT_GE(scalarReference(sampleAt(f, 0), high) + 1e-6f, heard[f]) << f;
    }
    EXPECT_EQ(scalarReference(sampleAt(2100, 0), 0.8f), heard[2100]) << "at the ramp's end";
    ASSERT_EQ(12u * 256u, heard.size());
    const size_t typed = 5 * 212 + 5 * 300;
    EXPECT_EQ(scalarReference(sampleAt(typed + 500, 0), 0.3f), heard[typed + 500]) << "the typed level, glided to";
}

// The cycle runs with denormals off and gives the server's thread its own
// mode back: denormal input at 8x comes out as silence, and the control
// register (here rounding towards zero, no flush) is as it was.
TEST_F(LiveEngineTest, ACycleTurnsDenormalsOffAndRestoresTheThreadsMode) {
    if (!__builtin_cpu_supports("sse")) GTEST_SKIP() << "processor without SSE";
    zekthost::EffectChain chain(&unit, 0, kChannels, LiveEngine::kChunkFrames);
    zekthost::ChainSettings settings;
    settings.oversample = 8;
    chain.apply(settings);
    init(nullptr, nullptr, 0, &chain);
    std::vector<std::vector<float>> ports(kChannels, std::vector<float>(256)), outs = ports;
    for (auto& p : ports)
        for (size_t f = 0; f < p.size(); ++f) p[f] = (f % 2 ? -1.0f : 1.0f) * 1e-39f * static_cast<float>(1 + f % 5);
    const float* ins[kChannels] = {ports[0].data(), ports[1].data()};
    float* os[kChannels] = {outs[0].data(), outs[1].data()};
    const unsigned saved = readCsr();
    const unsigned server = (saved & ~0x8040u) | 0x6000u;
    writeCsr(server);
    for (int c = 0; c < 4; ++c) engine.process(256, ins, os);
    const unsigned after = readCsr();
    writeCsr(saved);
    EXPECT_EQ(server & ~0x3Fu, after & ~0x3Fu) << std::hex << after;
    for (const auto& o : outs)
        for (size_t f = 0; f < o.size(); ++f) ASSERT_EQ(0.0f, o[f]) << "frame " << f;
}

}  // namespace
