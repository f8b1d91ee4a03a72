/*
 * Turns the first YAML document of a text into a tree of Nodes owned by a Document, by walking
 * libfyaml's event stream. Reader owns the diagnostics object and the parser for one parse, and
 * turns the first collected diagnostic into an error. ParseFirst pulls events and keeps a stack of
 * open collections. It attaches each finished node to its parent or as the root, and resolves
 * aliases through an anchor table. Nodes are heap-allocated and kept in the document, so raw
 * pointers between them stay valid.
 */
#include "platform/yaml/document.h"

#include "platform/text/go_format.h"

#include <libfyaml.h>

#include <map>

namespace hullwatch::platform::yaml {
namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// Yields "" for a missing token or text, so absent tags and anchors read as empty.
std::string TokenText(fy_token* token) {
  if (token == nullptr) return "";
  size_t len = 0;
  const char* text = fy_token_get_text(token, &len);
  return text == nullptr ? "" : std::string(text, len);
}

// Owns the libfyaml objects of one parse.
class Reader {
 public:
  explicit Reader(std::string_view text) {
    fy_diag_cfg dc;
    fy_diag_cfg_default(&dc);
    // With no output stream and errors collected, diagnostics are held for SyntaxError instead of
    // being printed.
    dc.fp = nullptr;
    dc.level = FYET_ERROR;
    diag_ = fy_diag_create(&dc);
    if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg cfg{};
    // Duplicate keys are accepted here and left to the decoder, where the later one wins; YAML 1.1
    // applies when the text names no version.
    cfg.flags =
        static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_1 |
                                        FYPCF_ALLOW_DUPLICATE_KEYS | FYPCF_DISABLE_MMAP_OPT);
    cfg.diag = diag_;
    parser_ = fy_parser_create(&cfg);
    if (parser_ != nullptr) fy_parser_set_string(parser_, text.data(), text.size());
  }
  ~Reader() {
    if (parser_ != nullptr) fy_parser_destroy(parser_);
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  fy_parser* parser() const { return parser_; }

  // The reader's first complaint as "yaml: line N: <problem>".
  Error SyntaxError(int fallback_line) {
    void* iter = nullptr;
    if (diag_ != nullptr) {
      // Only the first collected error is reported. Its line is used when positive; otherwise the
      // line of the last event seen is used.
      if (fy_diag_error* e = fy_diag_errors_iterate(diag_, &iter); e != nullptr && e->msg) {
        return Error("yaml: line " + std::to_string(e->line > 0 ? e->line : fallback_line) + ": " +
                     e->msg);
      }
    }
    return Error("yaml: line " + std::to_string(fallback_line) + ": invalid document");
  }

 private:
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
};

// Frees an event when it leaves scope.
struct EventHolder {
  fy_parser* parser;
  fy_event* event;
  // Runs at the end of each loop pass and on every early return, so no event is left unfreed.
  ~EventHolder() { fy_parser_event_free(parser, event); }
};

ScalarStyle StyleOf(fy_token* token) {
  if (token == nullptr) return ScalarStyle::kPlain;
  switch (fy_token_scalar_style(token)) {
    case FYSS_SINGLE_QUOTED:
      return ScalarStyle::kSingleQuoted;
    case FYSS_DOUBLE_QUOTED:
      return ScalarStyle::kDoubleQuoted;
    case FYSS_LITERAL:
      return ScalarStyle::kLiteral;
    case FYSS_FOLDED:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCorePrefix)) return "!!" + std::string(tag.substr(kCorePrefix.size()));
  return std::string(tag);
}

tl::expected<std::optional<Document>, Error> Document::ParseFirst(std::string_view text) {
  // libfyaml can loop forever on some invalid UTF-8 (in a directive), so refuse it up front. A
  // character never spans a line end, so checking line by line finds the line to report.
  if (!platform::text::ValidUTF8(text)) {
    int line = 1;
    // Each pass checks one line, so `line` stops at the first line holding invalid bytes; `start
    // <= size` also covers the text after a final newline.
    for (std::size_t start = 0; start <= text.size(); ++line) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      if (!platform::text::ValidUTF8(text.substr(start, end - start))) break;
      start = end + 1;
    }
    return tl::unexpected(
        Error("yaml: line " + std::to_string(line) + ": invalid UTF-8 in the input"));
  }
  Reader reader(text);
  if (reader.parser() == nullptr) return tl::unexpected(Error("yaml: cannot create a parser"));

  Document doc;
  struct Frame {
    Node* node;
    std::vector<const Node*> children;
    std::string anchor;
  };
  // One frame per open collection, gathering children until its end event.
  std::vector<Frame> stack;
  std::map<std::string, const Node*, std::less<>> anchors;
  bool in_document = false;
  int line = 1;

  // A finished node with no open collection above it becomes the document's root.
  auto attach = [&](const Node* node) {
    if (stack.empty()) {
      doc.root_ = node;
    } else {
      stack.back().children.push_back(node);
    }
  };
  auto make = [&](NodeKind kind, fy_event* event) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    // `line` keeps the last known 1-based line, so a node whose event has no mark reuses it.
    if (const fy_mark* mark = fy_event_start_mark(event); mark != nullptr && mark->line >= 0) {
      line = mark->line + 1;
    }
    node->line = line;
    node->tag = TokenText(fy_event_get_tag_token(event));
    Node* raw = node.get();
    doc.nodes_.push_back(std::move(node));
    return raw;
  };

  for (;;) {
    fy_event* event = fy_parser_parse(reader.parser());
    if (event == nullptr) {
      if (fy_parser_get_stream_error(reader.parser())) {
        return tl::unexpected(reader.SyntaxError(line));
      }
      break;
    }
    EventHolder holder{reader.parser(), event};
    switch (event->type) {
      case FYET_DOCUMENT_START:
        in_document = true;
        break;
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        bool mapping = event->type == FYET_MAPPING_START;
        Node* node = make(mapping ? NodeKind::kMapping : NodeKind::kSequence, event);
        stack.push_back({node, {}, TokenText(fy_event_get_anchor_token(event))});
        break;
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END: {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        if (frame.node->kind == NodeKind::kMapping) {
          // Children arrive as key, value, key, value; an unpaired last child is dropped.
          for (std::size_t i = 0; i + 1 < frame.children.size(); i += 2) {
            frame.node->pairs.emplace_back(frame.children[i], frame.children[i + 1]);
          }
        } else {
          frame.node->items = std::move(frame.children);
        }
        // A collection's anchor is registered only at its end, so an alias inside the collection
        // cannot resolve to it.
        if (!frame.anchor.empty()) anchors[frame.anchor] = frame.node;
        attach(frame.node);
        break;
      }
      case FYET_SCALAR: {
        Node* node = make(NodeKind::kScalar, event);
        fy_token* value = fy_event_get_token(event);
        node->value = TokenText(value);
        node->style = StyleOf(value);
        std::string anchor = TokenText(fy_event_get_anchor_token(event));
        // A later anchor with the same name replaces the earlier one for the aliases that follow.
        if (!anchor.empty()) anchors[anchor] = node;
        attach(node);
        break;
      }
      case FYET_ALIAS: {
        if (const fy_mark* mark = fy_event_start_mark(event); mark != nullptr && mark->line >= 0) {
          line = mark->line + 1;
        }
        std::string name = TokenText(fy_event_get_token(event));
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return tl::unexpected(Error("yaml: line " + std::to_string(line) + ": unknown anchor '" +
                                      name + "' referenced"));
        }
        // The aliased node is attached again rather than copied, so the tree may share nodes.
        attach(it->second);
        break;
      }
      default:
        break;
    }
    // Stops after the first document, so later documents are never read.
    if (event->type == FYET_DOCUMENT_END || event->type == FYET_STREAM_END) break;
  }
  // A stream with no document, or a document without content, gives an empty optional, not an
  // error.
  if (!in_document || doc.root_ == nullptr) return std::optional<Document>();
  return std::optional<Document>(std::move(doc));
}

}  // namespace hullwatch::platform::yaml
