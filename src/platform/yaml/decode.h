#pragma once
// Decoding a YAML document into a record through field bindings, with YAML 1.1 typing of plain
// scalars, merge keys, later-duplicate-wins and a list of misfits. A Record only borrows its
// fields; decode on one thread at a time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "platform/text/error.h"
#include "platform/yaml/document.h"

namespace hullwatch::platform::yaml {

// The keys of one record and the fields they fill. `type_name` is the kind named in misfit
// lines ("exporter.Config").
class Record {
 public:
  // Out of line: Binding is still incomplete here (clang's C++20 vector insists).
  explicit Record(std::string type_name);

  Record& Text(std::string key, std::string* field);
  Record& Bool(std::string key, bool* field);
  Record& Int(std::string key, int64_t* field);
  Record& Duration(std::string key, std::chrono::nanoseconds* field);
  Record& Nested(std::string key, Record record);

  const std::string& TypeName() const { return type_name_; }

  struct Binding;

 private:
  friend class Decoder;
  std::string type_name_;
  std::vector<Binding> bindings_;
};

struct Record::Binding {
  std::string key;
  std::variant<std::string*, bool*, int64_t*, std::chrono::nanoseconds*, Record> field;
};

// Decodes `root` into `record`. Fields whose values do not fit keep their values and are listed
// in one error: "yaml: unmarshal errors:\n  line N: cannot unmarshal !!str `9100` into int64".
tl::expected<void, Error> Decode(const Node& root, const Record& record);

// Parses and decodes the first document of `text`; a text without a document changes nothing and
// is no error.
tl::expected<void, Error> Unmarshal(std::string_view text, const Record& record);

// Like Unmarshal, but a text without a document is the error "EOF".
tl::expected<void, Error> DecodeFirst(std::string_view text, const Record& record);

}  // namespace hullwatch::platform::yaml
