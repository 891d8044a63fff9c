#pragma once
// How a module function runs pipeline or file work: on a worker thread, with
// the interpreter lock released, while the calling thread waits in slices of
// 50 ms and, holding the lock between slices, lets the interpreter run its
// signal handlers. When a handler raises (Ctrl-C raises KeyboardInterrupt),
// the call's cancel flag is set, the worker is joined (its stages poll the
// flag between chunks of well under a tenth of a second) and the handler's
// exception propagates. The work's console is the one chosen by
// VORREL_PROGRESS at import; the stages it finished are recorded.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "python/py_ref.h"

namespace vorrel::py {

// Reads VORREL_PROGRESS ("auto" the default, "plain" or "off"; anything else
// counts as "auto" and warns). Called once at import; the choice is fixed for
// the life of the module.
bool read_progress_mode();

// Label and seconds of each stage a call finished, in finishing order.
using StageTimes = std::vector<std::pair<std::string, double>>;

// Runs `work(context)` as described above and records its stages in
// `stages` (may be null). Returns normally when the work returned and no
// handler raised; rethrows what the work threw. When a handler raised, the
// work has returned too (usually early, with the cancellation error), then
// `after_interrupt` runs (to remove what the work left behind) and
// ErrorAlreadySet is thrown with the handler's exception set. Must be called
// with the lock held; `work` must not touch interpreter objects.
void run_interruptible(const std::function<void(const RunContext&)>& work, StageTimes* stages = nullptr,
                       const std::function<void()>& after_interrupt = {});

// The value `work(context)` returns, run as above.
template <class T, class Work>
T run_with_context(Work&& work, StageTimes* stages = nullptr, const std::function<void()>& after_interrupt = {}) {
  std::optional<T> result;
  run_interruptible([&](const RunContext& context) { result.emplace(work(context)); }, stages, after_interrupt);
  return std::move(*result);
}

}  // namespace vorrel::py
