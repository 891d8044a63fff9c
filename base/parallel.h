#pragma once
// Data-parallel loops on the process-wide oneTBB pool. Every helper splits the
// index range with TBB's default partitioner; callers keep results independent
// of the split by writing disjoint outputs or combining order-independently, so
// results are identical for any number of worker threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <numeric>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

namespace vorrel {

// fn(i) for every i in [begin, end).
template <class Fn>
void parallel_for(size_t begin, size_t end, Fn&& fn) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(begin, end), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
  });
}

// fn(lo, hi) for sub-ranges that together cover [begin, end) exactly once; for
// loops that keep scratch memory per chunk.
template <class Fn>
void parallel_for_chunks(size_t begin, size_t end, Fn&& fn) {
  if (begin >= end) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(begin, end),
                    [&](const tbb::blocked_range<size_t>& r) { fn(r.begin(), r.end()); });
}

// out[i] = fn(i) for every slot of a preallocated output.
template <class T, class Fn>
void parallel_map(std::vector<T>& out, Fn&& fn) {
  T* data = out.data();
  parallel_for(0, out.size(), [&](size_t i) { data[i] = fn(i); });
}

// The results fn(0), …, fn(n − 1) in index order, whatever order they finish in.
template <class T, class Fn>
std::vector<T> parallel_collect(size_t n, Fn&& fn) {
  std::vector<T> results(n);
  parallel_for(0, n, [&](size_t i) { results[i] = fn(i); });
  return results;
}

// Sorts [first, last) by `less` in parallel. The result is one sequence for
// any thread count only when `less` is a strict total order on the values
// (equal keys are equal records): callers break every tie.
template <class It, class Less>
void parallel_sort(It first, It last, Less&& less) {
  tbb::parallel_sort(first, last, less);
}

// Runs the callables concurrently and returns when all have finished.
template <class... Fns>
void parallel_invoke(Fns&&... fns) {
  tbb::parallel_invoke(std::forward<Fns>(fns)...);
}

// Below this many elements a loop runs on the calling thread: the pool's
// start-up costs more than the work.
inline constexpr size_t kSerialCutoff = 2048;

// fn(i) for every i in [begin, end), on the calling thread when the range is
// shorter than kSerialCutoff.
template <class Fn>
void parallel_for_or_serial(size_t begin, size_t end, Fn&& fn) {
  if (end - begin < kSerialCutoff || begin >= end) {
    for (size_t i = begin; i < end; ++i) fn(i);
    return;
  }
  parallel_for(begin, end, fn);
}

// Exclusive prefix sum of counts in place; returns the total. Sequential: the
// callers' arrays are short (one entry per chunk or per row), and the sum's
// order must not depend on the thread count.
template <class T>
T exclusive_scan_in_place(std::vector<T>& counts) {
  T total{};
  for (T& c : counts) {
    const T here = c;
    c = total;
    total += here;
  }
  return total;
}

// Fixed blocks of `block` indices for loops whose per-block results are joined
// in block order (counts, partial sums): the blocks do not depend on the
// thread count, so neither does the joined result. fn(block_index, lo, hi).
template <class Fn>
void parallel_for_blocks(size_t count, size_t block, Fn&& fn) {
  const size_t blocks = (count + block - 1) / block;
  parallel_for(0, blocks, [&](size_t b) { fn(b, b * block, std::min(count, (b + 1) * block)); });
}

// Whether pred(i) holds for every i in [0, count); stops early where it can.
template <class Pred>
bool parallel_all_of(size_t count, Pred&& pred) {
  std::atomic<bool> all{true};
  parallel_for_chunks(0, count, [&](size_t lo, size_t hi) {
    if (!all.load(std::memory_order_relaxed)) return;
    for (size_t i = lo; i < hi; ++i) {
      if (!pred(i)) {
        all.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return all.load();
}

// Caps the pool at `threads` workers while the object lives (at least one).
class ThreadCap {
 public:
  explicit ThreadCap(size_t threads)
      : control_(tbb::global_control::max_allowed_parallelism, threads < 1 ? 1 : threads) {}

 private:
  tbb::global_control control_;
};

// CPUs this process may use: those of its affinity mask, lowered to the CPU
// quota of its cgroup (`cpu.max`, rounded up) when one is set; at least one.
size_t available_cpus();

// The process-wide cap on the pool, the one piece of global configuration:
// at most `threads` threads (at least one) run the parallel loops of every
// call started afterwards. Safe to call from any thread; a call running
// meanwhile may see the change between its loops, which changes only its
// speed, never its result.
void set_thread_limit(size_t threads);

// The cap set by set_thread_limit, or the pool's own size when none is set.
size_t thread_limit();

// Number of threads the pool may use for a parallel loop started now.
inline size_t worker_count() { return static_cast<size_t>(tbb::this_task_arena::max_concurrency()); }

}  // namespace vorrel
