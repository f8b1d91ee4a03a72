// The recorded daemon answers, and containers built from them.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "fake_daemon.h"

namespace hullwatch::test_support {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each chunk is a hex size line, CRLF, data, CRLF, so "5\r\nhello\r\n0\r\n\r\n" yields "hello".
// The loop ends at a zero size, at a size line that does not parse (strtoul gives 0), or when no
// CRLF is left.
std::string Dechunk(std::string_view s) {
  std::string out;
  while (true) {
    const auto eol = s.find("\r\n");
    if (eol == std::string_view::npos) break;
    const std::size_t size = std::strtoul(std::string(s.substr(0, eol)).c_str(), nullptr, 16);
    if (size == 0) break;
    out.append(s.substr(eol + 2, size));
    // Clamping to s.size() keeps a truncated last chunk from moving the view past its end.
    s.remove_prefix(std::min(s.size(), eol + 2 + size + 2));
  }
  return out;
}

// The top-level objects of a JSON array, verbatim.
std::vector<std::string> SplitArray(std::string_view json) {
  std::vector<std::string> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  // Only braces count toward depth, so arrays nested inside objects are copied whole, and
  // top-level values that are not objects are skipped.
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // Skipping the escaped character keeps \" from ending the string, so braces inside strings
      // never change depth.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth++ == 0) start = i;
    } else if (c == '}') {
      if (--depth == 0) out.emplace_back(json.substr(start, i + 1 - start));
    }
  }
  return out;
}

// Returns the first capture group of the first match, or "" when there is none. The patterns below
// assume compact JSON with no space after colons.
std::string Field(const std::string& object, const std::string& pattern) {
  std::smatch m;
  if (std::regex_search(object, m, std::regex(pattern))) return m[1];
  return "";
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

std::string FixtureDir() {
  // A non-empty HW_FIXTURE_DIR environment variable overrides the compile-time default.
  if (const char* dir = std::getenv("HW_FIXTURE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return HW_FIXTURE_DIR;
}

std::string ReadFixtureBody(const std::string& name) {
  const std::string text = ReadFile(FixtureDir() + "/" + name);
  if (!name.ends_with(".http")) return text;
  const auto head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return "";
  const std::string head = text.substr(0, head_end);
  const std::string_view body = std::string_view(text).substr(head_end + 4);
  std::smatch m;
  // Content-Length is checked first, so it wins when both framing headers are present.
  if (std::regex_search(head, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase))) {
    return std::string(body.substr(0, std::stoul(m[1])));
  }
  if (std::regex_search(head, std::regex("Transfer-Encoding: *chunked", std::regex::icase))) {
    return Dechunk(body);
  }
  return std::string(body);
}

std::vector<FakeContainer> FakeDaemon::FixtureContainers() {
  std::vector<FakeContainer> out;
  for (const std::string& object : SplitArray(ReadFixtureBody("docker-containers-json-all.json"))) {
    FakeContainer c;
    c.id = Field(object, R"re("Id":"([^"]*)")re");
    // Only the first entry of Names is captured.
    c.name = Field(object, R"re("Names":\["([^"]*)")re");
    c.image = Field(object, R"re("Image":"([^"]*)")re");
    c.state = Field(object, R"re("State":"([^"]*)")re");
    c.list_entry = object;
    // "/web" becomes "docker-stats-web.json". When that file is missing, stats_body stays empty.
    const std::string stats =
        "docker-stats-" + c.name.substr(c.name.starts_with('/') ? 1 : 0) + ".json";
    if (Exists(FixtureDir() + "/" + stats)) c.stats_body = ReadFixtureBody(stats);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<FakeContainer> FakeDaemon::MakeContainers(int n) {
  const std::string stats = ReadFixtureBody("docker-stats-run1.json");
  std::vector<FakeContainer> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char id[65];
    // Eight 8-digit hex words fill the 64 characters. Each snprintf writes a NUL, which the next
    // word overwrites, and the last one ends the string.
    for (int k = 0; k < 8; ++k)
      std::snprintf(id + 8 * k, 9, "%08x", (i * 2654435761u) ^ (k * 40503u));
    FakeContainer c;
    c.id = id;
    c.name = "/c" + std::to_string(i);
    c.image = "localbusybox";
    c.state = "running";
    c.stats_body = stats;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace hullwatch::test_support
