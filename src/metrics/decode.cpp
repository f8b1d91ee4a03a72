// Decoding of the daemon's list and statistics answers into the plain structs the collectors
// read. The value is first found with its syntax errors (json_scan.cpp), then simdjson walks it;
// type errors carry the texts of the daemon's own client library, which users know from its tools.

#include "metrics/decode.h"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "metrics/docker_client.h"
#include "platform/text/go_format.h"

namespace hullwatch::metrics {

namespace {

namespace od = simdjson::ondemand;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps the first type error and where it happened; decoding carries on after it.
class Walk {
 public:
  // The struct being decoded and the JSON keys leading to the current field.
  struct Scope {
    Walk& walk;
    const char* saved_struct;
    std::size_t saved_depth;
    Scope(Walk& w, const char* struct_name, std::string_view key)
        : walk(w), saved_struct(w.struct_), saved_depth(w.fields_.size()) {
      w.struct_ = struct_name;
      w.fields_.emplace_back(key);
    }
    ~Scope() {
      walk.struct_ = saved_struct;
      walk.fields_.resize(saved_depth);
    }
  };
  void TypeError(std::string_view value, std::string_view type) {
    if (err_) return;
    std::string field;
    for (const auto& f : fields_) {
      if (!field.empty()) field += '.';
      field += f;
    }
    if (struct_ == nullptr) {
      err_ = Error(platform::text::Sprintf("json: cannot unmarshal %s into Go value of type %s",
                                           value, type));
    } else {
      err_ = Error(
          platform::text::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type %s",
                                  value, struct_, field, type));
    }
  }
  void Fail(Error err) {
    if (!err_) err_ = std::move(err);
  }
  std::optional<Error>& error() { return err_; }

 private:
  const char* struct_ = nullptr;
  std::vector<std::string> fields_;
  std::optional<Error> err_;
};

std::string_view KindName(od::json_type t) {
  switch (t) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "bool";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Values come from a document the scanner has already accepted, so simdjson errors here mean
// something unforeseen; they end the walk with a plain error rather than a wrong value.
template <class V>
std::optional<od::json_type> TypeOf(V& v, Walk& walk) {
  od::json_type t;
  if (auto err = v.type().get(t); err != simdjson::SUCCESS) {
    walk.Fail(Error(std::string("json: ") + simdjson::error_message(err)));
    return std::nullopt;
  }
  return t;
}

std::string_view RawToken(od::value& v) { return v.raw_json_token(); }

template <class V>
void DecodeUnsigned(V& v, uint64_t& out, uint64_t max, std::string_view type, Walk& walk) {
  const auto t = TypeOf(v, walk);
  if (!t || *t == od::json_type::null) return;
  if (*t != od::json_type::number) return walk.TypeError(KindName(*t), type);
  const std::string_view literal = TrimRight(RawToken(v));
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (ec != std::errc() || end != literal.data() + literal.size() || n > max) {
    return walk.TypeError("number " + std::string(literal), type);
  }
  out = n;
}

template <class V>
void DecodeString(V& v, std::string& out, Walk& walk) {
  const auto t = TypeOf(v, walk);
  if (!t || *t == od::json_type::null) return;
  if (*t != od::json_type::string) return walk.TypeError(KindName(*t), "string");
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return walk.Fail(Error("json: bad string"));
  out.assign(s);
}

// Decodes a JSON object field by field; `on_field` returns false for keys it does not know.
template <class V, class F>
void DecodeObject(V& v, const char* struct_name, std::string_view type, Walk& walk, F on_field) {
  const auto t = TypeOf(v, walk);
  if (!t || *t == od::json_type::null) return;
  if (*t != od::json_type::object) return walk.TypeError(KindName(*t), type);
  od::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) return walk.Fail(Error("json: bad object"));
  for (auto item : obj) {
    od::field field;
    std::string_view key;
    if (std::move(item).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return walk.Fail(Error("json: bad object key"));
    }
    on_field(key, field.value(), struct_name);
  }
}

// Decodes a JSON array element by element into a fresh list (null empties it).
template <class V, class T, class F>
void DecodeArray(V& v, std::vector<T>& out, std::string_view type, Walk& walk, F on_element) {
  const auto t = TypeOf(v, walk);
  if (!t) return;
  if (*t == od::json_type::null) {
    out.clear();
    return;
  }
  if (*t != od::json_type::array) return walk.TypeError(KindName(*t), type);
  od::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) return walk.Fail(Error("json: bad array"));
  out.clear();
  for (auto item : arr) {
    od::value element;
    if (std::move(item).get(element) != simdjson::SUCCESS)
      return walk.Fail(Error("json: bad array"));
    on_element(element, out.emplace_back());
  }
}

void DecodeCPUUsage(od::value& v, CPUUsage& out, Walk& walk) {
  DecodeObject(v, "CPUUsage", "types.CPUUsage", walk,
               [&](std::string_view key, od::value& field, const char* s) {
                 if (EqualFold(key, "total_usage")) {
                   Walk::Scope scope(walk, s, "total_usage");
                   DecodeUnsigned(field, out.TotalUsage, UINT64_MAX, "uint64", walk);
                 } else if (EqualFold(key, "percpu_usage")) {
                   Walk::Scope scope(walk, s, "percpu_usage");
                   DecodeArray(field, out.PercpuUsage, "[]uint64", walk,
                               [&](od::value& e, uint64_t& n) {
                                 DecodeUnsigned(e, n, UINT64_MAX, "uint64", walk);
                               });
                 }
               });
}

void DecodeCPUStats(od::value& v, CPUStats& out, Walk& walk) {
  DecodeObject(v, "CPUStats", "types.CPUStats", walk,
               [&](std::string_view key, od::value& field, const char* s) {
                 if (EqualFold(key, "cpu_usage")) {
                   Walk::Scope scope(walk, s, "cpu_usage");
                   DecodeCPUUsage(field, out.CPUUsage, walk);
                 } else if (EqualFold(key, "system_cpu_usage")) {
                   Walk::Scope scope(walk, s, "system_cpu_usage");
                   DecodeUnsigned(field, out.SystemUsage, UINT64_MAX, "uint64", walk);
                 } else if (EqualFold(key, "online_cpus")) {
                   Walk::Scope scope(walk, s, "online_cpus");
                   uint64_t n = out.OnlineCPUs;
                   DecodeUnsigned(field, n, UINT32_MAX, "uint32", walk);
                   out.OnlineCPUs = static_cast<uint32_t>(n);
                 }
               });
}

void DecodeMemoryStats(od::value& v, MemoryStats& out, Walk& walk) {
  DecodeObject(v, "MemoryStats", "types.MemoryStats", walk,
               [&](std::string_view key, od::value& field, const char* s) {
                 if (EqualFold(key, "usage")) {
                   Walk::Scope scope(walk, s, "usage");
                   DecodeUnsigned(field, out.Usage, UINT64_MAX, "uint64", walk);
                 }
               });
}

template <class V>
void DecodeStatsValue(V& v, StatsJSON& out, Walk& walk) {
  DecodeObject(v, "StatsJSON", "types.StatsJSON", walk,
               [&](std::string_view key, od::value& field, const char* s) {
                 if (EqualFold(key, "cpu_stats")) {
                   Walk::Scope scope(walk, s, "cpu_stats");
                   DecodeCPUStats(field, out.CPUStats, walk);
                 } else if (EqualFold(key, "precpu_stats")) {
                   Walk::Scope scope(walk, s, "precpu_stats");
                   DecodeCPUStats(field, out.PreCPUStats, walk);
                 } else if (EqualFold(key, "memory_stats")) {
                   Walk::Scope scope(walk, s, "memory_stats");
                   DecodeMemoryStats(field, out.MemoryStats, walk);
                 }
               });
}

void DecodeContainer(od::value& v, Container& out, Walk& walk) {
  DecodeObject(v, "Container", "types.Container", walk,
               [&](std::string_view key, od::value& field, const char* s) {
                 if (EqualFold(key, "Id")) {
                   Walk::Scope scope(walk, s, "Id");
                   DecodeString(field, out.ID, walk);
                 } else if (EqualFold(key, "Names")) {
                   Walk::Scope scope(walk, s, "Names");
                   DecodeArray(
                       field, out.Names, "[]string", walk,
                       [&](od::value& e, std::string& name) { DecodeString(e, name, walk); });
                 } else if (EqualFold(key, "Image")) {
                   Walk::Scope scope(walk, s, "Image");
                   DecodeString(field, out.Image, walk);
                 } else if (EqualFold(key, "State")) {
                   Walk::Scope scope(walk, s, "State");
                   DecodeString(field, out.State, walk);
                 }
               });
}

template <class V>
void DecodeListValue(V& v, std::vector<Container>& out, Walk& walk) {
  DecodeArray(v, out, "[]types.Container", walk,
              [&](od::value& e, Container& c) { DecodeContainer(e, c, walk); });
}

// Runs `decode` over the first JSON value of `body`, with Go's syntax errors, and with invalid
// UTF-8 inside strings replaced rather than refused.
template <class F>
std::optional<Error> DecodeDocument(std::string_view body, F decode) {
  const ScannedValue scanned = ScanFirstValue(body);
  if (scanned.err) return scanned.err;
  std::string_view value = body.substr(scanned.begin, scanned.end - scanned.begin);
  thread_local od::parser parser;
  thread_local std::string buffer;
  std::string replaced;
  for (int attempt = 0; attempt < 2; ++attempt) {
    buffer.reserve(value.size() + simdjson::SIMDJSON_PADDING);
    buffer.assign(value);
    od::document doc;
    auto err = parser.iterate(buffer.data(), buffer.size(), buffer.capacity()).get(doc);
    if (err == simdjson::UTF8_ERROR && attempt == 0) {
      replaced = ReplaceInvalidUTF8(value);
      value = replaced;
      continue;
    }
    if (err != simdjson::SUCCESS)
      return Error(std::string("json: ") + simdjson::error_message(err));
    Walk walk;
    decode(doc, walk);
    return walk.error();
  }
  return Error("json: invalid UTF-8");
}

}  // namespace

StatsDecodeResult DecodeStatsPartial(std::string_view body) {
  StatsDecodeResult r;
  r.Err = DecodeDocument(body, [&](od::document& doc, Walk& walk) {
    StatsJSON value;
    DecodeStatsValue(doc, value, walk);
    r.Stats = std::move(value);
  });
  return r;
}

tl::expected<StatsJSON, Error> DecodeStats(std::string_view body) {
  StatsDecodeResult r = DecodeStatsPartial(body);
  if (r.Err) return tl::unexpected(std::move(*r.Err));
  return std::move(r.Stats);
}

ContainerListResult DecodeContainerList(std::string_view body) {
  ContainerListResult r;
  r.Err = DecodeDocument(body, [&](od::document& doc, Walk& walk) {
    std::vector<Container> list;
    DecodeListValue(doc, list, walk);
    r.Containers = std::move(list);
  });
  return r;
}

}  // namespace hullwatch::metrics
