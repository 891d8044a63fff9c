/*
 * Tests the memory helpers: the obtainable-memory estimate stays within physical RAM,
 * allocate_filled either fills the vector or refuses with a message naming what it wanted and how
 * many bytes, and the volume stages refuse oversized grids under a lowered address-space limit
 * before allocating.
 */
#include "base/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "volume/sdf.h"
#include "volume/voxelize.h"

namespace vorrel {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(ObtainableMemory, IsPositiveAndAtMostPhysicalMemory) {
  const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t obtainable = obtainable_memory_bytes();
  EXPECT_GT(obtainable, 0u);
  EXPECT_LE(obtainable, physical);
}

TEST(AllocateFilled, FillsOrRefusesWithWhatAndSize) {
  std::vector<uint32_t> small;
  EXPECT_FALSE(allocate_filled(small, 5, 7u, "five words"));
  EXPECT_EQ(small, std::vector<uint32_t>(5, 7u));

  std::vector<uint64_t> huge{1, 2, 3};
  const Status refused = allocate_filled(huge, uint64_t{1} << 60, uint64_t{0}, "the test's array");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ErrorKind::AllocationFailure);
  // 2^60 eight-byte words make 2^63 bytes, the 9223372036854775808 in the message; a refusal also
  // leaves the vector empty.
  EXPECT_EQ(refused->message.rfind("could not allocate the test's array (9223372036854775808 bytes); the process can "
                                   "obtain at most ", 0),
            0u);
  EXPECT_TRUE(huge.empty());

  std::vector<uint64_t> overflowing;
  // kMax words times 8 bytes overflows, and saturating_bytes clamps the product to kMax instead of
  // wrapping.
  ASSERT_TRUE(allocate_filled(overflowing, kMax, uint64_t{0}, "x"));
  EXPECT_EQ(saturating_bytes(kMax, 8), kMax);
}

// Limits the process's address space to what it uses now plus `headroom`
// bytes, for the lifetime of the guard.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(uint64_t headroom) {
    getrlimit(RLIMIT_AS, &saved_);
    uint64_t pages = 0;
    // The first field of statm is the total program size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limited = saved_;
    // Only the soft limit is lowered; the destructor restores the saved limits.
    limited.rlim_cur = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &limited);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

TEST(VolumeStages, RefuseGridsBeyondObtainableMemoryBeforeAllocating) {
  const std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Triangle> triangles{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  // 256 MiB of headroom is far below the roughly 1 GB either grid needs, so both stages must
  // refuse.
  const AddressSpaceLimit limit(uint64_t{256} << 20);
  Expected<DistanceField> field =
      build_distance_field(positions, triangles, {.voxel_res = 1000, .close = 1, .band = 2.0});
  ASSERT_FALSE(field.ok());
  EXPECT_EQ(field.error().kind, ErrorKind::AllocationFailure);
  // Resolution 1000 gives 1010 cells per axis here, and 1010³ cells at one byte each is 1030301000
  // bytes.
  EXPECT_EQ(field.error().message.rfind("could not allocate a distance field of 1010x1010x1010 cells at 1 byte per "
                                        "cell (1030301000 bytes)", 0),
            0u);

  Expected<VoxelGrid> grid = voxelize(positions, triangles, 1000);
  ASSERT_FALSE(grid.ok());
  EXPECT_EQ(grid.error().kind, ErrorKind::AllocationFailure);
  EXPECT_EQ(grid.error().message.rfind("could not allocate a voxel grid of 1004x1004x1004 cells at 2 bytes", 0), 0u);
}

}  // namespace
}  // namespace vorrel
