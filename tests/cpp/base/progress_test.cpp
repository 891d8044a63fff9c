/*
 * Checks StageProgress, StageTally and the progress helpers against exact console text. Each test
 * uses a FakeConsole whose io records every write as one string and whose clock moves only when
 * the test adds to console.time, so elapsed seconds and rates come out as fixed numbers. A stage
 * writes a starting line from start(), throttled in-place lines from update(), and one closing
 * line from finish() or its destructor. StageTally sits between stages and a ProgressIo and sums
 * the seconds its stages finish with.
 */
#include "base/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

using namespace std::chrono_literals;

using test::FakeConsole;

TEST(StageProgress, StartLineAndClosingLineWithRate) {
  FakeConsole console;
  {
    auto stage = StageProgress::start("Taubin smooth", 5, console.io);
    // Finished within the same millisecond: the rate uses 0.001 s.
  }
  // Only two writes: start() writes the first line and the destructor at the end of the scope
  // writes the closing one.
  ASSERT_EQ(console.writes.size(), 2u);
  EXPECT_EQ(console.writes[0], "  Taubin smooth: starting (5 items)\n");
  // The closing line opens with a carriage return to overwrite any in-place line and pads with
  // spaces to clear longer leftovers; 5 items over 0.001 s is 5000 per second, shown as 5.0k/s.
  EXPECT_EQ(console.writes[1], "\r  Taubin smooth: done 5 items in 0.00s (5.0k/s)        \n");
}

TEST(StageProgress, StageWithoutCountHasNoRateOrPercent) {
  FakeConsole console;
  auto stage = StageProgress::start("sdf band", 0, console.io);
  // No time has passed yet, but the first update is written anyway; its rate also uses the 0.001 s
  // floor, so 7 / 0.001 = 7000, shown as 7.0k/s.
  stage.update(7);
  console.time += 1500ms;
  stage.finish();
  ASSERT_EQ(console.writes.size(), 3u);
  EXPECT_EQ(console.writes[0], "  sdf band: starting (0 items)\n");
  EXPECT_EQ(console.writes[1], "\r  sdf band: 7 items  (7.0k/s)        ");
  // With a total of 0, the closing line gives only the elapsed 1.5 s, with no count or rate.
  EXPECT_EQ(console.writes[2], "\r  sdf band: done in 1.50s        \n");
}

TEST(StageProgress, UpdatesAreThrottledTo200Milliseconds) {
  FakeConsole console;
  auto stage = StageProgress::start("bilateral smooth", 4, console.io);
  console.time += 1s;
  stage.update(1);  // the first update always writes
  // This update comes 199 ms after the line written at 1 s, short of 200 ms, so nothing is
  // written.
  console.time += 199ms;
  stage.update(2);  // held back
  console.time += 1ms;
  // The gap is measured from the last written line, not from the held-back call: 199 + 1 = 200 ms
  // is enough.
  stage.update(3);  // 200 ms after the last line
  ASSERT_EQ(console.writes.size(), 3u);
  // One item of four is 25.0%, and one item after 1 s is 1/s.
  EXPECT_EQ(console.writes[1], "\r  bilateral smooth:  25.0%  1 / 4  (1/s)        ");
  EXPECT_EQ(console.writes[2], "\r  bilateral smooth:  75.0%  3 / 4  (2/s)        ");
}

// The second finish() and the destructor after it add nothing, so there is one starting line and
// one closing line in all.
TEST(StageProgress, FinishThenDiscardWritesOneClosingLine) {
  FakeConsole console;
  {
    auto stage = StageProgress::start("marching cubes", 0, console.io);
    stage.finish();
    stage.finish();
  }
  EXPECT_EQ(console.writes.size(), 2u);
}

TEST(StageProgress, MovedFromReporterWritesNothing) {
  FakeConsole console;
  {
    auto first = StageProgress::start("voxelize", 0, console.io);
    StageProgress second(std::move(first));
  }
  EXPECT_EQ(console.writes.size(), 2u);
}

// With redraw off, update lines are not written, stage_done runs before the done line, and lines
// end in a plain newline.
TEST(StageProgress, PlainConsoleWritesStartAndDoneLinesWithoutCarriageReturns) {
  FakeConsole console;
  console.io.redraw = false;
  std::vector<std::pair<std::string, double>> finished;
  // The lambda captures nothing; it reaches the console through the void pointer and records each
  // call as a write, so the check sees where the call falls among the lines.
  console.io.stage_done = [](void* c, std::string_view label, double seconds) {
    static_cast<FakeConsole*>(c)->writes.emplace_back(std::string("stage_done ") + std::string(label) + " " +
                                                      std::to_string(seconds));
  };
  {
    auto stage = StageProgress::start("remesh", 3, console.io);
    console.time += 1s;
    stage.update(1);
    console.time += 1s;
    stage.update(2);
  }
  ASSERT_EQ(console.writes.size(), 3u);
  EXPECT_EQ(console.writes[0], "  remesh: starting (3 items)\n");
  EXPECT_EQ(console.writes[1], "stage_done remesh 2.000000");
  // The done line counts the declared total of 3 although the updates reached only 2.
  EXPECT_EQ(console.writes[2], "  remesh: done 3 items in 2.00s (2/s)\n");
}

// Time a step spends outside its own stages gets a line of its own: the
// tally forwards the inner stage's lines and finished seconds unchanged and
// keeps their sum, and report_stage closes the remainder in the same style.
TEST(StageTally, ForwardsInnerStagesAndLeavesTheRemainderForItsOwnLine) {
  FakeConsole console;
  console.io.stage_done = [](void* c, std::string_view label, double seconds) {
    static_cast<FakeConsole*>(c)->writes.emplace_back(std::string("stage_done ") + std::string(label) + " " +
                                                      std::to_string(seconds));
  };
  const auto step_start = console.time;
  // Stages started on tally.io() write through to console.io and add their finished seconds to the
  // tally.
  StageTally tally(console.io);
  console.time += 250ms;  // set-up
  {
    auto inner = StageProgress::start("remesh", 0, tally.io());
    console.time += 2s;
  }
  {
    auto inner = StageProgress::start("seal", 0, tally.io());
    console.time += 500ms;
  }
  console.time += 1s;  // clean-up
  // Only time inside stages counts: 2 s in remesh plus 0.5 s in seal, not the 250 ms set-up or the
  // 1 s clean-up.
  EXPECT_DOUBLE_EQ(tally.seconds(), 2.5);
  // 3.75 s for the step minus 2.5 s in stages leaves 1.25 s; report_stage writes to console.io
  // directly, so it does not add to the tally.
  report_stage("remesh set-up and clean-up", seconds_between(step_start, console.time) - tally.seconds(), console.io);
  const std::vector<std::string> expected = {
      "  remesh: starting (0 items)\n",
      "stage_done remesh 2.000000",
      "\r  remesh: done in 2.00s        \n",
      "  seal: starting (0 items)\n",
      "stage_done seal 0.500000",
      "\r  seal: done in 0.50s        \n",
      "stage_done remesh set-up and clean-up 1.250000",
      "\r  remesh set-up and clean-up: done in 1.25s        \n",
  };
  EXPECT_EQ(console.writes, expected);
}

TEST(ReportStage, PlainConsoleWritesTheDoneLineWithoutCarriageReturn) {
  FakeConsole console;
  console.io.redraw = false;
  // 0.004 s prints with two decimals as 0.00s, and no starting line comes before it.
  report_stage("enclosure", 0.004, console.io);
  ASSERT_EQ(console.writes.size(), 1u);
  EXPECT_EQ(console.writes[0], "  enclosure: done in 0.00s\n");
}

// The unit is chosen from the unrounded rate: 999.6 stays in plain units yet rounds to 1000/s,
// 1000.0 already switches to k, 999999 stays in k as 1000.0k/s, and 2.5e6 is 2.5M/s.
TEST(FormatRate, ThresholdsCompareTheUnroundedRate) {
  EXPECT_EQ(format_rate(999.6), "1000/s");
  EXPECT_EQ(format_rate(1000.0), "1.0k/s");
  EXPECT_EQ(format_rate(999999.0), "1000.0k/s");
  EXPECT_EQ(format_rate(2.5e6), "2.5M/s");
  EXPECT_EQ(format_rate(0.0), "0/s");
}

TEST(SecondsBetween, NegativeDifferencesCountAsZero) {
  // The time point lies 10 s after the clock's epoch, so subtracting 5 ms does not go before the
  // epoch.
  ProgressIo::Clock::time_point t0{std::chrono::seconds(10)};
  EXPECT_EQ(seconds_between(t0, t0 - 5ms), 0.0);
  EXPECT_DOUBLE_EQ(seconds_between(t0, t0 + 1500ms), 1.5);
}

}  // namespace
}  // namespace vorrel
