#include "server/head.h"

#include <array>
#include <cstdint>
#include <utility>

namespace hullwatch::server {

namespace {

// The icon is drawn at compile time: a ship's wheel (rim, hub, six spokes and their handles)
// in #0044d9 on a transparent background, with 4x4 supersampling for soft edges.
constexpr int kSide = 32;
constexpr int kPixelBytes = kSide * kSide * 4;
constexpr int kMaskBytes = kSide * kSide / 8;
constexpr int kHeaderBytes = 6 + 16;
constexpr int kInfoBytes = 40;
constexpr int kImageBytes = kInfoBytes + kPixelBytes + kMaskBytes;
constexpr int kIconBytes = kHeaderBytes + kImageBytes;
static_assert(kIconBytes == 4286);

constexpr uint8_t kBlue = 0xd9, kGreen = 0x44, kRed = 0x00;

constexpr double kRimInner = 8.75, kRimOuter = 11.25;
constexpr double kHub = 3.5, kSpokeHalf = 1.1, kSpokeEnd = 12.5;
constexpr double kHandleAt = 13.25, kHandleRadius = 2.4;

// Three lines through the centre make six spokes: unit directions at 90, 30 and 150 degrees.
constexpr double kCos30 = 0.86602540378443865;
constexpr double kSpokes[3][2] = {{0, 1}, {kCos30, 0.5}, {-kCos30, 0.5}};

constexpr double Sq(double v) { return v * v; }

// Whether the point (x, y), measured from the wheel's centre, is ink.
constexpr bool Inside(double x, double y) {
  const double r2 = Sq(x) + Sq(y);
  if (r2 <= Sq(kHub)) return true;
  if (r2 >= Sq(kRimInner) && r2 <= Sq(kRimOuter)) return true;
  for (const auto& d : kSpokes) {
    // Distance from the spoke's line, and the handle at either end of it.
    if (r2 <= Sq(kSpokeEnd) && Sq(x * d[1] - y * d[0]) <= Sq(kSpokeHalf)) return true;
    if (r2 < Sq(kHandleAt - kHandleRadius)) continue;
    for (double sign : {1.0, -1.0}) {
      const double cx = sign * kHandleAt * d[0], cy = sign * kHandleAt * d[1];
      if (Sq(x - cx) + Sq(y - cy) <= Sq(kHandleRadius)) return true;
    }
  }
  return false;
}

// Coverage of pixel (col, row), row 0 at the top, as an alpha value.
constexpr uint8_t Alpha(int col, int row) {
  constexpr int kSub = 4;
  int hits = 0;
  for (int sy = 0; sy < kSub; ++sy) {
    for (int sx = 0; sx < kSub; ++sx) {
      const double x = col + (sx + 0.5) / kSub - kSide / 2.0;
      const double y = row + (sy + 0.5) / kSub - kSide / 2.0;
      hits += Inside(x, y) ? 1 : 0;
    }
  }
  return static_cast<uint8_t>((hits * 255 + kSub * kSub / 2) / (kSub * kSub));
}

// One row per constant, so that each stays well inside a compiler's constexpr step budget.
using Row = std::array<uint8_t, kSide>;
constexpr Row RowAlpha(int row) {
  Row r{};
  for (int col = 0; col < kSide; ++col) r[col] = Alpha(col, row);
  return r;
}
template <int R>
constexpr Row kRowAlpha = RowAlpha(R);
constexpr auto kAlpha = []<int... R>(std::integer_sequence<int, R...>) {
  return std::array<Row, kSide>{kRowAlpha<R>...};
}
(std::make_integer_sequence<int, kSide>{});

constexpr void Put16(std::array<uint8_t, kIconBytes>& b, int at, uint32_t v) {
  b[at] = v & 0xff;
  b[at + 1] = (v >> 8) & 0xff;
}
constexpr void Put32(std::array<uint8_t, kIconBytes>& b, int at, uint32_t v) {
  Put16(b, at, v & 0xffff);
  Put16(b, at + 2, v >> 16);
}

constexpr std::array<uint8_t, kIconBytes> MakeIcon() {
  std::array<uint8_t, kIconBytes> b{};
  // ICONDIR: reserved, type 1 (icon), one image.
  Put16(b, 2, 1);
  Put16(b, 4, 1);
  // ICONDIRENTRY.
  b[6] = kSide;
  b[7] = kSide;
  Put16(b, 10, 1);   // planes
  Put16(b, 12, 32);  // bits per pixel
  Put32(b, 14, kImageBytes);
  Put32(b, 18, kHeaderBytes);
  // BITMAPINFOHEADER; the height counts the colour image and the mask together.
  int at = kHeaderBytes;
  Put32(b, at, kInfoBytes);
  Put32(b, at + 4, kSide);
  Put32(b, at + 8, kSide * 2);
  Put16(b, at + 12, 1);
  Put16(b, at + 14, 32);
  Put32(b, at + 16, 0);  // no compression
  Put32(b, at + 20, kPixelBytes);
  Put32(b, at + 24, 8504);
  Put32(b, at + 28, 8504);
  // Colours used and important stay 0.
  const int pixels = kHeaderBytes + kInfoBytes;
  const int mask = pixels + kPixelBytes;
  for (int line = 0; line < kSide; ++line) {
    const int row = kSide - 1 - line;  // bottom row first
    for (int col = 0; col < kSide; ++col) {
      const uint8_t a = kAlpha[row][col];
      const int p = pixels + (line * kSide + col) * 4;
      if (a != 0) {
        b[p] = kBlue;
        b[p + 1] = kGreen;
        b[p + 2] = kRed;
        b[p + 3] = a;
      } else {
        // Transparent: the AND mask bit is set, leftmost pixel in the highest bit.
        b[mask + line * 4 + col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
      }
    }
  }
  return b;
}

constexpr std::array<uint8_t, kIconBytes> kIcon = MakeIcon();

}  // namespace

std::string_view BuiltinIcon() {
  return {reinterpret_cast<const char*>(kIcon.data()), kIcon.size()};
}

Favicon NewFavicon() { return Favicon(BuiltinIcon()); }

void Favicon::operator()(platform::http::ResponseWriter& w,
                         const platform::http::Request& /*r*/) const {
  w.Header().Set("Content-Type", "image/x-icon");
  w.WriteHeader(200);
  (void)w.Write(body);
}

}  // namespace hullwatch::server
