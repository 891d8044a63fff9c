/*
 * Checks that build_proxy honours cancellation inside each long stage and that the progress
 * console and cancel flag leave its result unchanged. The cancelling console records every
 * progress line build_proxy writes and raises the atomic flag, handed over in RunContext, when the
 * chosen stage reports that it is starting.
 */
#include "pipeline/proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/cpp/support/test_support.h"

namespace vorrel {
namespace {

// A console that cancels the call as the named stage starts.
struct CancellingConsole {
  std::string stage;
  std::atomic<bool> cancel{false};
  std::vector<std::string> writes;
  // The context pointer is this; the atomic member makes the struct non-copyable, so the pointer
  // cannot be left aimed at a moved-from copy.
  ProgressIo io{[](void*) { return ProgressIo::Clock::now(); },
                [](void* c, std::string_view line) {
                  auto* self = static_cast<CancellingConsole*>(c);
                  self->writes.emplace_back(line);
                  // Only a line that begins with two spaces and the stage name and says it is
                  // starting sets the flag, so lines from other stages never do.
                  if (line.rfind("  " + self->stage, 0) == 0 && line.find(": starting") != std::string_view::npos) {
                    self->cancel.store(true);
                  }
                },
                this};
};

// Each stage in the cancel test's list must start with these settings, or that test fails with
// "the stage never started".
ProxySettings settings_with_every_stage() {
  ProxySettings settings;
  settings.voxel_res = 40;
  settings.remesh = 2;
  return settings;
}

// Every long stage stops inside itself once the call is cancelled: nothing
// after it starts, and the call returns the cancellation error.
TEST(BuildProxy, CancelledInsideEachStageStopsThere) {
  const Mesh torus = test::wobbly_torus(48, 24);
  for (const char* stage : {"sdf band", "sdf sign", "sdf far field (EDT)", "marching cubes", "Taubin smooth",
                            "remesh", "project to offset surface"}) {
    SCOPED_TRACE(stage);
    CancellingConsole console;
    console.stage = stage;
    ProxySettings settings = settings_with_every_stage();
    settings.offset = 1.5;  // wide enough for the far field to run
    Expected<Mesh> result =
        build_proxy(torus.positions, torus.indices, settings, RunContext{&console.io, &console.cancel});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
    ASSERT_TRUE(console.cancel.load()) << "the stage never started";
    // The last line reporting a start must be the named stage, which shows no later stage began
    // after cancellation; the fallback to the first line is reached only if no start was logged,
    // which the assertion above rules out.
    const std::string& last_start = [&]() -> const std::string& {
      for (auto it = console.writes.rbegin(); it != console.writes.rend(); ++it) {
        if (it->find(": starting") != std::string::npos) return *it;
      }
      return console.writes.front();
    }();
    EXPECT_EQ(last_start.rfind("  " + std::string(stage), 0), 0u) << last_start;
  }
}

TEST(BuildProxy, UncancelledRunMatchesTheDefaultConsole) {
  const Mesh torus = test::wobbly_torus(48, 24);
  test::FakeConsole console;
  std::atomic<bool> cancel{false};
  Expected<Mesh> quiet = build_proxy(torus.positions, torus.indices, settings_with_every_stage(),
                                     RunContext{&console.io, &cancel});
  // The silent console without a cancel flag is the baseline; equal positions and indices show
  // that reporting and an unset flag do not change the mesh.
  Expected<Mesh> plain = build_proxy(torus.positions, torus.indices, settings_with_every_stage(),
                                     RunContext{&ProgressIo::silent()});
  ASSERT_TRUE(quiet.ok() && plain.ok());
  EXPECT_EQ(quiet->positions, plain->positions);
  EXPECT_EQ(quiet->indices, plain->indices);
  EXPECT_FALSE(console.writes.empty());
}

}  // namespace
}  // namespace vorrel
