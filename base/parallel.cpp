#include "base/parallel.h"

#include <sched.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <tbb/info.h>

namespace vorrel {
namespace {

// The cgroup v2 quota as a CPU count, or 0 when the group has no quota.
size_t cgroup_cpu_quota() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0.0;
  if (!(file >> quota >> period) || quota == "max" || period <= 0.0) return 0;
  double cpus = 0.0;
  try {
    cpus = std::stod(quota) / period;
  } catch (...) {
    return 0;  // an unreadable quota limits nothing
  }
  return cpus > 0.0 ? static_cast<size_t>(std::ceil(cpus)) : 0;
}

size_t affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<size_t>(tbb::info::default_concurrency());
  return static_cast<size_t>(CPU_COUNT(&set));
}

// A global_control cannot be changed, only replaced, and the pool obeys the
// smallest live one; so there is at most one, swapped under this lock.
std::mutex limit_mutex;
std::unique_ptr<tbb::global_control> limit_control;

}  // namespace

size_t available_cpus() {
  size_t cpus = affinity_cpus();
  if (size_t quota = cgroup_cpu_quota(); quota != 0 && quota < cpus) cpus = quota;
  return cpus < 1 ? 1 : cpus;
}

void set_thread_limit(size_t threads) {
  std::lock_guard<std::mutex> lock(limit_mutex);
  limit_control.reset();
  limit_control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                        threads < 1 ? 1 : threads);
}

size_t thread_limit() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

}  // namespace vorrel
