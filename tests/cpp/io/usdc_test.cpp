/*
 * Tests for reading and writing USD crate files. They check the stored coding of integer arrays
 * against a plain single-pass model built here (`sequential_int_coding`) for several thread
 * counts. They also check LZ4 chunk framing and codec errors, the bounds of the byte cursor, and
 * the tables the writer builds for a proxy mesh. The reader is run on files patched byte by byte,
 * on crates assembled by hand with `CrateWriter`, and on fixture files. Temporary files carry the
 * process id, and tests reuse a few file names one after another, so each read must follow its own
 * write.
 */
#include "io/usdc/usdc.h"

#include "base/parallel.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorrel::io {
namespace {

namespace fs = std::filesystem;
using namespace usdc;

// Prefixes the process id so separate test processes sharing one temp directory do not overwrite
// each other's files.
std::string temp_path(const std::string& name) {
  return (fs::path(::testing::TempDir()) / (std::to_string(::getpid()) + "_" + name)).string();
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is closed and flushed at the end of this statement, before any
// later read of the same path.
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns the error detail of a failed parse, or the text "read succeeded", so comparing against
// an expected error also fails when the read works. A failure of any kind other than UsdParse is
// flagged as well.
std::string read_failure(const std::string& path) {
  const auto mesh = read_usdc(path);
  if (mesh.ok()) return "read succeeded";
  EXPECT_EQ(mesh.error().kind, MeshIoErrorKind::UsdParse) << mesh.error().text();
  return mesh.error().detail;
}

MeshWithAttributes one_triangle() {
  MeshWithAttributes mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.indices = {{0, 1, 2}};
  return mesh;
}

// Builds triangles + 2 points and alternates the winding: even faces are (i, i+1, i+2), odd faces
// (i, i+2, i+1). A z of 1/3 is not exact in float, so round trips show the narrowing to float.
MeshWithAttributes strip(size_t triangles) {
  MeshWithAttributes mesh;
  for (size_t i = 0; i < triangles + 2; ++i) mesh.positions.push_back({0.1 * double(i), double(i % 2), 1.0 / 3.0});
  for (uint32_t i = 0; i < triangles; ++i) mesh.indices.push_back({i, i + 1 + i % 2, i + 2 - i % 2});
  return mesh;
}

// Values whose deltas take every payload width in an irregular order.
std::vector<int32_t> mixed_widths(size_t count) {
  // The output depends only on the fixed seed, so every run codes the same values.
  std::vector<int32_t> values;
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top two bits of the state pick the shift. An arithmetic shift by 28 leaves values in
    // [-8, 7], while a shift by 0 keeps the full int32 range, so deltas fall into the int8, int16
    // and int32 payload classes.
    const int shift = std::array{0, 8, 20, 28}[state >> 30];
    values.push_back(static_cast<int32_t>(state) >> shift);
  }
  return values;
}

// The stored integer coding as one plain pass over the values: the most
// frequent delta (ties to the smallest; a delta outside [-512, 511] only when
// strictly more frequent), codes and payloads value by value, one LZ4 block.
Bytes sequential_int_coding(std::span<const int32_t> values) {
  // Deltas are taken in uint32 against a previous value that starts at 0, so the first delta is
  // the first value and wrapping is defined. For example, INT32_MIN after INT32_MAX gives delta 1.
  std::vector<int32_t> deltas;
  uint32_t previous = 0;
  for (const int32_t v : values) {
    deltas.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) - previous));
    previous = static_cast<uint32_t>(v);
  }
  std::vector<int32_t> sorted = deltas;
  std::sort(sorted.begin(), sorted.end());
  std::pair<int32_t, uint64_t> near{0, 0}, far{0, 0};
  // Walks runs of equal deltas in ascending order. The strict `>` keeps the first, smallest delta
  // of each class among equal counts. With no values, both counts stay 0 and the common value is
  // 0.
  for (size_t i = 0; i < sorted.size();) {
    const int32_t d = sorted[i];
    const size_t end = std::upper_bound(sorted.begin() + i, sorted.end(), d) - sorted.begin();
    auto& best = d >= -512 && d < 512 ? near : far;
    if (end - i > best.second) best = {d, end - i};
    i = end;
  }
  // Across classes a far delta must be strictly more frequent. A tie goes to the near delta.
  const int32_t common = far.second > near.second ? far.first : near.first;

  // Four bytes hold the common value, then one 2-bit code per value, rounded up to whole bytes.
  // For example, 5 values take 2 code bytes.
  Bytes buffer(4 + (values.size() + 3) / 4, 0);
  std::memcpy(buffer.data(), &common, 4);
  Bytes payloads;
  for (size_t i = 0; i < deltas.size(); ++i) {
    const int32_t d = deltas[i];
    // Code 0 marks the common delta and has no payload, even when the delta would fit in int8.
    // Codes 1, 2 and 3 carry 1, 2 and 4 little-endian payload bytes.
    const uint8_t code = d == common ? 0 : d >= -128 && d <= 127 ? 1 : d >= -32768 && d <= 32767 ? 2 : 3;
    // Packs four codes per byte, starting from the low bits: value i sits at bits 2*(i%4).
    buffer[4 + i / 4] |= static_cast<uint8_t>(code << (2 * (i % 4)));
    const size_t width = std::array<size_t, 4>{0, 1, 2, 4}[code];
    for (size_t k = 0; k < width; ++k) payloads.push_back(static_cast<uint8_t>(static_cast<uint32_t>(d) >> (8 * k)));
  }
  buffer.insert(buffer.end(), payloads.begin(), payloads.end());

  std::vector<char> block(LZ4_compressBound(static_cast<int>(buffer.size())));
  const int size = LZ4_compress_default(reinterpret_cast<const char*>(buffer.data()), block.data(),
                                        static_cast<int>(buffer.size()), static_cast<int>(block.size()));
  Bytes stored;
  // The stored size counts the chunk-count byte that follows, plus the LZ4 block.
  append_le<uint64_t>(stored, uint64_t(size) + 1);
  stored.push_back(0);  // no chunk table: a single block
  stored.insert(stored.end(), block.begin(), block.begin() + size);
  return stored;
}

// The chunk-framed content of a stored integer coding.
Bytes encoded_buffer(std::span<const int32_t> values) {
  // Strips the 8-byte size prefix and decompresses the rest, leaving the common value, the codes
  // and the payloads. Output is capped at 1 MiB.
  Bytes stored;
  write_compressed_ints(values, stored);
  uint64_t size = 0;
  std::memcpy(&size, stored.data(), 8);
  EXPECT_EQ(stored.size(), 8 + size);
  return decompress_chunked(ByteView(stored).subspan(8), 1 << 20).value();
}

TEST(UsdcIntCoding, CountingValues) {
  std::vector<int32_t> values(100);
  for (int32_t i = 0; i < 100; ++i) values[i] = i;
  const Bytes buffer = encoded_buffer(values);
  // Values 0..99 give a first delta of 0 and 99 deltas of 1. The size is 4 common bytes, plus 25
  // code bytes for 100 values, plus one int8 payload for the single delta that is not common.
  ASSERT_EQ(buffer.size(), 4u + 25 + 1);
  int32_t common = 0;
  std::memcpy(&common, buffer.data(), 4);
  EXPECT_EQ(common, 1);
  EXPECT_EQ(buffer[4], 0x01);  // value 0: code 1; values 1-3: code 0
  for (size_t i = 5; i < 29; ++i) EXPECT_EQ(buffer[i], 0);
  EXPECT_EQ(buffer[29], 0);  // the int8 payload of the first delta
}

TEST(UsdcIntCoding, CommonValuePrefersSmallDeltas) {
  // Deltas 5, -305 and 100000 occur once each: -305 is the smallest in [-512, 511].
  const std::vector<int32_t> values = {5, -300, 99700};
  const Bytes buffer = encoded_buffer(values);
  int32_t common = 0;
  std::memcpy(&common, buffer.data(), 4);
  EXPECT_EQ(common, -305);
  // Delta 5 fits int8 (code 1), -305 is the common value (code 0), and 100000 needs int32 (code 3
  // at bits 4-5).
  EXPECT_EQ(buffer[4], 0x01 | (0x0 << 2) | (0x3 << 4));
  // One code byte, then one int8 payload for 5 and four bytes for 100000.
  ASSERT_EQ(buffer.size(), 4u + 1 + 1 + 4);
  EXPECT_EQ(int8_t(buffer[5]), 5);

  // A far delta wins only when strictly more frequent.
  const std::vector<int32_t> far = {1000, 2000, 3000, 3001};
  // The deltas are 1000, 1000, 1000 and 1. The far 1000 occurs three times against the near 1
  // once, so it wins.
  std::memcpy(&common, encoded_buffer(far).data(), 4);
  EXPECT_EQ(common, 1000);
}

TEST(UsdcIntCoding, CommonValueOfLongArrays) {
  // Long arrays count some far deltas in a table and the rest in a map; the
  // choice must not depend on which: 700 and 100000 tie, the smaller wins over
  // the less frequent near delta 5.
  const auto common_of = [](const std::vector<int32_t>& deltas) {
    std::vector<int32_t> values;
    uint32_t running = 0;
    // Turns the wanted deltas into values by a running sum, wrapping in uint32.
    for (const int32_t d : deltas) values.push_back(static_cast<int32_t>(running += static_cast<uint32_t>(d)));
    Bytes stored;
    write_compressed_ints(values, stored);
    int32_t common = 0;
    std::memcpy(&common, decompress_chunked(ByteView(stored).subspan(8), 1 << 22).value().data(), 4);
    return common;
  };
  std::vector<int32_t> deltas;
  // After trimming, 100000 and 700 occur 40000 times each and the near 5 occurs 39999 times. Both
  // far deltas beat 5, and the tie between them goes to the smaller, 700.
  for (int i = 0; i < 40000; ++i) deltas.insert(deltas.end(), {100000, 700, 5});
  deltas.resize(deltas.size() - 1);
  EXPECT_EQ(common_of(deltas), 700);
  // With two more, 100000 leads at 40002.
  for (int i = 0; i < 2; ++i) deltas.push_back(100000);
  EXPECT_EQ(common_of(deltas), 100000);
  // Three more 5s bring it to 40002. That equals the far count, and a far delta needs strictly
  // more, so 5 wins.
  for (int i = 0; i < 3; ++i) deltas.push_back(5);
  EXPECT_EQ(common_of(deltas), 5);
}

TEST(UsdcIntCoding, RoundTrips) {
  // Covers the empty array, a single value, the int8/int16 boundaries with wrapping extremes, a
  // constant run and mixed payload widths.
  const std::vector<std::vector<int32_t>> cases = {
      {},
      {7},
      {INT32_MIN, INT32_MAX, 0, -1, 127, -128, 128, 32767, -32768, 32768},
      std::vector<int32_t>(1000, 42),
      mixed_widths(1003),
  };
  for (const auto& values : cases) {
    Bytes stored;
    write_compressed_ints(values, stored);
    stored.push_back(0xAB);  // trailing bytes of the file stay unread
    ByteCursor cursor(stored);
    const auto decoded = read_compressed_ints(cursor, values.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), values);
    // The cursor stops right after the declared size, before the extra byte, so the reader
    // consumes exactly what the writer stored.
    EXPECT_EQ(cursor.position(), stored.size() - 1);
  }
}

// The coding counts and codes fixed blocks of values in parallel; its bytes
// are those of the plain pass for any thread count, also where the blocks
// disagree on the most frequent delta or a run of equal deltas crosses them.
TEST(UsdcIntCoding, MatchesSequentialCoding) {
  // Three stretches of 2^19 values. In each one, b (11 of every 21 deltas) outnumbers a. Locally
  // the winners are 3, -70000 and 100000, while over the whole array 100000 wins with 524288
  // occurrences.
  std::vector<int32_t> blocks_disagree;
  uint32_t running = 0;
  const auto add = [&](int32_t d) { blocks_disagree.push_back(static_cast<int32_t>(running += uint32_t(d))); };
  const std::array<std::array<int32_t, 2>, 3> pairs = {{{100000, 3}, {200000, -70000}, {200000, 100000}}};
  for (const auto& [a, b] : pairs) {
    for (int i = 0; i < (1 << 19); ++i) add(i % 21 < 10 ? a : b);
  }
  // The deltas are 9, then 2^20 - 1 zeros, then 1, so a single run of the common delta spans any
  // block boundary.
  std::vector<int32_t> long_run(1 << 20, 9);
  long_run.push_back(10);
  // Six corners per cell of a 701-wide grid, the same shape as a mesh index array.
  std::vector<int32_t> grid_corners;
  for (int32_t i = 0; i < 300; ++i) {
    for (int32_t j = 0; j < 700; ++j) {
      const int32_t a = i * 701 + j, b = a + 1, c = a + 701, d = c + 1;
      grid_corners.insert(grid_corners.end(), {a, c, b, b, c, d});
    }
  }
  const std::vector<std::vector<int32_t>> cases = {
      {}, {7}, {1, 2, 3, 4, 5}, mixed_widths(65537), mixed_widths(600001), blocks_disagree, long_run, grid_corners,
  };
  for (const std::vector<int32_t>& values : cases) {
    const Bytes expected = sequential_int_coding(values);
    for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}}) {
      const ThreadCap cap(threads);
      // The leading byte shows that the coding is appended to the buffer rather than replacing it.
      Bytes stored = {0xEE};
      write_compressed_ints(values, stored);
      EXPECT_EQ(stored, [&] { Bytes e = {0xEE}; e.insert(e.end(), expected.begin(), expected.end()); return e; }())
          << values.size() << " values, " << threads << " threads";
    }
  }
}

// Decoding in runs, as the reader does for large face arrays, gives the values
// of decoding all at once, for runs of whole groups and a last partial one,
// and for codings whose last groups take few or no payload bytes.
TEST(UsdcIntCoding, DecodesInRuns) {
  // Constant 3s give the delta 3 and then only zeros, so every later group is common-coded and has
  // no payload bytes.
  std::vector<int32_t> threes(1001, 3);
  std::vector<int32_t> wide_then_common = mixed_widths(40);
  // Pads with the last value, so the tail deltas are all 0 and the last groups carry no payloads.
  wide_then_common.resize(500, wide_then_common.back());
  for (const std::vector<int32_t>& values : {mixed_widths(1003), threes, wide_then_common}) {
    const Bytes coding = encoded_buffer(values);
    // Runs of 4 cover one code byte each, 12 covers three, and 3072 is larger than two of the
    // arrays. The last run is partial wherever the count is not a multiple.
    for (const size_t run : {4, 12, 3072}) {
      IntDecoder decoder(coding, values.size());
      std::vector<int32_t> decoded;
      while (decoder.remaining() > 0) {
        std::vector<int32_t> part(std::min<uint64_t>(run, decoder.remaining()));
        // `next` returns a falsy value on success and a truthy one when it refuses.
        ASSERT_FALSE(decoder.next(part));
        decoded.insert(decoded.end(), part.begin(), part.end());
      }
      EXPECT_EQ(decoded, values) << "run " << run;
    }
  }
  // Runs out of step with the groups, or past the end, are refused untouched.
  const Bytes coding = encoded_buffer(threes);
  IntDecoder decoder(coding, 10);
  std::vector<int32_t> part(11, -1);
  // Asks for 11 values when the decoder holds only 10.
  EXPECT_TRUE(decoder.next(part));
  // Six values from the start are accepted even though they end inside a group.
  ASSERT_FALSE(decoder.next(std::span(part).first(6)));
  // The four values left would start at value 6, inside a group, and are refused.
  EXPECT_TRUE(decoder.next(std::span(part).first(4)));
  // `part[6]` is written only by the refused 11-value run, so the unchanged -1 shows that refusal
  // wrote nothing.
  EXPECT_EQ(part[6], -1);
}

TEST(UsdcIntCoding, EmptyArrayStillStoresABlockThatIsNeverDecoded) {
  Bytes stored;
  write_compressed_ints({}, stored);
  // Even with no values, the 8-byte size is followed by a non-empty compressed block.
  EXPECT_GT(stored.size(), 8u);
  EXPECT_LT(stored.size(), 16u);
  // A garbage block of the declared size is skipped when no values are wanted.
  Bytes garbage = {5, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ByteCursor cursor(garbage);
  EXPECT_TRUE(read_compressed_ints(cursor, 0).ok());
  EXPECT_EQ(cursor.position(), garbage.size());
}

TEST(UsdcIntCoding, HostileBlocks) {
  const auto failure = [](const Bytes& file, uint64_t count) {
    ByteCursor cursor(file);
    const auto values = read_compressed_ints(cursor, count);
    return values.ok() ? std::string("ok") : values.error();
  };
  // The declared 100 is larger than the whole 10-byte file.
  Bytes longer_than_file = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(failure(longer_than_file, 1), "compressed blob size out of bounds");
  // The declared 9 fits within the file but runs past the 2 bytes that follow the size.
  Bytes past_end = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(failure(past_end, 1), "unexpected end of file");
  // Two bytes cannot hold the 8-byte size field.
  EXPECT_EQ(failure({1, 0}, 1), "unexpected end of file");

  // A valid block whose content is too short for the codes of 40 values.
  Bytes short_content;
  // Five bytes hold the common value and one code byte, which covers 4 values. Forty values would
  // need 10 code bytes.
  const Bytes block = compress_chunked(Bytes{0, 0, 0, 0, 0});
  // The size written is the whole framed block, including its chunk-count byte.
  append_le<uint64_t>(short_content, block.size());
  short_content.insert(short_content.end(), block.begin(), block.end());
  EXPECT_EQ(failure(short_content, 40), "compressed ints truncated");

  // Codes promise int32 payloads that are not there.
  Bytes missing_payload;
  // The code byte 0xFF gives four int32 codes, promising 16 payload bytes that are absent.
  const Bytes codes = compress_chunked(Bytes{0, 0, 0, 0, 0xFF});
  append_le<uint64_t>(missing_payload, codes.size());
  missing_payload.insert(missing_payload.end(), codes.begin(), codes.end());
  EXPECT_EQ(failure(missing_payload, 4), "int payload truncated");

  // A payload cut short after many whole groups.
  Bytes content = encoded_buffer(mixed_widths(1003));
  // Drops the last three payload bytes of an otherwise valid coding of 1003 values.
  content.resize(content.size() - 3);
  Bytes cut_payload;
  const Bytes cut_block = compress_chunked(content);
  append_le<uint64_t>(cut_payload, cut_block.size());
  cut_payload.insert(cut_payload.end(), cut_block.begin(), cut_block.end());
  EXPECT_EQ(failure(cut_payload, 1003), "int payload truncated");

  // The last whole groups, with fewer payload bytes left than a group can
  // take, are checked too: a common-value group, then one promising an int32
  // of which two bytes are there.
  Bytes short_tail;
  // 0x00 codes values 0-3 as common. 0xC0 codes values 4-6 as common and value 7 as int32, but
  // only two payload bytes follow.
  const Bytes tail_block = compress_chunked(Bytes{0, 0, 0, 0, 0x00, 0xC0, 1, 2});
  append_le<uint64_t>(short_tail, tail_block.size());
  short_tail.insert(short_tail.end(), tail_block.begin(), tail_block.end());
  EXPECT_EQ(failure(short_tail, 8), "int payload truncated");

  // A count far beyond what the block can hold is refused, not allocated.
  EXPECT_EQ(failure(short_content, 1600000000), "compressed ints truncated");
}

TEST(UsdcChunks, Framing) {
  Bytes content(5000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 % 13);
  const Bytes block = compress_chunked(content);
  // A leading 0 means no chunk table: the rest is one raw LZ4 block.
  ASSERT_EQ(block[0], 0);
  EXPECT_EQ(decompress_chunked(block, content.size()).value(), content);
  // A capacity below the 5000 decoded bytes makes the codec fail rather than write past the bound.
  EXPECT_EQ(decompress_chunked(block, 100).error().rfind("lz4: ", 0), 0u);  // output bounded
  EXPECT_TRUE(decompress_chunked({}, 10).value().empty());

  // Two chunks concatenate; a second chunk whose size points past the block fails.
  const ByteView lz4(block.data() + 1, block.size() - 1);
  // A chunk count of 2, then for each chunk a u32 size and its bytes.
  Bytes two = {2};
  for (int chunk = 0; chunk < 2; ++chunk) {
    append_le<uint32_t>(two, static_cast<uint32_t>(lz4.size()));
    two.insert(two.end(), lz4.begin(), lz4.end());
  }
  Bytes doubled = content;
  doubled.insert(doubled.end(), content.begin(), content.end());
  EXPECT_EQ(decompress_chunked(two, 2 * content.size()).value(), doubled);
  Bytes out_of_bounds = {2};
  append_le<uint32_t>(out_of_bounds, static_cast<uint32_t>(lz4.size()));
  out_of_bounds.insert(out_of_bounds.end(), lz4.begin(), lz4.end());
  // The second chunk claims 1000 bytes where only 10 remain.
  append_le<uint32_t>(out_of_bounds, 1000);
  out_of_bounds.insert(out_of_bounds.end(), 10, 0);
  EXPECT_EQ(decompress_chunked(out_of_bounds, 1 << 20).error(), "lz4 chunk out of bounds");
  // One chunk is declared, but only two bytes remain for its 4-byte size.
  EXPECT_EQ(decompress_chunked(Bytes{1, 0, 0}, 10).error(), "unexpected end of file");
  // Token 0xF0 asks for 15 + 1 = 16 literals, but only two bytes follow.
  EXPECT_EQ(decompress_chunked(Bytes{0, 0xF0, 1, 2}, 10).error().rfind("lz4: ", 0), 0u);
}

// Raw blocks (behind a chunk count of 0) that the codec must refuse with its
// own text, and well-formed blocks whose last match fills the output exactly.
TEST(UsdcChunks, CodecFailuresAreNamed) {
  struct Case {
    Bytes lz4;
    uint64_t capacity;
    std::string error;
  };
  // In each LZ4 token the high nibble is the literal count and the low nibble the match length
  // minus 4, and a 2-byte little-endian offset follows the literals. A nibble of 15 needs further
  // length bytes.
  const std::vector<Case> cases = {
      {{0x10}, 10, "lz4: literal is out of bounds of the input"},
      {{0xF0}, 10, "lz4: expected another byte, found none"},
      {{0x10, 'a', 0x01}, 10, "lz4: expected another byte, found none"},
      {{0x1F, 'a', 0x01, 0x00}, 30, "lz4: expected another byte, found none"},
      {{0x10, 'a', 0x01, 0x00}, 10, "lz4: expected another byte, found none"},  // ends after a match
      {{0x10, 'a', 0x00, 0x00, 0x00}, 10, "lz4: 0 is not a valid match offset"},
      {{0x00, 0x00, 0x00}, 0, "lz4: 0 is not a valid match offset"},  // no literals, no room
      {{0x10, 'a', 0x02, 0x00, 0x00}, 10, "lz4: the offset to copy is not contained in the decompressed buffer"},
      {{0x30, 'a', 'b', 'c'}, 2, "lz4: provided output is too small for the decompressed data, actual 2, expected 3"},
      {{0x10, 'a', 0x01, 0x00, 0x00}, 3,
       "lz4: provided output is too small for the decompressed data, actual 3, expected 5"},
  };
  for (const Case& c : cases) {
    Bytes block = {0};
    block.insert(block.end(), c.lz4.begin(), c.lz4.end());
    EXPECT_EQ(decompress_chunked(block, c.capacity).error(), c.error) << c.error;
  }
  // One literal 'a', then a match of 4 at offset 1 gives five 'a'. The trailing 0x00 token, with
  // no literals and no match, ends the block.
  EXPECT_EQ(decompress_chunked(Bytes{0, 0x10, 'a', 0x01, 0x00, 0x00}, 5).value(), Bytes(5, 'a'));
  // A low nibble of 2 makes the match 6 long, so 1 + 6 = 7 bytes fill the capacity exactly.
  EXPECT_EQ(decompress_chunked(Bytes{0, 0x12, 'a', 0x01, 0x00, 0x00}, 7).value(), Bytes(7, 'a'));
}

TEST(UsdcCursor, BoundedByFile) {
  const Bytes file(12, 1);
  ByteCursor cursor(file);
  EXPECT_EQ(cursor.read_u64().value(), 0x0101010101010101u);
  // Only 4 of the 12 bytes remain after the first read.
  EXPECT_EQ(cursor.read_u64().error(), "unexpected end of file");
  EXPECT_EQ(cursor.take(5).error(), "unexpected end of file");
  // The failed `take(5)` did not move the cursor, so the last 4 bytes are still there.
  EXPECT_EQ(cursor.take(4).value().size(), 4u);
  // A cursor starting beyond the file fails even for zero bytes.
  ByteCursor beyond(file, 1000);
  EXPECT_EQ(beyond.take(0).error(), "unexpected end of file");
  ByteCursor huge(file, 4);
  // A huge length must not wrap the bound check back into range.
  EXPECT_EQ(huge.take(UINT64_MAX).error(), "unexpected end of file");
}

// ---- Writer tables ----

ValueRep default_of(const CrateTables& t, size_t spec) {
  // Field sets are one flat list of field indices, each set ended by -1. A spec points at the
  // start of its set, and the scan stops at the set's terminator.
  for (size_t p = static_cast<size_t>(t.specs[spec].fieldset); t.fieldsets[p] != -1; ++p) {
    const CrateField& field = t.fields[static_cast<size_t>(t.fieldsets[p])];
    if (t.tokens[field.name] == "default") return field.rep;
  }
  ADD_FAILURE() << "no default in spec " << spec;
  return {};
}

TEST(UsdcWriter, OneTriangleTables) {
  const CrateWriter crate = build_proxy_crate(one_triangle());
  const CrateTables& t = crate.tables();
  EXPECT_EQ(t.tokens, (std::vector<std::string>{
                          ";-)", "", "Y", "upAxis", "metersPerUnit", "proxy", "primChildren", "defaultPrim", "none",
                          "specifier", "Mesh", "typeName", "extent", "faceVertexCounts", "faceVertexIndices", "points",
                          "purpose", "subdivisionScheme", "properties", "float3[]", "default", "int[]", "point3f[]",
                          "token", "variability"}));
  // Identical (name, value) fields are stored once, so 18 fields serve 8 specs.
  ASSERT_EQ(t.fields.size(), 18u);
  const std::vector<std::pair<std::string, uint64_t>> expected_fields = {
      {"upAxis", token_value(2).bits},
      {"metersPerUnit", 0x400900003F800000},
      {"primChildren", ValueRep::make(ValueType::TokenVector, 0, 88).bits},
      {"defaultPrim", token_value(5).bits},
      {"specifier", kSpecifierDef.bits},
      {"typeName", token_value(10).bits},
  };
  for (size_t i = 0; i < expected_fields.size(); ++i) {
    EXPECT_EQ(t.tokens[t.fields[i].name], expected_fields[i].first);
    EXPECT_EQ(t.fields[i].rep.bits, expected_fields[i].second) << i;
  }
  std::vector<std::string> names;
  for (const CrateField& field : t.fields) names.push_back(t.tokens[field.name]);
  EXPECT_EQ(names, (std::vector<std::string>{"upAxis", "metersPerUnit", "primChildren", "defaultPrim", "specifier",
                                             "typeName", "properties", "typeName", "default", "typeName", "default",
                                             "default", "typeName", "default", "typeName", "variability", "default",
                                             "default"}));
  EXPECT_EQ(t.fields[15].rep, kVariabilityUniform);
  EXPECT_EQ(t.fields[16].rep, token_value(5));  // purpose "proxy"
  EXPECT_EQ(t.fields[17].rep, token_value(8));  // subdivisionScheme "none"

  // The pseudo-root has fields 0-3 and the prim has fields 4-6. Attributes reuse shared fields:
  // field 9 (typeName int[]) serves both index arrays, and 14 and 15 (typeName token, uniform)
  // serve purpose and subdivisionScheme.
  EXPECT_EQ(t.fieldsets, (std::vector<int32_t>{0, 1, 2, 3, -1, 4, 5, 6, -1, 7, 8, -1, 9, 10, -1, 9, 11, -1, 12, 13,
                                               -1, 14, 15, 16, -1, 14, 15, 17, -1}));
  std::vector<int32_t> starts, types, spec_paths;
  for (const CrateSpec& spec : t.specs) {
    starts.push_back(spec.fieldset);
    types.push_back(static_cast<int32_t>(spec.type));
    spec_paths.push_back(spec.path);
  }
  // Each entry is the index into `fieldsets` where that spec's set begins.
  EXPECT_EQ(starts, (std::vector<int32_t>{0, 5, 9, 12, 15, 18, 21, 25}));
  // One pseudo-root, one prim, then six attribute specs, in path order.
  EXPECT_EQ(types, (std::vector<int32_t>{7, 6, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(spec_paths, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(t.path_indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Element 1 is the empty root name and 5 is "proxy". Negative entries are property names given
  // as negated token indices, 12 through 17.
  EXPECT_EQ(t.element_tokens, (std::vector<int32_t>{1, 5, -12, -13, -14, -15, -16, -17}));
  // As the writer uses them, -1 marks an entry whose children follow with no later sibling, 0
  // marks a property followed by a sibling, and -2 marks the last entry.
  EXPECT_EQ(t.jumps, (std::vector<int32_t>{-1, -1, 0, 0, 0, 0, 0, -2}));

  // primChildren's token vector opens the data: count 1, token 5.
  ASSERT_GE(t.data.size(), 12u);
  // A u64 count of 1, then the u32 token index 5.
  EXPECT_EQ(Bytes(t.data.begin(), t.data.begin() + 12), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(UsdcWriter, AttributeTokensAndOrder) {
  MeshWithAttributes mesh = one_triangle();
  mesh.normals = std::vector<Vec3>(3, Vec3{0, 0, 1});
  mesh.uvs = std::vector<Uv>(3, Uv{0.5f, 0.25f});
  const CrateWriter crate = build_proxy_crate(mesh);
  const CrateTables& t = crate.tables();
  // Attribute names follow token 12 in alphabetical order, then the type and metadata tokens in
  // order of first use.
  const std::vector<std::string> tail(t.tokens.begin() + 12, t.tokens.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"extent", "faceVertexCounts", "faceVertexIndices", "normals", "points",
                                            "primvars:st", "purpose", "subdivisionScheme", "properties", "float3[]",
                                            "default", "int[]", "normal3f[]", "faceVarying", "interpolation",
                                            "point3f[]", "texCoord2f[]", "token", "variability"}));
  // Root, prim and eight attributes, now that normals and primvars:st are added.
  EXPECT_EQ(t.specs.size(), 10u);
  // Spec 7 is primvars:st, after root, prim, extent, counts, indices, normals and points.
  EXPECT_EQ(default_of(t, 7).type(), static_cast<uint8_t>(ValueType::Float2));  // primvars:st
}

TEST(UsdcWriter, IndexArraysSwitchToIntegerCodingAtSixteen) {
  // Five triangles store 15 indices raw, while six store 18 indices coded. The face counts, 5 or 6
  // values, stay raw in both cases.
  for (const size_t triangles : {5, 6}) {
    const CrateWriter crate = build_proxy_crate(strip(triangles));
    const CrateTables& t = crate.tables();
    const ValueRep counts = default_of(t, 3), indices = default_of(t, 4);
    EXPECT_TRUE(counts.is_array() && counts.has_type(ValueType::Int));
    EXPECT_FALSE(counts.is_compressed());
    EXPECT_EQ(indices.is_compressed(), triangles == 6);
    // Raw arrays are the count followed by the int32 values.
    const size_t at = counts.payload() - kHeaderSize;
    uint64_t count = 0;
    std::memcpy(&count, t.data.data() + at, 8);
    EXPECT_EQ(count, triangles);
    // The index array starts right after the counts: an 8-byte count plus 4 bytes per face.
    EXPECT_EQ(indices.payload(), counts.payload() + 8 + 4 * triangles);
  }
}

TEST(UsdcWriter, EmptyMesh) {
  const CrateWriter crate = build_proxy_crate(MeshWithAttributes{});
  const CrateTables& t = crate.tables();
  const ValueRep extent = default_of(t, 2);
  Bytes expected_extent;
  append_le<uint64_t>(expected_extent, 2);
  // An empty mesh stores an extent of two float3 values, 2 * 3 * 4 = 24 zero bytes.
  expected_extent.resize(8 + 24, 0);
  const size_t at = extent.payload() - kHeaderSize;
  EXPECT_EQ(Bytes(t.data.begin() + at, t.data.begin() + at + 32), expected_extent);
  for (const size_t spec : {3, 4, 5}) {  // counts, indices, points: zero-length arrays
    // Starting at 1 makes a read of 0 meaningful.
    uint64_t count = 1;
    std::memcpy(&count, t.data.data() + default_of(t, spec).payload() - kHeaderSize, 8);
    EXPECT_EQ(count, 0u);
  }
  const std::string path = temp_path("empty.usdc");
  // `write_usdc` returns a falsy value on success.
  ASSERT_FALSE(write_usdc(path, MeshWithAttributes{}));
  const auto back = read_usdc(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_TRUE(back->positions.empty() && back->indices.empty());
}

TEST(UsdcWriter, RoundTripThroughReader) {
  // 1 and 5 triangles keep raw index arrays, 6 codes the indices, and 2000 codes the face counts
  // too.
  for (const size_t triangles : {1, 5, 6, 2000}) {
    MeshWithAttributes mesh = strip(triangles);
    // The normals are face-varying, one per corner, yet the reader returns neither normals nor
    // uvs.
    mesh.normals = std::vector<Vec3>(3 * triangles, Vec3{0, 1, 0});
    const std::string path = temp_path("roundtrip.usdc");
    ASSERT_FALSE(write_usdc(path, mesh));
    const Bytes file = read_bytes(path);
    // The magic "PXR-USDC" is followed by version bytes 0, 8, 0, the bytes whose major and minor
    // values the reader checks.
    ASSERT_EQ(std::string(file.begin(), file.begin() + 11), std::string("PXR-USDC\0\x08\0", 11));
    const auto back = read_usdc(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->indices, mesh.indices);
    ASSERT_EQ(back->positions.size(), mesh.positions.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        // Positions are stored as float, so the round trip only keeps float precision.
        EXPECT_EQ(back->positions[i][axis], static_cast<double>(static_cast<float>(mesh.positions[i][axis])));
      }
    }
    EXPECT_FALSE(back->normals || back->uvs);
  }
}

// Whole files are the same for any thread count, and their face arrays hold
// the plain pass's coding; the grid is large enough for every parallel path.
TEST(UsdcWriter, FilesHoldTheSequentialCoding) {
  // 401 x 401 points and two triangles per cell give 320000 triangles.
  MeshWithAttributes grid;
  constexpr uint32_t n = 400;
  for (uint32_t i = 0; i <= n; ++i) {
    for (uint32_t j = 0; j <= n; ++j) grid.positions.push_back({0.01 * i, 0.01 * j, 0.001 * ((i * j) % 7)});
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
      grid.indices.push_back({a, c, b});
      grid.indices.push_back({b, c, d});
    }
  }
  grid.uvs = std::vector<Uv>(grid.positions.size(), Uv{0.25f, 0.5f});
  MeshWithAttributes with_normals = strip(3000);
  // One normal per corner of the 3000 faces.
  with_normals.normals = std::vector<Vec3>(9000, Vec3{0, 0, 1});
  const std::string path = temp_path("threads.usdc");
  for (const MeshWithAttributes& mesh : {one_triangle(), strip(20), with_normals, grid}) {
    Bytes one_thread;
    {
      // The cap holds only inside this scope. The second write runs with the default thread count.
      const ThreadCap cap(1);
      ASSERT_FALSE(write_usdc(path, mesh));
      one_thread = read_bytes(path);
    }
    ASSERT_FALSE(write_usdc(path, mesh));
    EXPECT_EQ(read_bytes(path), one_thread) << mesh.indices.size() << " triangles";

    // The triangle indices are viewed as the flat int32 corner list that the writer codes.
    const std::span<const int32_t> corners(reinterpret_cast<const int32_t*>(mesh.indices.data()),
                                           3 * mesh.indices.size());
    const std::vector<int32_t> counts(mesh.indices.size(), 3);
    for (const std::span<const int32_t> values : {corners, std::span<const int32_t>(counts)}) {
      if (values.size() < 16) continue;  // stored plainly
      Bytes stored;
      // In the file, a coded array is its u64 element count followed by the stored coding, so that
      // whole byte run is searched for.
      append_le<uint64_t>(stored, values.size());
      const Bytes coding = sequential_int_coding(values);
      stored.insert(stored.end(), coding.begin(), coding.end());
      EXPECT_NE(std::search(one_thread.begin(), one_thread.end(), stored.begin(), stored.end()), one_thread.end())
          << values.size() << " values";
    }
  }
}

// ---- Reader on patched and hand-built files ----

// The table of contents of a file written by write_usdc.
struct Toc {
  // Byte offset of the table of contents: a u64 section count, then 32-byte entries that begin
  // with a NUL-terminated name.
  uint64_t offset;
  size_t entry(const Bytes& file, const char* name) const {
    // Files from `write_usdc` have six sections, so only six entries are scanned.
    for (size_t i = 0; i < 6; ++i) {
      if (std::strcmp(reinterpret_cast<const char*>(file.data() + offset + 8 + 32 * i), name) == 0) {
        return offset + 8 + 32 * i;
      }
    }
    ADD_FAILURE() << name;
    return 0;
  }
};

Toc toc_of(const Bytes& file) {
  uint64_t offset = 0;
  // The table-of-contents offset is the u64 at bytes 16-23 of the header.
  std::memcpy(&offset, file.data() + 16, 8);
  return {offset};
}

TEST(UsdcReader, HeaderAndTableOfContents) {
  const std::string path = temp_path("patched.usdc");
  ASSERT_FALSE(write_usdc(path, one_triangle()));
  const Bytes good = read_bytes(path);
  const Toc toc = toc_of(good);
  const auto patched = [&](auto&& edit) {
    Bytes file = good;
    edit(file);
    write_bytes(path, file);
    return read_failure(path);
  };
  // Byte 9 is the minor version and byte 8 the major.
  EXPECT_EQ(patched([](Bytes& f) { f[9] = 3; }), "crate file version 0.3 unsupported (need 0.4.0+)");
  EXPECT_EQ(patched([](Bytes& f) { f[8] = 1, f[9] = 0; }), "crate file version 1.0 unsupported (need 0.4.0+)");
  EXPECT_EQ(patched([](Bytes& f) { f[0] = 'X'; }), "not a USD crate file");
  // 87 bytes is shorter than the 88-byte header.
  EXPECT_EQ(patched([](Bytes& f) { f.resize(87); }), "not a USD crate file");
  // 65 sections is refused outright as implausible.
  EXPECT_EQ(patched([&](Bytes& f) { f[toc.offset] = 65; }), "implausible section count");
  // A count of 7 reads one entry past the six that are present.
  EXPECT_EQ(patched([&](Bytes& f) { f[toc.offset] = 7; }), "unexpected end of file");
  EXPECT_EQ(patched([](Bytes& f) { std::memset(f.data() + 16, 0xFF, 8); }), "unexpected end of file");
  // Setting the top byte of the entry's u64 at offset 24 makes the section reach far past the
  // file.
  EXPECT_EQ(patched([&](Bytes& f) { f[toc.entry(f, "SPECS") + 24 + 7] = 0x80; }), "section SPECS out of bounds");
  // Sections are read in a fixed order: TOKENS and FIELDS succeed first.
  EXPECT_EQ(patched([&](Bytes& f) { f[toc.entry(f, "FIELDSETS")] = 'X'; }), "missing FIELDSETS section");
  // PATHS is also renamed, but FIELDSETS is read before it and is reported.
  EXPECT_EQ(patched([&](Bytes& f) {
              f[toc.entry(f, "PATHS")] = 'X';
              f[toc.entry(f, "FIELDSETS")] = 'X';
            }),
            "missing FIELDSETS section");
  EXPECT_EQ(patched([&](Bytes& f) { f[toc.entry(f, "TOKENS")] = 'X'; }), "missing TOKENS section");
  // A later entry with the same name replaces an earlier one.
  EXPECT_EQ(patched([&](Bytes& f) { std::memcpy(f.data() + toc.entry(f, "STRINGS"), "SPECS\0\0", 8); }),
            "read succeeded");
  // Renaming the only SPECS entry leaves no SPECS at all.
  EXPECT_EQ(patched([&](Bytes& f) { std::memcpy(f.data() + toc.entry(f, "SPECS"), "STRINGS", 8); }),
            "missing SPECS section");
}

// A crate built by hand: prims with optional mesh arrays, path indices chosen
// by the test, specs in the given order.
struct TestPrim {
  // Index of the prim's path entry. Each prim's attributes take the indices 1000 + 10 * path_index
  // + a.
  int32_t path_index;
  std::string type_name = "Mesh";
  std::vector<float> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<int32_t> counts = {3};
  std::vector<int32_t> indices = {0, 1, 2};
  std::optional<std::string> orientation;
  // Sets the compressed flag on a points array that was written raw.
  bool compressed_points = false;
};

std::string write_test_crate(const std::string& name, const std::vector<TestPrim>& prims) {
  CrateWriter crate;
  // Token 0 and the empty root name come first, as in the writer's own crates.
  crate.intern_token(";-)");
  crate.add_path(0, static_cast<int32_t>(crate.intern_token("")), -1);
  // The pseudo-root has an empty field set.
  crate.add_spec(0, crate.intern_fieldset({}), SpecType::PseudoRoot);
  for (size_t p = 0; p < prims.size(); ++p) {
    const TestPrim& prim = prims[p];
    ValueRep points = crate.write_float_tuples(ValueType::Float3, prim.points);
    if (prim.compressed_points) points.bits |= ValueRep::kCompressed;
    std::vector<std::pair<std::string, ValueRep>> attributes = {
        {"points", points},
        {"faceVertexCounts", crate.write_int_array(prim.counts)},
        {"faceVertexIndices", crate.write_int_array(prim.indices)},
    };
    if (prim.orientation) attributes.push_back({"orientation", token_value(crate.intern_token(*prim.orientation))});
    const bool last_prim = p + 1 == prims.size();
    const int32_t prim_name = static_cast<int32_t>(crate.intern_token("prim" + std::to_string(p)));
    // The last prim gets -1, since its attributes follow and no sibling comes after. Other prims
    // jump past their own attribute entries to the next prim.
    crate.add_path(prim.path_index, prim_name, last_prim ? -1 : static_cast<int32_t>(attributes.size() + 1));
    const int32_t prim_fieldset = crate.intern_fieldset(
        {int32_t(crate.intern_field("specifier", kSpecifierDef)),
         int32_t(crate.intern_field("typeName", token_value(crate.intern_token(prim.type_name))))});
    crate.add_spec(prim.path_index, prim_fieldset, SpecType::Prim);
    for (size_t a = 0; a < attributes.size(); ++a) {
      const int32_t path = 1000 + 10 * prim.path_index + static_cast<int32_t>(a);
      // Negated token indices mark properties. Each attribute except the last gets 0, and the last
      // gets -2.
      crate.add_path(path, -static_cast<int32_t>(crate.intern_token(attributes[a].first)),
                     a + 1 == attributes.size() ? -2 : 0);
      crate.add_spec(path, crate.intern_fieldset({int32_t(crate.intern_field("default", attributes[a].second))}),
                     SpecType::Attribute);
    }
  }
  const std::string path = temp_path(name);
  EXPECT_FALSE(save_crate(path, crate.tables()));
  return path;
}

TEST(UsdcReader, HandBuiltPrims) {
  // A single Mesh prim at path index 1 with the default triangle.
  auto mesh = read_usdc(write_test_crate("plain.usdc", {{1}}));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  EXPECT_EQ(mesh->indices, (std::vector<Triangle>{{0, 1, 2}}));

  TestPrim left{1};
  left.orientation = "leftHanded";
  mesh = read_usdc(write_test_crate("left.usdc", {left}));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  // leftHanded swaps the second and third corner of each face.
  EXPECT_EQ(mesh->indices, (std::vector<Triangle>{{0, 2, 1}}));
  left.orientation = "rightHanded";
  EXPECT_EQ(read_usdc(write_test_crate("right.usdc", {left}))->indices, (std::vector<Triangle>{{0, 1, 2}}));

  // The Mesh prim with the lower path index wins, whatever the order of the SPECS table.
  TestPrim high{5}, low{2};
  // The low prim has four points and its own face, so the winner is easy to tell.
  low.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  low.indices = {1, 3, 2};
  mesh = read_usdc(write_test_crate("two.usdc", {high, low}));
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  EXPECT_EQ(mesh->positions.size(), 4u);
  EXPECT_EQ(mesh->indices, (std::vector<Triangle>{{1, 3, 2}}));
  // A lower-numbered prim of another type is not a mesh.
  TestPrim xform{1};
  xform.type_name = "Xform";
  xform.indices = {5, 5, 5};
  EXPECT_EQ(read_usdc(write_test_crate("xform_first.usdc", {xform, high}))->indices,
            (std::vector<Triangle>{{0, 1, 2}}));
}

// A strip of triangles over faces + 2 points. Six faces give enough indices
// for the integer coding; sixteen or more code the face counts too.
TestPrim coded_strip(int32_t faces = 6) {
  // Indices are i, i+1, i+2 per face, so 6 faces give 18 indices, enough for the integer coding.
  // The counts are coded only from 16 faces on.
  TestPrim prim{1};
  prim.points.clear();
  for (int32_t i = 0; i < faces + 2; ++i) prim.points.insert(prim.points.end(), {float(i), float(i % 2), 0});
  prim.counts.assign(faces, 3);
  prim.indices.clear();
  for (int32_t i = 0; i < faces; ++i) prim.indices.insert(prim.indices.end(), {i, i + 1, i + 2});
  return prim;
}

TEST(UsdcReader, CodedFaceArrays) {
  // 6 faces code only the indices, while 20 and 3000 code both arrays.
  for (const int32_t faces : {6, 20, 3000}) {
    SCOPED_TRACE(faces);
    std::vector<Triangle> strip;
    for (uint32_t i = 0; i < uint32_t(faces); ++i) strip.push_back({i, i + 1, i + 2});
    TestPrim prim = coded_strip(faces);
    EXPECT_EQ(read_usdc(write_test_crate("coded.usdc", {prim}))->indices, strip);

    prim.orientation = "leftHanded";
    std::vector<Triangle> flipped = strip;
    for (Triangle& t : flipped) std::swap(t[1], t[2]);
    EXPECT_EQ(read_usdc(write_test_crate("coded_left.usdc", {prim}))->indices, flipped);

    prim = coded_strip(faces);
    // A 19th index beyond the 6 faces of 3 corners is ignored.
    prim.indices.push_back(7);  // left over after the last face
    EXPECT_EQ(read_usdc(write_test_crate("coded_leftover.usdc", {prim}))->indices, strip);

    // Faults anywhere in the arrays, also after many good faces, are named.
    for (const size_t at : {size_t{4}, 3 * size_t(faces) - 1}) {
      prim = coded_strip(faces);
      // Negative indices get their own message, distinct from the too-large case below.
      prim.indices[at] = -1;
      EXPECT_EQ(read_failure(write_test_crate("coded_negative.usdc", {prim})), "vertex index out of range");
      prim.indices[at] = faces + 2;
      EXPECT_EQ(read_failure(write_test_crate("coded_range.usdc", {prim})), "faceVertexIndices out of range");
      prim = coded_strip(faces);
      // Sets the count of the face holding corner `at` to 2.
      prim.counts[at / 3] = 2;
      EXPECT_EQ(read_failure(write_test_crate("coded_counts.usdc", {prim})), "bad faceVertexCounts entry");
    }
  }

  TestPrim prim = coded_strip();
  // The 18 corners are 0,1,2,1 | 2,3,2,3 | 4,3,4,5 | 4,5,6 | 5,6,7. Each quad fans from its first
  // corner: (0,1,2,1) gives (0,1,2) and (0,2,1). Degenerate triangles are kept.
  prim.counts = {4, 4, 4, 3, 3};
  EXPECT_EQ(read_usdc(write_test_crate("coded_quads.usdc", {prim}))->indices,
            (std::vector<Triangle>{{0, 1, 2}, {0, 2, 1}, {2, 3, 2}, {2, 2, 3}, {4, 3, 4}, {4, 4, 5},
                                   {4, 5, 6}, {5, 6, 7}}));
}

TEST(UsdcReader, HandBuiltFailures) {
  TestPrim compressed{1};
  compressed.compressed_points = true;
  EXPECT_EQ(read_failure(write_test_crate("compressed.usdc", {compressed})), "compressed vec arrays not supported");

  TestPrim out_of_range{1};
  // Index 3 is past the three points.
  out_of_range.indices = {0, 1, 3};
  EXPECT_EQ(read_failure(write_test_crate("range.usdc", {out_of_range})), "faceVertexIndices out of range");

  TestPrim bad_counts{1};
  // The counts are 3 and 2, and a face of 2 corners is refused.
  bad_counts.counts = {3, 2};
  EXPECT_EQ(read_failure(write_test_crate("counts.usdc", {bad_counts})), "bad faceVertexCounts entry");

  TestPrim xform{1};
  xform.type_name = "Xform";
  EXPECT_EQ(read_failure(write_test_crate("nomesh.usdc", {xform})), "no Mesh prim found");
}

TEST(UsdcReader, MalformedPathTrees) {
  struct Case {
    std::vector<int32_t> elements, jumps;
    std::string text;
  };
  // Token 1 is the empty name and token 2 is "x". Only path entries are written, with no specs.
  const std::vector<Case> cases = {
      {{1, 1}, {-1, 0}, "malformed path tree"},        // the walk runs off the end
      {{1, 1}, {-1, 5}, "malformed path tree"},        // a sibling past the end
      {{1, 1, 1}, {1, 1, -2}, "malformed path tree"},  // a sibling jump that revisits entries
      {{1, 99}, {-1, -2}, "path entry out of range"},
      {{1, -2}, {-1, -2}, "no Mesh prim found"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CrateWriter crate;
    // Token 0 and the empty root name come first, as in the writer's own crates.
    crate.intern_token(";-)");
    crate.intern_token("");
    crate.intern_token("x");
    for (size_t e = 0; e < cases[i].elements.size(); ++e) {
      crate.add_path(static_cast<int32_t>(e), cases[i].elements[e], cases[i].jumps[e]);
    }
    const std::string path = temp_path("paths" + std::to_string(i) + ".usdc");
    ASSERT_FALSE(save_crate(path, crate.tables()));
    EXPECT_EQ(read_failure(path), cases[i].text) << i;
  }
}

TEST(UsdcReader, FilesWrittenByPxr) {
  // Fixture files from the source tree that are expected to be present.
  const fs::path dir = fs::path(VORREL_SOURCE_DIR) / "tests" / "data" / "usd";
  struct Fixture {
    const char* name;
    size_t points;
    std::vector<Triangle> triangles;
  };
  std::vector<Triangle> strip_triangles;
  for (uint32_t i = 0; i < 8; ++i) {
    // The same alternating winding as `strip()`, over 10 points.
    strip_triangles.push_back(i % 2 == 0 ? Triangle{i, i + 1, i + 2} : Triangle{i, i + 2, i + 1});
  }
  const std::vector<Fixture> fixtures = {
      {"quads_and_triangle.usdc", 7, {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {3, 4, 6}}},
      {"left_handed.usdc", 3, {{0, 2, 1}}},
      {"strip.usdc", 10, strip_triangles},
  };
  for (const Fixture& fixture : fixtures) {
    const auto mesh = read_usdc((dir / fixture.name).string());
    ASSERT_TRUE(mesh.ok()) << fixture.name << ": " << mesh.error().text();
    EXPECT_EQ(mesh->positions.size(), fixture.points) << fixture.name;
    EXPECT_EQ(mesh->indices, fixture.triangles) << fixture.name;
  }
}

TEST(UsdcReader, SharedSamples) {
  // Samples from a sibling directory. A missing one skips the whole test at that point.
  const fs::path dir = fs::path(VORREL_SOURCE_DIR).parent_path() / "shared" / "data" / "usd";
  struct Sample {
    const char* name;
    size_t points, triangles;
    Triangle first;
  };
  // The rook is left-handed, so its first face (12, 8574, 2862) turns over.
  const Sample samples[] = {{"Rook_geom.usd", 15270, 30528, {12, 2862, 8574}},
                            {"SoC-ElephantWithMonochord.usdc", 1312, 2064, {1, 0, 2}}};
  for (const Sample& sample : samples) {
    const fs::path path = dir / sample.name;
    if (!fs::exists(path)) GTEST_SKIP() << path << " absent";
    const auto mesh = read_usdc(path.string());
    ASSERT_TRUE(mesh.ok()) << mesh.error().text();
    EXPECT_EQ(mesh->positions.size(), sample.points) << sample.name;
    EXPECT_EQ(mesh->indices.size(), sample.triangles) << sample.name;
    EXPECT_EQ(mesh->indices[0], sample.first) << sample.name;
  }
}

// Inputs the fuzzer found, with the outcome each must keep.
TEST(UsdcReader, FuzzFindings) {
  const fs::path dir = fs::path(VORREL_SOURCE_DIR) / "tests" / "data" / "usd" / "fuzz";
  // Its faceVertexCounts is an empty raw int array: nothing to copy, no triangles.
  const auto mesh = read_usdc((dir / "empty_raw_int_array.usdc").string());
  ASSERT_TRUE(mesh.ok()) << mesh.error().text();
  EXPECT_EQ(mesh->positions.size(), 3u);
  EXPECT_TRUE(mesh->indices.empty());
  // An empty token text whose block starts without literals: nothing may be
  // copied into the empty output before the bad match is named.
  EXPECT_EQ(read_failure((dir / "tokens_without_text.usdc").string()), "lz4: 0 is not a valid match offset");
}

TEST(UsdcReader, MissingFileIsIo) {
  // A file that does not exist reports an Io error rather than a parse error.
  const auto mesh = read_usdc(temp_path("absent.usdc"));
  ASSERT_FALSE(mesh.ok());
  EXPECT_EQ(mesh.error().kind, MeshIoErrorKind::Io);
}

}  // namespace
}  // namespace vorrel::io
