/*
 * Covers how base64 data: URIs in glTF JSON are handled. decode_strict_base64 accepts only padded
 * text in the standard alphabet. extract_embedded_buffers decodes buffer URIs, replaces each with
 * a NUL-led name numbered in order, and leaves everything else unchanged. embedded_buffer_number
 * maps a path ending in such a name back to its number. The last case runs read_gltf to show that
 * embedded and external buffers load the same data.
 */
#include "io/embedded_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "io/gltf_io.h"
#include "tests/cpp/support/test_files.h"

namespace vorrel::io {
namespace {

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EmbeddedBuffers, DecodesStrictBase64Only) {
  const RunContext context;
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"//4A", std::string("\xFF\xFE\0", 3)}};
  for (const auto& [text, decoded] : valid) EXPECT_EQ(decode_strict_base64(text, context), bytes(decoded)) << text;
  // What the importer would read its own way is left to it.
  for (const char* text : {"", "Zg", "Zg=", "Z===", "Zm=v", "Zm9v\\/", "Zm9 ", "=Zm9", "Zm9v-_"}) {
    // Rejected: empty text, missing or surplus padding, '=' inside a group, an escaped slash, a
    // space, leading padding and the URL-safe alphabet.
    EXPECT_FALSE(decode_strict_base64(text, context)) << text;
  }
}

TEST(EmbeddedBuffers, ReplacesDataUriValuesWithReferences) {
  const std::string document =
      R"({"buffers":[{"uri": "data:application/octet-stream;base64,Zm9v","byteLength":3},)"
      R"({"uri":"data:application/gltf-buffer;base64,YmFy"},)"
      R"({"uri":"data:application/octet-stream;base64,Zm9v\/"}],)"
      R"("images":[{"uri":"data:image/png;base64,Zm9v"}],)"
      R"("extras":{"note":"see \"data:application/octet-stream;base64,Zm9v\" here"}})";
  const std::optional<EmbeddedBuffers> extracted = extract_embedded_buffers(document, RunContext{});
  ASSERT_TRUE(extracted);
  // Both the octet-stream and the gltf-buffer media types are decoded. The third buffer holds an
  // escaped slash, which strict decoding refuses, so it stays as written, as do the image URI and
  // the same text inside another string.
  EXPECT_EQ(extracted->buffers, (std::vector<std::vector<unsigned char>>{bytes("foo"), bytes("bar")}));
  // Replacements are numbered by decoded buffer, 0 and 1, and the space after "uri": is kept, so
  // the rest of the document is unchanged byte for byte.
  EXPECT_EQ(extracted->document,
            R"({"buffers":[{"uri": "\u0000vorrel-embedded-buffer-0","byteLength":3},)"
            R"({"uri":"\u0000vorrel-embedded-buffer-1"},)"
            R"({"uri":"data:application/octet-stream;base64,Zm9v\/"}],)"
            R"("images":[{"uri":"data:image/png;base64,Zm9v"}],)"
            R"("extras":{"note":"see \"data:application/octet-stream;base64,Zm9v\" here"}})");
  // Whatever folder comes before it, a path ending in NUL plus the name gives back that name's
  // number.
  EXPECT_EQ(embedded_buffer_number(std::string("/asset/folder/") + '\0' + "vorrel-embedded-buffer-1"), 1u);
  // The name without a NUL, a NUL followed by something else, and an empty path all give nothing.
  const std::string others[] = {"/asset/folder/vorrel-embedded-buffer-1", std::string("a/\0x", 4), ""};
  for (const std::string& path : others) {
    EXPECT_FALSE(embedded_buffer_number(path)) << path;
  }
  // A document with no data URI gives nothing at all, not an empty result.
  EXPECT_FALSE(extract_embedded_buffers(R"({"buffers":[{"uri":"data.bin"}]})", RunContext{}));
}

TEST(EmbeddedBuffers, CancelledCallDecodesNothing) {
  const std::string document = R"({"uri":"data:application/octet-stream;base64,)" + std::string(400000, 'A') + "\"}";
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(extract_embedded_buffers(document, RunContext{&ProgressIo::silent(), &cancel}));
  cancel.store(false);
  // 400000 characters decode to 400000 / 4 × 3 = 300000 bytes once the flag is cleared.
  EXPECT_EQ(extract_embedded_buffers(document, RunContext{&ProgressIo::silent(), &cancel})->buffers[0].size(), 300000u);
}

// A buffer embedded in the document and the same bytes in a file beside it
// give the same mesh; a broken document fails with the importer's own text
// whether or not its buffer could be taken out.
TEST(EmbeddedBuffers, ImportSeesTheSameData) {
  test::TempDir dir;
  const std::string positions = "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";  // (0,0,0) (1,0,0) (0,1,0)
  const auto asset = [&](const std::string& name, const std::string& uri, const std::string& tail) {
    return dir.write(name, R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + uri + R"(","byteLength":36}],)"
                               R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                               R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                               R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])" + tail + "}");
  };
  // data.bin gets the same 36 decoded bytes, so the two assets differ only in where the buffer
  // lives.
  dir.write("data.bin", std::string(reinterpret_cast<const char*>(decode_strict_base64(positions, {})->data()), 36));
  const auto embedded = read_gltf(asset("embedded.gltf", "data:application/octet-stream;base64," + positions, ""));
  const auto beside = read_gltf(asset("beside.gltf", "data.bin", ""));
  ASSERT_TRUE(embedded.ok()) << embedded.error().text();
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(embedded->positions, beside->positions);
  EXPECT_EQ(embedded->indices, beside->indices);

  // The ",]" tail after the meshes array makes the JSON invalid while the data URI is still in
  // place.
  const std::string path = asset("broken.gltf", "data:application/octet-stream;base64," + positions, ",]");
  const auto broken = read_gltf(path);
  ASSERT_FALSE(broken.ok());
  // The place of the fault in the file as it is.
  const std::string column = "column " + std::to_string(test::read_file(path).rfind(']') + 1) + ":";
  EXPECT_NE(broken.error().text().find(column), std::string::npos) << broken.error().text();
}

}  // namespace
}  // namespace vorrel::io
