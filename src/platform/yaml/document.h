#pragma once
// Document: the node tree of the first YAML document of a text, with lines, tags and styles,
// aliases resolved to their anchored nodes. Immutable after parsing, safe to share for reading.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "platform/text/error.h"

namespace hullwatch::platform::yaml {

enum class NodeKind { kScalar, kMapping, kSequence };
enum class ScalarStyle { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

struct Node {
  NodeKind kind = NodeKind::kScalar;
  std::string tag;  // the explicit tag in full form ("tag:yaml.org,2002:str"), or empty
  ScalarStyle style = ScalarStyle::kPlain;
  std::string value;  // the text of a scalar
  int line = 0;       // 1-based line where the node starts
  // Aliases point at the anchored node, so a node may be reached more than once.
  std::vector<std::pair<const Node*, const Node*>> pairs;  // mapping entries in document order
  std::vector<const Node*> items;                          // sequence entries
};

class Document {
 public:
  const Node& Root() const { return *root_; }

  // Parses the first document of `text`; later documents are not read. nullopt when the text
  // holds no document (empty, or only comments). A syntax error reads "yaml: line N: <problem>".
  static tl::expected<std::optional<Document>, Error> ParseFirst(std::string_view text);

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  const Node* root_ = nullptr;
};

// Short tag form as error texts show it: "tag:yaml.org,2002:int" -> "!!int".
std::string ShortTag(std::string_view tag);

}  // namespace hullwatch::platform::yaml
