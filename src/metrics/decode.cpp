// Decoding of the daemon's list and statistics answers into the plain structs the collectors
// read. simdjson's DOM parser checks the whole body (syntax, nesting, UTF-8, nothing after the
// value) before any field is read, so a malformed part is refused even where no field is taken
// from it. Type errors name the field by its JSON path and decoding goes on past them.

#include "metrics/decode.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace hullwatch::metrics {

namespace {

namespace dom = simdjson::dom;
using platform::text::EqualFold;

// Nesting allowed in unknown fields; the answers themselves are four levels deep.
constexpr std::size_t kMaxDepth = 10000;

// Where a value sits in the document, kept on the stack and rendered only for an error:
// "cpu_stats.cpu_usage.total_usage", "[2].Names[0]".
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;

  Path Field(std::string_view k) const { return Path{this, k, 0, false}; }
  Path Element(std::size_t i) const { return Path{this, {}, i, true}; }

  std::string Text() const {
    std::string out = parent != nullptr ? parent->Text() : std::string();
    if (is_index) {
      out += '[';
      out += std::to_string(index);
      out += ']';
    } else if (!key.empty()) {
      if (!out.empty()) out += '.';
      out += key;
    }
    return out;
  }
};

// Keeps the first error; decoding carries on after it.
class Errors {
 public:
  void TypeError(const Path& at, std::string_view want, const std::string& got) {
    if (first_) return;
    std::string where = at.Text();
    first_ = Error((where.empty() ? std::string("top level") : where) + ": expected " +
                   std::string(want) + ", got " + got);
  }
  std::optional<Error> Take() { return std::move(first_); }

 private:
  std::optional<Error> first_;
};

std::string Describe(dom::element v) {
  switch (v.type()) {
    case dom::element_type::ARRAY:
      return "an array";
    case dom::element_type::OBJECT:
      return "an object";
    case dom::element_type::INT64:
      return std::to_string(int64_t(v));
    case dom::element_type::UINT64:
      return std::to_string(uint64_t(v));
    case dom::element_type::DOUBLE:
      return "a number with a fraction or an exponent";
    case dom::element_type::STRING:
      return "a string";
    case dom::element_type::BOOL:
      return "a boolean";
    case dom::element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

// null leaves the field as it was, as a missing field does.
void DecodeUnsigned(dom::element v, uint64_t& out, uint64_t max, std::string_view want,
                    const Path& at, Errors& errors) {
  uint64_t n = 0;
  switch (v.type()) {
    case dom::element_type::NULL_VALUE:
      return;
    case dom::element_type::UINT64:
      n = uint64_t(v);
      break;
    case dom::element_type::INT64:
      if (int64_t(v) < 0) return errors.TypeError(at, want, Describe(v));
      n = static_cast<uint64_t>(int64_t(v));
      break;
    default:
      return errors.TypeError(at, want, Describe(v));
  }
  if (n > max) return errors.TypeError(at, want, std::to_string(n) + ", out of range");
  out = n;
}

void DecodeU64(dom::element v, uint64_t& out, const Path& at, Errors& errors) {
  DecodeUnsigned(v, out, UINT64_MAX, "an unsigned integer", at, errors);
}

void DecodeString(dom::element v, std::string& out, const Path& at, Errors& errors) {
  if (v.is_null()) return;
  if (!v.is_string()) return errors.TypeError(at, "a string", Describe(v));
  out.assign(std::string_view(v));
}

// Calls on_field(key, value, path) for every member; keys are matched by the callers without
// regard to ASCII case, and a later duplicate overwrites an earlier one.
template <class F>
void DecodeObject(dom::element v, const Path& at, Errors& errors, F on_field) {
  if (v.is_null()) return;
  if (!v.is_object()) return errors.TypeError(at, "an object", Describe(v));
  for (dom::key_value_pair member : dom::object(v)) {
    on_field(member.key, member.value, at.Field(member.key));
  }
}

// A fresh list from an array (null empties it); a bad element keeps its slot, zero-valued.
template <class T, class F>
void DecodeArray(dom::element v, std::vector<T>& out, const Path& at, Errors& errors,
                 F on_element) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) return errors.TypeError(at, "an array", Describe(v));
  dom::array array(v);
  out.clear();
  out.reserve(array.size());
  std::size_t i = 0;
  for (dom::element e : array) on_element(e, out.emplace_back(), at.Element(i++));
}

void DecodeCPUUsage(dom::element v, CPUUsage& out, const Path& at, Errors& errors) {
  DecodeObject(v, at, errors, [&](std::string_view key, dom::element f, const Path& p) {
    if (EqualFold(key, "total_usage")) {
      DecodeU64(f, out.TotalUsage, p, errors);
    } else if (EqualFold(key, "percpu_usage")) {
      DecodeArray(f, out.PercpuUsage, p, errors, [&](dom::element e, uint64_t& n, const Path& ep) {
        DecodeU64(e, n, ep, errors);
      });
    }
  });
}

void DecodeCPUStats(dom::element v, CPUStats& out, const Path& at, Errors& errors) {
  DecodeObject(v, at, errors, [&](std::string_view key, dom::element f, const Path& p) {
    if (EqualFold(key, "cpu_usage")) {
      DecodeCPUUsage(f, out.CPUUsage, p, errors);
    } else if (EqualFold(key, "system_cpu_usage")) {
      DecodeU64(f, out.SystemUsage, p, errors);
    } else if (EqualFold(key, "online_cpus")) {
      uint64_t n = out.OnlineCPUs;
      DecodeUnsigned(f, n, UINT32_MAX, "an unsigned 32-bit integer", p, errors);
      out.OnlineCPUs = static_cast<uint32_t>(n);
    }
  });
}

void DecodeStatsValue(dom::element v, StatsJSON& out, Errors& errors) {
  const Path root;
  DecodeObject(v, root, errors, [&](std::string_view key, dom::element f, const Path& p) {
    if (EqualFold(key, "cpu_stats")) {
      DecodeCPUStats(f, out.CPUStats, p, errors);
    } else if (EqualFold(key, "precpu_stats")) {
      DecodeCPUStats(f, out.PreCPUStats, p, errors);
    } else if (EqualFold(key, "memory_stats")) {
      DecodeObject(f, p, errors, [&](std::string_view k, dom::element u, const Path& up) {
        if (EqualFold(k, "usage")) DecodeU64(u, out.MemoryStats.Usage, up, errors);
      });
    }
  });
}

void DecodeContainer(dom::element v, Container& out, const Path& at, Errors& errors) {
  DecodeObject(v, at, errors, [&](std::string_view key, dom::element f, const Path& p) {
    if (EqualFold(key, "Id")) {
      DecodeString(f, out.ID, p, errors);
    } else if (EqualFold(key, "Names")) {
      DecodeArray(f, out.Names, p, errors, [&](dom::element e, std::string& name, const Path& ep) {
        DecodeString(e, name, ep, errors);
      });
    } else if (EqualFold(key, "Image")) {
      DecodeString(f, out.Image, p, errors);
    } else if (EqualFold(key, "State")) {
      DecodeString(f, out.State, p, errors);
    }
  });
}

Error SyntaxError(simdjson::error_code err) {
  switch (err) {
    case simdjson::EMPTY:
      return Error("empty body");
    case simdjson::TAPE_ERROR:
      return Error(
          "malformed JSON: a bracket, brace, comma, colon or key is missing or out of place, "
          "or something follows the value");
    case simdjson::STRING_ERROR:
      return Error("malformed JSON: bad escape in a string");
    case simdjson::UNESCAPED_CHARS:
      return Error("malformed JSON: control character in a string");
    case simdjson::UNCLOSED_STRING:
      return Error("malformed JSON: unclosed string");
    case simdjson::NUMBER_ERROR:
      return Error("malformed JSON: bad or out-of-range number");
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return Error("malformed JSON: bad literal");
    case simdjson::DEPTH_ERROR:
      return Error("malformed JSON: nested more than " + std::to_string(kMaxDepth) + " deep");
    default:
      return Error(std::string("malformed JSON: ") + simdjson::error_message(err));
  }
}

// Statistics answers (a few KiB) keep their parser's buffers from one request to the next.
constexpr std::size_t kKeptCapacity = 64u << 10;

dom::parser MakeParser() {
  dom::parser p;
  // Should this fail, parse() allocates by itself with the default depth.
  if (p.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth) != simdjson::SUCCESS) return dom::parser();
  return p;
}

// Parses `body` whole and runs `decode` over its value. Invalid UTF-8 inside strings is
// replaced rather than refused, as the daemon's own encoder would have done.
template <class F>
std::optional<Error> DecodeDocument(std::string_view body, F decode) {
  thread_local dom::parser parser = MakeParser();
  dom::element root;
  auto err = parser.parse(body.data(), body.size()).get(root);
  std::string replaced;
  if (err == simdjson::UTF8_ERROR) {
    replaced = platform::text::ToValidUTF8(body);
    err = parser.parse(replaced).get(root);
  }
  if (err != simdjson::SUCCESS) return SyntaxError(err);
  Errors errors;
  decode(root, errors);
  // The parser and its document grow to the largest body seen, several times its size; a list
  // of thousands of containers would otherwise stay resident in every thread that decoded one.
  if (parser.capacity() > kKeptCapacity) parser = MakeParser();
  return errors.Take();
}

}  // namespace

StatsDecodeResult DecodeStatsPartial(std::string_view body) {
  StatsDecodeResult r;
  r.Err = DecodeDocument(
      body, [&](dom::element root, Errors& errors) { DecodeStatsValue(root, r.Stats, errors); });
  return r;
}

tl::expected<StatsJSON, Error> DecodeStats(std::string_view body) {
  StatsDecodeResult r = DecodeStatsPartial(body);
  if (r.Err) return tl::unexpected(std::move(*r.Err));
  return std::move(r.Stats);
}

ContainerListResult DecodeContainerList(std::string_view body) {
  ContainerListResult r;
  r.Err = DecodeDocument(body, [&](dom::element root, Errors& errors) {
    DecodeArray(
        root, r.Containers, Path{}, errors,
        [&](dom::element e, Container& c, const Path& p) { DecodeContainer(e, c, p, errors); });
  });
  return r;
}

}  // namespace hullwatch::metrics
