/*
 * Checks the node tree built by Document::ParseFirst. Mapping pairs keep document order and
 * duplicate keys, and each node records its line, scalar style and tag in full form. An alias
 * shares its anchored node. ShortTag rewrites the standard long tag prefix to "!!" and leaves
 * local tags as they are.
 */
#include "platform/yaml/document.h"

#include <gtest/gtest.h>

namespace hullwatch::platform::yaml {
namespace {

TEST(Document, NodesKeepOrderLinesStylesAndTags) {
  auto doc = Document::ParseFirst(
      "# comment\n"
      "a: &x plain\n"
      "b: 'single'\n"
      "c: \"double\"\n"
      "d: !!str 5\n"
      "e: *x\n"
      "f:\n"
      "  - |\n"
      "    block\n"
      "a: again\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().Text();
  // The outer expected carries parse errors, and the inner optional is empty when the input holds
  // no document.
  ASSERT_TRUE(doc->has_value());
  const Node& root = (*doc)->Root();
  ASSERT_EQ(root.kind, NodeKind::kMapping);
  // There are seven pairs because the repeated key "a" is kept rather than merged.
  ASSERT_EQ(root.pairs.size(), 7u);
  struct Want {
    std::string key;
    int line;
    ScalarStyle style;
    std::string value;
    std::string tag;
  } want[] = {
      {"a", 2, ScalarStyle::kPlain, "plain", ""},
      {"b", 3, ScalarStyle::kSingleQuoted, "single", ""},
      {"c", 4, ScalarStyle::kDoubleQuoted, "double", ""},
      {"d", 5, ScalarStyle::kPlain, "5", "tag:yaml.org,2002:str"},
      {"e", 2, ScalarStyle::kPlain, "plain", ""},  // the alias is the anchored node
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(root.pairs[i].first->value, want[i].key);
    const Node& v = *root.pairs[i].second;
    EXPECT_EQ(v.line, want[i].line);
    EXPECT_EQ(v.style, want[i].style);
    EXPECT_EQ(v.value, want[i].value);
    EXPECT_EQ(v.tag, want[i].tag);
  }
  // Compares the node pointers, so an alias reuses the anchored node instead of copying it.
  EXPECT_EQ(root.pairs[4].second, root.pairs[0].second);
  const Node& seq = *root.pairs[5].second;
  ASSERT_EQ(seq.kind, NodeKind::kSequence);
  ASSERT_EQ(seq.items.size(), 1u);
  EXPECT_EQ(seq.items[0]->style, ScalarStyle::kLiteral);
  EXPECT_EQ(seq.items[0]->value, "block\n");
  EXPECT_EQ(root.pairs[6].second->value, "again");  // duplicates are kept for the decoder
}

TEST(Document, ShortTags) {
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:int"), "!!int");
  EXPECT_EQ(ShortTag("!custom"), "!custom");
}

}  // namespace
}  // namespace hullwatch::platform::yaml
