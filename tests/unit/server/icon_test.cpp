/*
 * Checks the bytes of BuiltinIcon as one 32x32, 32-bit icon. The file holds a header, a 40-byte
 * info header, bottom-up BGRA pixel rows and then a 1-bit mask. Each pixel must be either fully
 * clear with its mask bit set, or blue ink. When ImageMagick is installed, its decoding is
 * compared with the pixels read here. The favicon handler must serve the same bytes for any
 * request.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "extras_fakes.h"
#include "server/head.h"
#include "support/temp_dir.h"

namespace hullwatch::server {
namespace {

namespace fs = std::filesystem;

// 62 is the image offset 22 plus the 40-byte info header.
constexpr int kPixels = 62;  // first pixel byte
// 4158 is 62 plus the 4096 pixel bytes, which is 32 × 32 pixels of 4 bytes each.
constexpr int kMask = 4158;  // first mask byte

// The values are little-endian. The top byte is widened to uint32_t before shifting, so the result
// is built as an unsigned value.
uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint32_t U16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}

// Alpha of the pixel in column x of row y, y = 0 at the top.
uint8_t AlphaAt(std::string_view icon, int x, int y) {
  // Rows are stored bottom-up, so row y sits at 31 - y, and alpha is the fourth byte of each
  // pixel. For x=0, y=0 that is 62 + 31*128 + 3 = 4033.
  return static_cast<uint8_t>(icon[kPixels + ((31 - y) * 32 + x) * 4 + 3]);
}
bool MaskAt(std::string_view icon, int x, int y) {
  // Each mask row is 4 bytes, and the leftmost pixel is the high bit. For x=10 this reads byte 1
  // of the row with bit 0x20.
  return (static_cast<uint8_t>(icon[kMask + (31 - y) * 4 + x / 8]) & (0x80 >> (x % 8))) != 0;
}

TEST(Icon, LayoutFields) {
  std::string_view icon = BuiltinIcon();
  // 4286 is the 22-byte offset plus the 4264-byte image, which is 40 + 4096 + 128 mask bytes (32
  // rows of 4).
  ASSERT_EQ(icon.size(), 4286u);
  const unsigned char start[] = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0};
  EXPECT_EQ(icon.substr(0, sizeof start),
            std::string_view(reinterpret_cast<const char*>(start), sizeof start));
  struct Field {
    const char* name;
    size_t at;
    int bytes;
    uint32_t want;
  };
  const Field fields[] = {
      {"planes", 10, 2, 1},
      {"bits per pixel", 12, 2, 32},
      {"image size", 14, 4, 4264},
      {"image offset", 18, 4, 22},
      {"info size", 22, 4, 40},
      {"info width", 26, 4, 32},
      {"info height", 30, 4, 64},
      {"info planes", 34, 2, 1},
      {"info bits", 36, 2, 32},
      {"compression", 38, 4, 0},
      {"pixel data size", 42, 4, 4096},
      {"x pixels per metre", 46, 4, 8504},
      {"y pixels per metre", 50, 4, 8504},
      {"colours used", 54, 4, 0},
      {"important colours", 58, 4, 0},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    // The field width picks the reader, because a 4-byte read of a 2-byte field would take in the
    // next field's bytes.
    EXPECT_EQ(f.bytes == 2 ? U16(icon, f.at) : U32(icon, f.at), f.want);
  }
}

// Every pixel is either transparent (mask bit set) or ink in #0044d9; the glyph is a shape with
// holes, not a block.
TEST(Icon, BlueGlyphOnTransparentWithMatchingMask) {
  std::string_view icon = BuiltinIcon();
  int ink = 0, clear = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      SCOPED_TRACE(::testing::Message() << "x=" << x << " y=" << y);
      const size_t p = kPixels + ((31 - y) * 32 + x) * 4;
      const uint8_t a = AlphaAt(icon, x, y);
      EXPECT_EQ(MaskAt(icon, x, y), a == 0);
      if (a == 0) {
        ++clear;
        // A clear pixel must have all four bytes zero, not just its alpha.
        EXPECT_EQ(U32(icon, p), 0u);
      } else {
        ++ink;
        // The bytes run blue, green, red, so d9, 44, 00 is the colour #0044d9.
        EXPECT_EQ(static_cast<uint8_t>(icon[p]), 0xd9);
        EXPECT_EQ(static_cast<uint8_t>(icon[p + 1]), 0x44);
        EXPECT_EQ(static_cast<uint8_t>(icon[p + 2]), 0x00);
      }
    }
  }
  // These lower bounds rule out an icon that is almost all ink or almost all clear.
  EXPECT_GT(ink, 150);
  EXPECT_GT(clear, 400);
  // The corners are empty, the hub is solid, and there is a gap between hub and rim.
  EXPECT_EQ(AlphaAt(icon, 0, 0), 0);
  EXPECT_EQ(AlphaAt(icon, 31, 31), 0);
  EXPECT_EQ(AlphaAt(icon, 16, 16), 255);
  // Column 10 of the middle row must be clear, which shows there is a gap between the solid hub
  // and the rim.
  EXPECT_EQ(AlphaAt(icon, 10, 16), 0);
}

// Only the command's stdout is captured, so callers redirect stderr themselves. An empty string is
// returned when popen fails.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// ImageMagick decodes the icon to exactly the pixels we meant.
TEST(Icon, DecodesWithImageMagick) {
  if (std::system("command -v identify >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "ImageMagick (identify, convert) is not installed";
  }
  testkit::TempDir tmp("hw-icon");
  const fs::path& dir = tmp.path();
  std::string_view icon = BuiltinIcon();
  std::ofstream(dir / "icon.ico", std::ios::binary).write(icon.data(), icon.size());

  EXPECT_EQ(Shell("identify -format '%m %w %h\\n' '" + (dir / "icon.ico").string() + "' 2>&1"),
            "ICO 32 32\n");
  // convert writes rows top-down in RGBA order, so index y*32+x needs no flip and byte 2 is blue.
  std::string rgba =
      Shell("convert '" + (dir / "icon.ico").string() + "' -depth 8 rgba:- 2>/dev/null");
  ASSERT_EQ(rgba.size(), 32u * 32 * 4);
  int differ = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t a = static_cast<uint8_t>(rgba[(y * 32 + x) * 4 + 3]);
      differ += a != AlphaAt(icon, x, y);
      if (a == 255) {
        EXPECT_EQ(static_cast<uint8_t>(rgba[(y * 32 + x) * 4 + 2]), 0xd9) << x << "," << y;
      }
    }
  }
  // Alpha must agree for every pixel, not just the inked ones checked above.
  EXPECT_EQ(differ, 0);
}

TEST(Icon, HandlerServesTheIconForAnyRequest) {
  // The query "v=2" and the method make no difference to the answer.
  Favicon favicon = NewFavicon();
  for (const char* method : {"GET", "HEAD", "POST"}) {
    SCOPED_TRACE(method);
    testing::FakeWriter w;
    favicon(w, testing::MakeRequest(method, "/favicon.ico", "v=2"));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.sent_headers.Get("Content-Type"), "image/x-icon");
    EXPECT_EQ(w.body, BuiltinIcon());
  }
}

}  // namespace
}  // namespace hullwatch::server
