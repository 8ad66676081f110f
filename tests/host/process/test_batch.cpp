// The batch engine of `zekt-host process` through its own interface: jobs
// that take turns in a pool too small for all of them at once, and a failing
// job among good ones, each output checked against the curve.
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/batch.h"
#include "support/curve.h"
#include "process/pool_turns.h"
#include "support/shell.h"
#include "support/scratch.h"
#include "support/sound.h"

namespace {

using namespace zekthost;

// Drives the batch engine inside the test process: the fixture loads the plug-in, writes sine
// files to a scratch folder and hands them to runAll over a pool of a chosen size. run builds a
// fresh pool and PoolTurns per call and picks the scalar path, so that expectCurve can demand
// exact equality when it reads the outputs back. The last test needs none of this and works
// PoolTurns alone with two threads.
class BatchEngine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        std::string error;
        ASSERT_TRUE(plugin.open(ZEKT_PLUGIN_PATH, &error)) << error;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A mono float file of `frames` samples of a slow sine over +-1.5.
    std::vector<float> writeInput(const std::string& name, size_t frames) {
        std::vector<float> s(frames);
        for (size_t i = 0; i < frames; ++i) s[i] = 1.5f * static_cast<float>(sin(static_cast<double>(i) * 0.01));
        EXPECT_EQ("", soundtest::writeSamples(path(name), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, s, false));
        return s;
    }

    // Runs `work` on `threads` threads over a pool of `poolBytes`.
    BatchCounts run(const std::vector<WorkItem>& work, size_t threads, int poolBytes, std::vector<Job>* jobs,
                    std::vector<std::string>* errors) {
        HostPool pool;
        std::string error;
        EXPECT_TRUE(pool.open(plugin, poolBytes, HostPool::kDefaultBlockSize, &error)) << error;
        settings.path = ProcessingPath::Scalar;
        PoolTurns turns;
        const JobContext context{&plugin, &pool, &settings, &turns};
        *jobs = std::vector<Job>(work.size());
        // The vector has its final size before Progress gets its address and runAll works on it;
        // growing it later would move the jobs.
        for (size_t i = 0; i < work.size(); ++i) (*jobs)[i].work = work[i];
        Progress progress(false, jobs);
        // The callback appends to errors without a lock, so it relies on runAll not calling it
        // from two threads at once.
        const BatchCounts counts = runAll(context, *jobs, threads, progress, [&](const Job& job) {
            if (!job.ok) errors->push_back(job.error);
        });
        EXPECT_EQ(0, pool.stats().bytesInUse) << "every job gave its memory back";
        return counts;
    }

    void expectCurve(const std::vector<float>& in, const std::string& name) {
        SF_INFO info;
        std::string error;
        const std::vector<float> out = soundtest::readSamples(path(name), &info, &error);
        ASSERT_EQ(in.size(), out.size()) << name << error;
        // The fixture sets no level, so 0.5f is the one in force by default. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(curveref::scalarReference(in[i], 0.5f), out[i]) << name << i;
    }

    PluginLibrary plugin;
    ProcessSettings settings;
    const scratch::ScratchDir scratch;
    // Must stay declared after scratch: members are initialised in order of declaration, and this
    // one reads scratch.
    const std::string dir = scratch.path();
};

TEST_F(BatchEngine, JobsTakeTurnsInAPoolTooSmallForAllOfThem) {
    std::vector<WorkItem> work;
    std::vector<std::vector<float>> inputs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        inputs.push_back(writeInput(name, 20000 + 3000 * static_cast<size_t>(i)));
        work.push_back({path(name), path("out" + std::to_string(i) + ".wav")});
    }
    // Room for the unit and the block-sized buffers of about two jobs at once.
    std::vector<Job> jobs;
    std::vector<std::string> errors;
    // Six threads compete for 12288 bytes, so a job that finds no room has to wait for another's
    // release; zero failures shows that lack of room was not taken as an error.
    const BatchCounts counts = run(work, 6, 12 * 1024, &jobs, &errors);
    EXPECT_EQ(6u, counts.finished);
    EXPECT_EQ(0u, counts.failed);
    // The message is evaluated only when the check fails, so errors[0] is not read while errors is
    // empty.
    EXPECT_TRUE(errors.empty()) << errors[0];
    for (int i = 0; i < 6; ++i) expectCurve(inputs[static_cast<size_t>(i)], "out" + std::to_string(i) + ".wav");
}

TEST_F(BatchEngine, AFailingJobStopsOnlyItsOwnFile) {
    const std::vector<float> good = writeInput("good.wav", 5000);
    const std::vector<WorkItem> work = {
        {path("good.wav"), path("a.wav")},
        {path("missing.wav"), path("b.wav")},
        {path("good.wav"), path("c.au")},
    };
    std::vector<Job> jobs;
    std::vector<std::string> errors;
    const BatchCounts counts = run(work, 2, 1 << 20, &jobs, &errors);
    EXPECT_EQ(2u, counts.finished);
    EXPECT_EQ(1u, counts.failed);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("cannot read " + path("missing.wav"))) << errors[0];
    EXPECT_FALSE(jobs[1].ok);
    expectCurve(good, "a.wav");
    expectCurve(good, "c.au");
    EXPECT_NE(0, access(path("b.wav").c_str(), F_OK));
}

TEST(PoolTurnsTest, ATakerWaitsForAHolderToGiveBackAndFailsWhenNoneHolds) {
    PoolTurns turns;
    std::atomic<bool> room{false};
    ASSERT_TRUE(turns.take([] { return true; }));  // the first holder
    std::atomic<int> tries{0};
    std::thread second([&] {
        EXPECT_TRUE(turns.take([&] {
            ++tries;
            return room.load();
        }));
    });
    while (tries.load() == 0) std::this_thread::yield();
    // room has to be set before giveBack: the release makes the second taker try again, and it
    // would still find no room if the order were reversed.
    room = true;
    turns.giveBack();  // the holder's release lets the second try again
    second.join();
    // One try before the wait and one after the release; a higher count would mean that the taker
    // polls.
    EXPECT_EQ(2, tries.load());
    // Gives back the hold that the second thread took, so that no holder is left for the check
    // below.
    turns.giveBack();
    EXPECT_FALSE(turns.take([] { return false; })) << "no room and no holder: no wait";
}

}  // namespace
