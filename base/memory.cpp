/*
 * Estimates how many more bytes the process can obtain: the least of physical memory, the cgroup
 * memory limits, and the address-space and data rlimits less current usage. Every call re-reads
 * the /proc and /sys files. A missing, unreadable or unparsable source counts as unlimited, so it
 * never lowers the minimum. check_obtainable compares a request with that figure and builds an
 * allocation-failure error that also states the obtainable amount.
 */
#include "base/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace vorrel {
namespace {

// Means no limit, so std::min over all sources ignores that source.
constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

uint64_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  // A failed sysconf falls back to 4096-byte pages.
  return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  // The multiplication saturates instead of wrapping; an unknown page count counts as unlimited.
  return pages > 0 ? saturating_bytes(static_cast<uint64_t>(pages), page_size()) : kUnlimited;
}

// The first line of a file as a byte count; "max", unreadable or unparsable
// text counts as no limit.
uint64_t limit_in_file(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!std::getline(file, text)) return kUnlimited;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a leading decimal number that fits counts; "max", an empty line or an overflowing value
  // yields kUnlimited.
  return error == std::errc{} && end != text.data() ? value : kUnlimited;
}

// Lines of /proc/self/cgroup are "id:controllers:path"; v2 has "0::path".
uint64_t cgroup_limit() {
  std::ifstream file("/proc/self/cgroup");
  uint64_t limit = kUnlimited;
  std::string line;
  while (std::getline(file, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    // Lines without two colons are skipped.
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // An empty controller field marks the v2 unified hierarchy.
    if (controllers.empty()) {
      // A group is bounded by every ancestor's limit too.
      for (;;) {
        limit = std::min(limit, limit_in_file("/sys/fs/cgroup" + path + "/memory.max"));
        if (path.empty() || path == "/") break;
        // Strips the last component: "/a/b" becomes "/a", then "", whose root memory.max is read
        // before the loop stops.
        path.resize(path.rfind('/'));
      }
    } else if (controllers.find("memory") != std::string::npos) {
      // In the v1 branch only the group's own file is read, not its ancestors'.
      limit = std::min(limit, limit_in_file("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
    }
  }
  return limit;
}

// Total and data pages in use, from /proc/self/statm (size resident shared text lib data dt).
struct UsedMemory {
  uint64_t address_space = 0, data = 0;
};
UsedMemory used_memory() {
  std::ifstream file("/proc/self/statm");
  uint64_t fields[6] = {};
  // Fields stay zero when the file cannot be read, so usage then counts as nothing.
  for (uint64_t& field : fields) file >> field;
  // Index 0 is the total size and index 5 the data field, both in pages and converted to bytes.
  return {saturating_bytes(fields[0], page_size()), saturating_bytes(fields[5], page_size())};
}

uint64_t remaining_under(int resource, uint64_t used) {
  rlimit limit{};
  // A failed query or an infinite limit leaves this resource unconstrained.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  // Usage at or above the cap gives zero, not a wrapped difference.
  return cap > used ? cap - used : 0;
}

}  // namespace

uint64_t saturating_bytes(uint64_t count, uint64_t size) {
  uint64_t bytes = 0;
  // For example, 2^40 pages of 2^30 bytes overflow and give kUnlimited instead of a small wrapped
  // product.
  return __builtin_mul_overflow(count, size, &bytes) ? kUnlimited : bytes;
}

uint64_t obtainable_memory_bytes() {
  const UsedMemory used = used_memory();
  return std::min({physical_memory(), cgroup_limit(), remaining_under(RLIMIT_AS, used.address_space),
                   remaining_under(RLIMIT_DATA, used.data)});
}

InternalError allocation_failure(std::string_view what, uint64_t bytes) {
  return {fmt::format("could not allocate {} ({} bytes)", what, bytes), ErrorKind::AllocationFailure};
}

Status check_obtainable(std::string_view what, uint64_t bytes) {
  const uint64_t obtainable = obtainable_memory_bytes();
  if (bytes <= obtainable) return std::nullopt;
  InternalError error = allocation_failure(what, bytes);
  // Appends the limit, so the message shows how far the request exceeds it.
  error.message += fmt::format("; the process can obtain at most {} bytes", obtainable);
  return error;
}

}  // namespace vorrel
