#include "python/run_call.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vorrel::py {
namespace {

// Chosen once at import and never changed afterwards.
const ProgressIo* g_console = &ProgressIo::standard();

constexpr auto kSlice = std::chrono::milliseconds(50);

void record_stage(void* stages, std::string_view label, double seconds) {
  try {
    static_cast<StageTimes*>(stages)->emplace_back(std::string(label), seconds);
  } catch (...) {
    // Out of memory: the call's own allocations fail next and report it.
  }
}

// The worker's side of the hand-over: its exception and whether it is done.
struct Handover {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
};

// Waits one slice without the lock; true when the worker has finished.
bool wait_slice(Handover& handover) {
  GilRelease unlocked;
  std::unique_lock<std::mutex> lock(handover.mutex);
  return handover.finished.wait_for(lock, kSlice, [&] { return handover.done; });
}

}  // namespace

bool read_progress_mode() {
  const char* value = std::getenv("VORREL_PROGRESS");
  if (!value || std::strcmp(value, "auto") == 0 || *value == '\0') return true;
  if (std::strcmp(value, "plain") == 0) {
    g_console = &ProgressIo::plain();
    return true;
  }
  if (std::strcmp(value, "off") == 0) {
    g_console = &ProgressIo::silent();
    return true;
  }
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "VORREL_PROGRESS=%s is not one of auto, plain, off; using auto", value) == 0;
}

void run_interruptible(const std::function<void(const RunContext&)>& work, StageTimes* stages,
                       const std::function<void()>& after_interrupt) {
  ProgressIo console = *g_console;
  StageTimes discarded;
  console.context = stages ? stages : &discarded;
  console.stage_done = &record_stage;
  std::atomic<bool> cancel{false};
  const RunContext context{&console, &cancel};

  Handover handover;
  std::thread worker([&] {
    try {
      work(context);
    } catch (...) {
      handover.failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(handover.mutex);
    handover.done = true;
    handover.finished.notify_one();
  });

  bool interrupted = false;
  while (!wait_slice(handover)) {
    // Handlers run only on the main thread; elsewhere this returns 0 at once.
    if (!interrupted && PyErr_CheckSignals() < 0) {
      interrupted = true;
      cancel.store(true, std::memory_order_relaxed);
    }
  }
  {
    GilRelease unlocked;
    worker.join();
  }
  if (interrupted) {
    if (after_interrupt) after_interrupt();
    throw ErrorAlreadySet{};
  }
  if (handover.failure) std::rethrow_exception(handover.failure);
}

}  // namespace vorrel::py
