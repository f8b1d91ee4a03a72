/*
 * Decodes a parsed YAML node tree into fields bound by a Record, reporting type mismatches as
 * misfits instead of stopping. Decode runs a Decoder over the root, which matches each mapping key
 * to a binding and writes the converted scalar through the binding's pointer. It also recurses
 * into nested records and merge-key sources. A shared step count, or a thrown Fatal, ends runaway
 * aliasing or malformed merges. Misfits are gathered with their lines, then sorted by line and
 * joined into one error.
 */
#include "platform/yaml/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/text/go_format.h"
#include "platform/yaml/resolve.h"

namespace hullwatch::platform::yaml {
namespace {

// Merge keys may name the same maps many times over; this bounds the work a document can ask for.
constexpr int kMaxSteps = 100000;

// One field that could not take its value; `line` orders the final report.
struct Misfit {
  int line;
  std::string text;
};

// Ends decoding with an error that is not a misfit.
struct Fatal {
  std::string text;
};

// A value as misfit lines show it: 11 characters or more are cut to 7 and "...".
std::string Shown(const std::string& value) {
  // Counts runes, not bytes, and records the byte offset where the eighth rune begins.
  // "abcdefghijk" (11 runes) becomes "abcdefg...", while a 10-rune value is shown whole.
  std::size_t chars = 0, cut = value.size();
  for (std::size_t i = 0; i < value.size(); i += platform::text::DecodeRune(value, i).second) {
    if (chars == 7) cut = i;
    ++chars;
  }
  return chars >= 11 ? value.substr(0, cut) + "..." : value;
}

std::optional<int64_t> ToInt64(const Resolved& r) {
  if (auto* i = std::get_if<int64_t>(&r.value)) return *i;
  if (auto* u = std::get_if<uint64_t>(&r.value)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(*u);
    }
    return std::nullopt;
  }
  // A float is truncated toward zero (1.9 gives 1) and is accepted only inside the int64 range;
  // NaN fails both comparisons and gives no value.
  if (auto* f = std::get_if<double>(&r.value)) {
    double t = std::trunc(*f);
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<int64_t>(t);
  }
  return std::nullopt;
}

bool IsMerge(const Node& key) {
  // A quoted "<<" without a tag is an ordinary key; only a plain "<<" or one tagged as merge
  // starts a merge.
  if (key.kind != NodeKind::kScalar || key.value != "<<") return false;
  return (key.tag.empty() && key.style == ScalarStyle::kPlain) ||
         key.tag == "tag:yaml.org,2002:merge";
}

}  // namespace

// Walks a document into record fields, collecting misfits.
class Decoder {
 public:
  void Top(const Node& root, const Record& record) {
    if (root.kind == NodeKind::kScalar && std::holds_alternative<Null>(Resolve(root).value)) {
      return;  // a document of only a null leaves the record as it is
    }
    Into(root, record);
  }

  // Filled in the order fields are visited; Decode later sorts them by line.
  std::vector<Misfit> misfits;

 private:
  // Sets a field, or every field of a record, to its empty value.
  struct ClearField {
    void operator()(std::string* f) const { f->clear(); }
    void operator()(bool* f) const { *f = false; }
    void operator()(int64_t* f) const { *f = 0; }
    void operator()(std::chrono::nanoseconds* f) const { *f = std::chrono::nanoseconds{0}; }
    void operator()(const Record& r) const {
      for (const auto& b : r.bindings_) std::visit(ClearField{}, b.field);
    }
  };

  // Counts every mapping and field visit, including aliased nodes each time they are reached, so
  // shared anchors cannot multiply the work past kMaxSteps.
  void Step() {
    if (++steps_ > kMaxSteps) throw Fatal{"yaml: document contains excessive aliasing"};
  }

  void Fail(const Node& node, const std::string& tag, const std::string& kind) {
    std::string text = "line " + std::to_string(node.line) + ": cannot unmarshal " + ShortTag(tag);
    if (node.kind == NodeKind::kScalar) text += " `" + Shown(node.value) + "`";
    misfits.push_back({node.line, text + " into " + kind});
  }

  void FailCollection(const Node& node, const std::string& kind) {
    Fail(node,
         node.tag.empty()
             ? (node.kind == NodeKind::kMapping ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq")
             : node.tag,
         kind);
  }

  // Decodes a mapping, then its merged maps for the keys no earlier source has set.
  void Into(const Node& node, const Record& record) {
    std::set<std::string> taken;
    Mapping(node, record, taken);
  }

  // `taken` holds the keys an earlier source already set. This mapping's own keys are added only
  // after its loop, so a key repeated within one mapping is decoded each time and the last copy
  // wins.
  void Mapping(const Node& node, const Record& record, std::set<std::string>& taken) {
    Step();
    if (node.kind != NodeKind::kMapping) {
      if (node.kind == NodeKind::kScalar) {
        Fail(node, Resolve(node).tag, record.TypeName());
      } else {
        FailCollection(node, record.TypeName());
      }
      return;
    }
    std::set<std::string> mine;
    std::vector<const Node*> merges;
    for (const auto& [key, value] : node.pairs) {
      if (IsMerge(*key)) {
        merges.push_back(value);
        continue;
      }
      // Non-scalar keys and keys without a binding are skipped silently.
      if (key->kind != NodeKind::kScalar || taken.contains(key->value)) continue;
      auto it = std::find_if(record.bindings_.begin(), record.bindings_.end(),
                             [k = key](const Record::Binding& b) { return b.key == k->value; });
      if (it == record.bindings_.end()) continue;
      Field(*value, *it);
      mine.insert(key->value);
    }
    // Merged maps are handled after the mapping's own keys, so they fill only what is still unset;
    // among several merges, the first to set a key wins.
    taken.insert(mine.begin(), mine.end());
    for (const Node* merge : merges) {
      if (merge->kind == NodeKind::kMapping) {
        Mapping(*merge, record, taken);
        continue;
      }
      if (merge->kind != NodeKind::kSequence) MergeFailure();
      // Every item is checked before any is decoded, so a bad item ends decoding before this
      // sequence changes a field.
      for (const Node* item : merge->items) {
        if (item->kind != NodeKind::kMapping) MergeFailure();
      }
      for (const Node* item : merge->items) Mapping(*item, record, taken);
    }
  }

  [[noreturn]] static void MergeFailure() {
    throw Fatal{"yaml: map merge requires map or sequence of maps as the value"};
  }

  void Field(const Node& node, const Record::Binding& binding) {
    Step();
    // A nested record gets its own `taken`, so keys of the outer mapping never shadow it; a null
    // clears all of its fields.
    if (const auto* nested = std::get_if<Record>(&binding.field)) {
      if (node.kind == NodeKind::kScalar && std::holds_alternative<Null>(Resolve(node).value)) {
        ClearField{}(*nested);
      } else {
        std::set<std::string> taken;
        Mapping(node, *nested, taken);
      }
      return;
    }
    struct Kind {
      const char* operator()(std::string*) const { return "string"; }
      const char* operator()(bool*) const { return "bool"; }
      const char* operator()(int64_t*) const { return "int64"; }
      const char* operator()(std::chrono::nanoseconds*) const { return "time.Duration"; }
      const char* operator()(const Record&) const { return ""; }
    };
    std::string kind = std::visit(Kind{}, binding.field);
    if (node.kind != NodeKind::kScalar) return FailCollection(node, kind);
    Resolved r = Resolve(node);
    // A null clears the field instead of counting as a misfit.
    if (std::holds_alternative<Null>(r.value)) return std::visit(ClearField{}, binding.field);
    bool fits = false;
    // Any scalar fits a string, taken as its text as written, so 9100 or true is kept verbatim.
    if (auto* text = std::get_if<std::string*>(&binding.field)) {
      **text = node.value;
      fits = true;
    } else if (auto* flag = std::get_if<bool*>(&binding.field)) {
      if (auto* b = std::get_if<bool>(&r.value)) **flag = *b, fits = true;
    } else if (auto* number = std::get_if<int64_t*>(&binding.field)) {
      if (auto n = ToInt64(r)) **number = *n, fits = true;
    } else if (auto* duration = std::get_if<std::chrono::nanoseconds*>(&binding.field)) {
      // A duration takes an integer as nanoseconds or a string accepted by ParseDuration; anything
      // else is a misfit, and the field keeps its value.
      if (auto n = ToInt64(r)) {
        **duration = std::chrono::nanoseconds{*n}, fits = true;
      } else if (auto* s = std::get_if<std::string>(&r.value)) {
        if (auto d = text::ParseDuration(*s)) **duration = *d, fits = true;
      }
    }
    if (!fits) Fail(node, r.tag, kind);
  }

  int steps_ = 0;
};

Record::Record(std::string type_name) : type_name_(std::move(type_name)) {}

Record& Record::Text(std::string key, std::string* field) {
  bindings_.push_back({std::move(key), field});
  return *this;
}
Record& Record::Bool(std::string key, bool* field) {
  bindings_.push_back({std::move(key), field});
  return *this;
}
Record& Record::Int(std::string key, int64_t* field) {
  bindings_.push_back({std::move(key), field});
  return *this;
}
Record& Record::Duration(std::string key, std::chrono::nanoseconds* field) {
  bindings_.push_back({std::move(key), field});
  return *this;
}
// The nested Record is held by value inside the binding, while its own fields remain borrowed
// pointers.
Record& Record::Nested(std::string key, Record record) {
  bindings_.push_back({std::move(key), std::move(record)});
  return *this;
}

// A Fatal discards the misfits gathered so far and returns only its own text. The stable sort
// keeps misfits on the same line in visiting order.
tl::expected<void, Error> Decode(const Node& root, const Record& record) {
  Decoder decoder;
  try {
    decoder.Top(root, record);
  } catch (const Fatal& fatal) {
    return tl::unexpected(Error(fatal.text));
  }
  if (decoder.misfits.empty()) return {};
  std::stable_sort(decoder.misfits.begin(), decoder.misfits.end(),
                   [](const Misfit& a, const Misfit& b) { return a.line < b.line; });
  std::string text = "yaml: unmarshal errors:";
  for (const auto& m : decoder.misfits) text += "\n  " + m.text;
  return tl::unexpected(Error(text));
}

tl::expected<void, Error> Unmarshal(std::string_view text, const Record& record) {
  auto doc = Document::ParseFirst(text);
  if (!doc) return tl::unexpected(doc.error());
  // An absent document leaves the record untouched and succeeds.
  if (!*doc) return {};
  return Decode((*doc)->Root(), record);
}

tl::expected<void, Error> DecodeFirst(std::string_view text, const Record& record) {
  auto doc = Document::ParseFirst(text);
  if (!doc) return tl::unexpected(doc.error());
  if (!*doc) return tl::unexpected(Error("EOF"));
  return Decode((*doc)->Root(), record);
}

}  // namespace hullwatch::platform::yaml
