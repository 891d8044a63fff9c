/*
 * Writes per-stage progress lines through a ProgressIo. A ProgressIo holds function pointers for
 * the clock, the console writer and an optional stage-done hook, and each is called with its
 * context pointer. StageProgress prints a starting line. When the io allows redrawing, it also
 * redraws a status line in place at most every 200 ms. It prints one done line, once, from finish
 * or from its destructor. StageTally wraps another ProgressIo: it forwards the clock and writes
 * unchanged and adds up the seconds of every stage reported to its hook before passing each report
 * on.
 */
#include "base/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vorrel {
namespace {

// The context is ignored; the presets need no state.
ProgressIo::Clock::time_point steady_now(void*) { return ProgressIo::Clock::now(); }

void write_nothing(void*, std::string_view) {}

// The minimum spacing between redraws of one stage's line.
constexpr auto kUpdateInterval = std::chrono::milliseconds(200);

}  // namespace

// One write call per line, so lines of concurrent stages never interleave mid-line.
void write_to_stderr(void*, std::string_view line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    // After a short write, the remainder is written next; on EINTR the same write is retried.
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written, or an error other than EINTR, drops the rest of the line.
    if (n <= 0) return;  // nowhere to report a failing console
    data += n;
    left -= static_cast<size_t>(n);
  }
}

const ProgressIo& ProgressIo::standard() {
  // Function-local statics are built once on first use and live until exit. standard leaves redraw
  // at its member default, while plain and silent set it false.
  static const ProgressIo io{&steady_now, &write_to_stderr, nullptr};
  return io;
}

const ProgressIo& ProgressIo::plain() {
  static const ProgressIo io{&steady_now, &write_to_stderr, nullptr, false};
  return io;
}

const ProgressIo& ProgressIo::silent() {
  static const ProgressIo io{&steady_now, &write_nothing, nullptr, false};
  return io;
}

double seconds_between(ProgressIo::Clock::time_point a, ProgressIo::Clock::time_point b) {
  // Equal times, or a clock going backwards, give zero rather than a negative span.
  if (b <= a) return 0.0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
  // Whole seconds and the remainder are converted separately, which keeps nanosecond precision on
  // long spans: 3,500,000,000 ns gives 3 + 0.5.
  auto whole = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

std::string format_rate(double rate) {
  // For example, 2,500,000 gives 2.5M/s, 1,500 gives 1.5k/s, and 999.6 rounds to 1000/s.
  if (rate >= 1e6) return fmt::format("{:.1f}M/s", rate / 1e6);
  if (rate >= 1e3) return fmt::format("{:.1f}k/s", rate / 1e3);
  return fmt::format("{:.0f}/s", rate);
}

StageProgress StageProgress::start(std::string label, uint64_t total, const ProgressIo& io) {
  return StageProgress(std::move(label), total, io);
}

StageProgress::StageProgress(std::string label, uint64_t total, const ProgressIo& io)
    : label_(std::move(label)), total_(total), finished_(false), io_(&io) {
  start_ = io_->now(io_->context);
  // Backdating the last redraw by a second, more than the 200 ms interval, lets the first update
  // draw at once.
  last_ = start_ - std::chrono::seconds(1);
  io_->write(io_->context, fmt::format("  {}: starting ({} items)\n", label_, total_));
}

StageProgress::StageProgress(StageProgress&& other) noexcept
    : label_(std::move(other.label_)),
      start_(other.start_),
      last_(other.last_),
      total_(other.total_),
      finished_(other.finished_),
      io_(other.io_) {
  // The moved-from object is marked finished, so its destructor prints no second done line.
  other.finished_ = true;
}

StageProgress::~StageProgress() {
  try {
    // Finishing in the destructor still prints the done line on an early return; finish runs at
    // most once.
    finish();
  } catch (...) {
    // Formatting can only fail by running out of memory; a lost line is harmless.
  }
}

void StageProgress::update(uint64_t done) {
  // Consoles that do not redraw get only the starting and done lines.
  if (!io_->redraw) return;
  auto now = io_->now(io_->context);
  if (now - last_ < kUpdateInterval) return;
  last_ = now;
  double elapsed = seconds_between(start_, now);
  // Elapsed time is floored at 1 ms, so an immediate update cannot divide by zero.
  std::string rate = format_rate(static_cast<double>(done) / std::max(elapsed, 0.001));
  if (total_ != 0) {
    // For example, 250 of 1000 done shows " 25.0%".
    double percent = static_cast<double>(done) / static_cast<double>(total_) * 100.0;
    // Trailing spaces overwrite what is left of a longer earlier line, since \r returns to the
    // line's start without clearing it.
    io_->write(io_->context, fmt::format("\r  {}: {:>5.1f}%  {} / {}  ({})        ", label_, percent, done,
                                         total_, rate));
  } else {
    // With no known total, only the count and the rate are shown.
    io_->write(io_->context, fmt::format("\r  {}: {} items  ({})        ", label_, done, rate));
  }
}

void StageProgress::finish() {
  if (finished_) return;
  // Set before any output, so a throwing format cannot cause a repeat from the destructor.
  finished_ = true;
  double elapsed = seconds_between(start_, io_->now(io_->context));
  // The hook receives the elapsed time before the line is written; StageTally's hook adds it up.
  if (io_->stage_done) io_->stage_done(io_->context, label_, elapsed);
  // The redrawn line is cleared by returning to its start and padding over it.
  const char* head = io_->redraw ? "\r" : "";
  const char* tail = io_->redraw ? "        " : "";
  if (total_ != 0) {
    // The rate uses the full total as the done count, whatever the last update showed.
    std::string rate = format_rate(static_cast<double>(total_) / std::max(elapsed, 0.001));
    io_->write(io_->context,
               fmt::format("{}  {}: done {} items in {:.2f}s ({}){}\n", head, label_, total_, elapsed, rate, tail));
  } else {
    io_->write(io_->context, fmt::format("{}  {}: done in {:.2f}s{}\n", head, label_, elapsed, tail));
  }
}

// For stages timed by the caller: sends the duration to the hook and prints the same done line
// finish prints without a total.
void report_stage(std::string_view label, double seconds, const ProgressIo& io) {
  if (io.stage_done) io.stage_done(io.context, label, seconds);
  const char* head = io.redraw ? "\r" : "";
  const char* tail = io.redraw ? "        " : "";
  io.write(io.context, fmt::format("{}  {}: done in {:.2f}s{}\n", head, label, seconds, tail));
}

// Copies the outer io, including its redraw flag, and routes all three functions through this
// object. io_.context points here, so the tally must stay at this address while io_ is in use.
StageTally::StageTally(const ProgressIo& outer) : outer_(&outer), io_(outer) {
  io_.now = &StageTally::now;
  io_.write = &StageTally::write;
  io_.stage_done = &StageTally::stage_done;
  io_.context = this;
}

ProgressIo::Clock::time_point StageTally::now(void* self) {
  const ProgressIo& outer = *static_cast<StageTally*>(self)->outer_;
  return outer.now(outer.context);
}

void StageTally::write(void* self, std::string_view line) {
  const ProgressIo& outer = *static_cast<StageTally*>(self)->outer_;
  outer.write(outer.context, line);
}

void StageTally::stage_done(void* self, std::string_view label, double seconds) {
  auto* tally = static_cast<StageTally*>(self);
  // Adds before forwarding, so the sum also counts stages when the outer io has no hook.
  tally->seconds_ += seconds;
  if (tally->outer_->stage_done) tally->outer_->stage_done(tally->outer_->context, label, seconds);
}

}  // namespace vorrel

namespace vorrel {

// Passes text straight to the writer without adding a newline or progress formatting.
void write_console(std::string_view text, const ProgressIo& io) { io.write(io.context, text); }

}  // namespace vorrel
