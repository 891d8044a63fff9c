#pragma once
// What a pipeline stage needs from the call that runs it besides its data:
// where its console lines go and whether the caller has asked it to stop.
// Stages take it by reference; nothing about a call lives in globals.

#include <atomic>

#include "base/error.h"
#include "base/progress.h"

namespace vorrel {

struct RunContext {
  // Clock and console of the progress lines (standard error by default).
  const ProgressIo* io = &ProgressIo::standard();
  // Set by another thread to stop the call; stages poll it between units of
  // work that take well under a tenth of a second. nullptr: never cancelled.
  const std::atomic<bool>* cancel = nullptr;

  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// The error a stage returns when it stops because the call was cancelled.
InternalError cancelled_error();

// nullopt, or the cancellation error when the call was cancelled.
inline Status check_cancelled(const RunContext& context) {
  if (context.cancelled()) return cancelled_error();
  return std::nullopt;
}

}  // namespace vorrel
