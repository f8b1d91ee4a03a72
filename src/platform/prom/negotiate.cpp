/*
 * Parses the Accept and Accept-Encoding request headers to pick the exposition format and the
 * compression. Accept is split into media ranges, each with a quality and parameters, which are
 * then ordered by preference. The first range that names a supported protobuf encoding, or text at
 * version 0.0.4, wins, and an escaping parameter on any range visited up to then replaces the
 * default underscores. Accept-Encoding is read as a token list with optional q values, and the
 * best-weighted offer among identity, gzip and zstd is chosen.
 */
#include "platform/prom/negotiate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/text/ascii.h"

namespace hullwatch::platform::prom {
namespace {

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

struct MediaRange {
  // Views into the header, which outlives the parse.
  std::string_view type, subtype;
  double q = 1.0;
  std::map<std::string_view, std::string_view> params;
};

// With max_parts set, the last part keeps the rest unsplit, so splitting a=b=c into two gives a
// and b=c; 0 means no limit, and an empty input yields one empty part.
std::vector<std::string_view> Split(std::string_view s, char sep, std::size_t max_parts = 0) {
  std::vector<std::string_view> parts;
  while (true) {
    auto pos = s.find(sep);
    if (pos == std::string_view::npos || (max_parts != 0 && parts.size() + 1 == max_parts)) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, pos));
    s.remove_prefix(pos + 1);
  }
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

using text::EqualFold;

// A quality value parsed as a 32-bit float; anything unparsable counts as 0.
double ParseQuality(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // A bare nan counts only when unsigned, since s still includes any sign.
  if (EqualFold(body, "nan") && s.size() == 3) return std::numeric_limits<double>::quiet_NaN();
  // A second sign, or nothing after the first sign, is unparsable and gives 0.
  if (body.empty() || body.front() == '+' || body.front() == '-') return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ptr != body.data() + body.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // The syntax is sound; strtod saturates to infinity or rounds to zero.
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0;
  }
  // Values beyond the float range become infinity before the sign is applied; others are rounded
  // to float precision, so 0.1 comes back as 0.10000000149011612.
  if (std::fabs(v) > std::numeric_limits<float>::max()) {
    v = std::numeric_limits<double>::infinity();
  } else {
    v = static_cast<double>(static_cast<float>(v));
  }
  return negative ? -v : v;
}

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (std::string_view part : Split(header, ',')) {
    part = TrimSpaces(part);
    auto mrp = Split(part, ';');
    auto sp = Split(mrp[0], '/');
    MediaRange r;
    r.type = TrimSpaces(sp[0]);
    if (sp.size() == 1 && r.type == "*") {
      r.subtype = "*";
    } else if (sp.size() == 2) {
      r.subtype = TrimSpaces(sp[1]);
    } else {
      continue;
    }
    for (std::size_t i = 1; i < mrp.size(); ++i) {
      auto kv = Split(mrp[i], '=', 2);
      if (kv.size() != 2) continue;
      auto token = TrimSpaces(kv[0]);
      // The token is matched case-sensitively, so Q=0.5 is stored as a plain parameter and q stays
      // at 1.
      if (token == "q") {
        r.q = ParseQuality(kv[1]);
      } else {
        r.params[token] = TrimSpaces(kv[1]);
      }
    }
    ranges.push_back(std::move(r));
  }
  // Insertion sort with this exact preference test: it is not a strict weak order, so the
  // result depends on the algorithm, and this one keeps equal ranges in header order.
  auto prefer = [](const MediaRange& a, const MediaRange& b) {
    if (a.q > b.q) return true;
    if (a.type != "*" && b.type == "*") return true;
    if (a.subtype != "*" && b.subtype == "*") return true;
    return false;
  };
  // Each range moves left while prefer says it beats its left neighbour and stops at the first one
  // it does not beat.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    for (std::size_t j = i; j > 0 && prefer(ranges[j], ranges[j - 1]); --j) {
      std::swap(ranges[j], ranges[j - 1]);
    }
  }
  return ranges;
}

std::string_view Param(const MediaRange& r, std::string_view name) {
  auto it = r.params.find(name);
  return it == r.params.end() ? std::string_view() : it->second;
}

// Accept-Encoding tokens: visible ASCII except separators, plus '/'.
bool IsTokenOrSlash(char c) {
  // Control bytes, space and non-ASCII bytes end a token, as do the listed separators; the slash
  // stays in.
  if (c <= 32 || c >= 127) return false;
  return std::string_view("\"(),:;<=>?@[]\\{}").find(c) == std::string_view::npos;
}

using text::IsSpace;

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

// "0" or "1", optionally followed by a point and digits; -1 when it is neither.
double ExpectQuality(std::string_view& s) {
  // Values such as q=2 or q=.5 fail here, which ends the parse of the header.
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return -1;
  double q = s[0] == '1' ? 1 : 0;
  s.remove_prefix(1);
  if (s.empty() || s[0] != '.') return q;
  s.remove_prefix(1);
  // 64-bit wrapping arithmetic, as the reference parser does with very long fractions.
  uint64_t n = 0, d = 1;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    n = n * 10 + static_cast<uint64_t>(s[0] - '0');
    d *= 10;
    s.remove_prefix(1);
  }
  // For example 0.25 gives n 25, d 100 and a quality of 0.25; 1.5 gives 1.5, since nothing caps
  // the value at 1.
  return q + static_cast<double>(static_cast<int64_t>(n)) /
                 static_cast<double>(static_cast<int64_t>(d));
}

struct CodingSpec {
  std::string_view value;
  double q;
};

std::vector<CodingSpec> ParseAcceptEncoding(std::string_view s) {
  std::vector<CodingSpec> specs;
  while (true) {
    std::size_t i = 0;
    while (i < s.size() && IsTokenOrSlash(s[i])) ++i;
    CodingSpec spec{s.substr(0, i), 1.0};
    // An empty token ends the parse, so a malformed part drops itself and everything after it
    // while the specs already read are kept.
    if (spec.value.empty()) return specs;
    s = SkipSpace(s.substr(i));
    if (!s.empty() && s[0] == ';') {
      s = SkipSpace(s.substr(1));
      // Only q= is accepted after a semicolon; any other parameter ends the parse.
      if (!s.starts_with("q=")) return specs;
      s.remove_prefix(2);
      spec.q = ExpectQuality(s);
      if (spec.q < 0) return specs;
    }
    specs.push_back(spec);
    s = SkipSpace(s);
    if (s.empty() || s[0] != ',') return specs;
    s = SkipSpace(s.substr(1));
  }
}

}  // namespace

Negotiated NegotiateFormat(std::string_view accept_header) {
  std::string escaping = "underscores";
  auto make = [&](Format format, std::string_view media) {
    // escaping is captured by reference, so the content type carries the value in force at the
    // moment a range is chosen.
    return Negotiated{format, escaping, std::string(media) + "; escaping=" + escaping};
  };
  for (const MediaRange& r : ParseAccept(accept_header)) {
    auto esc = Param(r, "escaping");
    // Unknown escaping values are ignored; a known one on a range that is not chosen still holds
    // for the ranges after it.
    if (esc == "allow-utf-8" || esc == "underscores" || esc == "dots" || esc == "values") {
      escaping = std::string(esc);
    }
    if (r.type == "application" && r.subtype == "vnd.google.protobuf" &&
        Param(r, "proto") == "io.prometheus.client.MetricFamily") {
      auto encoding = Param(r, "encoding");
      if (encoding == "delimited") {
        return make(Format::ProtoDelimited, std::string(kProtoType) + "delimited");
      }
      if (encoding == "text") return make(Format::ProtoText, std::string(kProtoType) + "text");
      if (encoding == "compact-text") {
        return make(Format::ProtoCompactText, std::string(kProtoType) + "compact-text");
      }
    }
    auto version = Param(r, "version");
    // A text/plain range without a version counts as 0.0.4.
    if (r.type == "text" && r.subtype == "plain" && (version == "0.0.4" || version.empty())) {
      return make(Format::Text, kTextType);
    }
  }
  return make(Format::Text, kTextType);
}

std::string NegotiateEncoding(std::string_view accept_encoding_header) {
  static constexpr std::string_view kOffers[] = {"identity", "gzip", "zstd"};
  const auto specs = ParseAcceptEncoding(accept_encoding_header);
  std::string_view best = "identity";
  // Starting below zero lets the first matching spec win even at q 0.
  double best_q = -1;
  // Offers are tried in the order identity, gzip, zstd, and a later offer needs a strictly higher
  // q, so ties go to the earlier one: gzip;q=1, zstd;q=1 picks gzip, and * alone picks identity.
  for (std::string_view offer : kOffers) {
    for (const auto& spec : specs) {
      if (spec.q > best_q && (spec.value == "*" || spec.value == offer)) {
        best_q = spec.q;
        best = offer;
      }
    }
  }
  // A best weight of 0 means every match was refused, as with gzip;q=0 alone, so the body is sent
  // uncompressed.
  if (best_q == 0) return "identity";
  return std::string(best);
}

}  // namespace hullwatch::platform::prom
