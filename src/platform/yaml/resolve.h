#pragma once
// YAML 1.1 typing of scalars: what a scalar's text means, by its tag and style.

#include <cstdint>
#include <string>
#include <variant>

#include "platform/yaml/document.h"

namespace hullwatch::platform::yaml {

struct Null {};
struct Merge {};
struct Timestamp {};

struct Resolved {
  std::string tag;  // full form: "tag:yaml.org,2002:int"
  std::variant<Null, bool, int64_t, uint64_t, double, Timestamp, Merge, std::string> value;
};

// Types a scalar node: plain scalars by their look (bool words, ints in bases 2/8/10/16 with "_",
// floats, nulls, timestamps), other styles as text; an explicit tag overrides where it can.
Resolved Resolve(const Node& scalar);

}  // namespace hullwatch::platform::yaml
