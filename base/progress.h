#pragma once
// Console voice of a pipeline stage: a starting line, throttled in-place
// updates and one closing line with the elapsed time, all on standard error
// unless the caller substitutes another console.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorrel {

// Where a reporter reads the time and writes its lines. The default reads the
// monotonic clock and writes each line with one write to standard error; tests
// substitute both to make the output exact.
struct ProgressIo {
  using Clock = std::chrono::steady_clock;
  Clock::time_point (*now)(void* context) = nullptr;
  void (*write)(void* context, std::string_view line) = nullptr;
  void* context = nullptr;
  // false: only the starting and closing lines, without carriage returns, for
  // consoles that are log files rather than terminals.
  bool redraw = true;
  // Called with each finished stage's label and elapsed seconds; nullptr: none.
  void (*stage_done)(void* context, std::string_view label, double seconds) = nullptr;

  // The monotonic clock and standard error, with in-place updates.
  static const ProgressIo& standard();
  // The monotonic clock and standard error, starting and closing lines only.
  static const ProgressIo& plain();
  // The monotonic clock and no output.
  static const ProgressIo& silent();
};

// Writes `line` to standard error with one write call (context unused); the
// standard consoles' writer, for callers that build their own console.
void write_to_stderr(void* context, std::string_view line);

class StageProgress {
 public:
  using Clock = ProgressIo::Clock;

  // Writes "  {label}: starting ({total} items)". total 0 means no item count.
  static StageProgress start(std::string label, uint64_t total, const ProgressIo& io = ProgressIo::standard());

  StageProgress(StageProgress&& other) noexcept;
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;
  StageProgress& operator=(StageProgress&&) = delete;
  // Discarding a reporter finishes it.
  ~StageProgress();

  // Reports `done` items; writes at most one line per 200 ms.
  void update(uint64_t done);
  // Writes the closing line; later calls (and the destructor) write nothing.
  void finish();

 private:
  StageProgress(std::string label, uint64_t total, const ProgressIo& io);

  std::string label_;
  Clock::time_point start_;
  Clock::time_point last_;
  uint64_t total_;
  bool finished_;
  const ProgressIo* io_;
};

// Writes the closing line of a stage without a count whose time the caller
// measured, "  {label}: done in {seconds:.2f}s" in the console's style, and
// hands it to the console's stage_done as finish() does. For time that cannot
// be bracketed by one reporter, such as a step's set-up and clean-up around
// stages of its own.
void report_stage(std::string_view label, double seconds, const ProgressIo& io);

// A console that forwards every line, clock reading and finished stage to
// `outer` and adds up the seconds of the stages finished through it. A caller
// runs a step on io() and reports the step's time less seconds() as the part
// no inner stage accounts for. Neither copied nor moved: io() points at it.
class StageTally {
 public:
  explicit StageTally(const ProgressIo& outer);
  StageTally(const StageTally&) = delete;
  StageTally& operator=(const StageTally&) = delete;

  const ProgressIo& io() const { return io_; }
  double seconds() const { return seconds_; }

 private:
  static ProgressIo::Clock::time_point now(void* self);
  static void write(void* self, std::string_view line);
  static void stage_done(void* self, std::string_view label, double seconds);

  const ProgressIo* outer_;
  ProgressIo io_;
  double seconds_ = 0.0;
};

// "{:.1}M/s", "{:.1}k/s" or "{:.0}/s" by the unrounded rate.
std::string format_rate(double items_per_second);

// Non-negative difference b − a in seconds (whole seconds + nanoseconds / 1e9).
double seconds_between(ProgressIo::Clock::time_point a, ProgressIo::Clock::time_point b);

}  // namespace vorrel

namespace vorrel {

// Writes one complete console line (summary lines, warnings) to standard error
// with one write call.
void write_console(std::string_view text, const ProgressIo& io = ProgressIo::standard());

}  // namespace vorrel
