/*
 * Turns template text into a tree of text, field and range nodes in a single left-to-right pass,
 * then walks that tree against TemplateData to append output. The parser keeps a stack of node
 * lists, the top level plus one per open range body, and holds each range node aside until its
 * {{end}}. Trim markers remove whitespace from the neighbouring text chunks. The executor looks up
 * fields in the current record's text map and lists in its lists map, and recurses with each list
 * item as the new dot. The parsed tree is const and shared, so copies of a TextTemplate use one
 * tree.
 */
#include "server/text_template.h"

#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/go_format.h"

namespace hullwatch::server {

using platform::text::Sprintf;

// Only Field and Range nodes get line and col set; on Text nodes these stay zero.
struct TextTemplate::Node {
  enum class Kind { Text, Field, Range };
  Kind kind = Kind::Text;
  std::string text;  // Text: the bytes; Field and Range: the field name without the dot
  int line = 0;      // of the action, for errors
  int col = 0;
  std::vector<Node> body;  // Range
};

namespace {

using Node = TextTemplate::Node;

using platform::text::IsSpace;
using platform::text::TrimSpace;

// Bytes of 0x80 and above count as identifier characters, so a name written in UTF-8 letters is
// accepted.
bool IsIdentChar(char c) {
  return platform::text::IsAlnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

class Parser {
 public:
  Parser(std::string name, std::string_view text) : name_(std::move(name)), text_(text) {}

  tl::expected<std::vector<Node>, Error> Run() {
    // A stack of open lists: the top level, then each open range's body.
    std::vector<std::vector<Node>> stack(1);
    // Invariant: the stack always holds one more list than open_ranges has entries, and the top of
    // the stack is the body of the last open range.
    std::vector<Node> open_ranges;
    bool trim_next = false;
    while (pos_ < text_.size()) {
      size_t start = text_.find("{{", pos_);
      std::string_view chunk = text_.substr(
          pos_, start == std::string_view::npos ? std::string_view::npos : start - pos_);
      // A "-}}" on the previous action strips the leading whitespace of this chunk.
      if (trim_next) {
        while (!chunk.empty() && IsSpace(chunk.front())) chunk.remove_prefix(1);
      }
      // A dash counts as a trim marker only when whitespace follows it, so "{{- .X}}" trims while
      // "{{-3}}" does not. The bound check keeps the read of start+3 in range.
      bool trim_left = start != std::string_view::npos && start + 3 < text_.size() &&
                       text_[start + 2] == '-' && IsSpace(text_[start + 3]);
      if (trim_left) {
        while (!chunk.empty() && IsSpace(chunk.back())) chunk.remove_suffix(1);
      }
      if (!chunk.empty()) {
        Node n;
        n.text = std::string(chunk);
        stack.back().push_back(std::move(n));
      }
      if (start == std::string_view::npos) break;

      int line = LineAt(start);
      int col = static_cast<int>(start - LineStart(start));
      size_t inner = start + 2 + (trim_left ? 2 : 0);
      // FindClose looks for the closing braces, skipping past any "}}" that sits inside a comment.
      size_t close = FindClose(inner);
      if (close == std::string_view::npos) return Fail(line, "unclosed action");
      std::string_view action = text_.substr(inner, close - inner);
      trim_next = false;
      size_t after = close + 2;
      // The dash must have whitespace before it, so "{{.X -}}" sets the trim and drops " -" from
      // the action.
      if (action.size() >= 2 && action.back() == '-' && IsSpace(action[action.size() - 2])) {
        trim_next = true;
        action.remove_suffix(2);
      }
      // pos_ moves past the action before any continue, so comments and {{end}} are never read
      // again.
      pos_ = after;

      std::string_view body = TrimSpace(action);
      if (body.starts_with("/*")) {
        if (body.size() < 4 || !body.ends_with("*/")) return Fail(line, "unclosed comment");
        continue;
      }
      if (body.empty()) return Fail(line, "missing value for command");
      // For example, in "{{range .L}}x{{end}}" the range opens a second list and "x" goes into it.
      // {{end}} then moves that list into the range's body and appends the range to the enclosing
      // list.
      if (body == "end") {
        if (open_ranges.empty()) return Fail(line, "unexpected {{end}}");
        Node r = std::move(open_ranges.back());
        open_ranges.pop_back();
        r.body = std::move(stack.back());
        stack.pop_back();
        stack.back().push_back(std::move(r));
        continue;
      }
      // The command word ends at the first whitespace, so "rangex" is not a range; it falls
      // through to FieldName and fails as an undefined function.
      std::string_view word = body.substr(0, body.find_first_of(" \t\r\n"));
      if (word == "range") {
        std::string_view arg = TrimSpace(body.substr(word.size()));
        if (arg.empty()) return Fail(line, "missing value for range");
        auto field = FieldName(line, arg);
        if (!field) return tl::unexpected(field.error());
        Node r;
        r.kind = Node::Kind::Range;
        r.text = *field;
        r.line = line;
        r.col = col;
        open_ranges.push_back(std::move(r));
        stack.emplace_back();
        continue;
      }
      // Anything that is not a comment, end or range must be a single field reference.
      auto field = FieldName(line, body);
      if (!field) return tl::unexpected(field.error());
      Node f;
      f.kind = Node::Kind::Field;
      f.text = *field;
      f.line = line;
      f.col = col;
      stack.back().push_back(std::move(f));
    }
    // A range still open at the end of the text is reported on the last line.
    if (!open_ranges.empty()) return Fail(LineAt(text_.size()), "unexpected EOF");
    return std::move(stack.front());
  }

 private:
  // The "}}" that ends the action opened before `from`; a comment may hold "}}" of its own.
  size_t FindClose(size_t from) const {
    size_t body = from;
    while (body < text_.size() && IsSpace(text_[body])) ++body;
    if (text_.compare(body, 2, "/*") == 0) {
      size_t end = text_.find("*/", body + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      return text_.find("}}", end + 2);
    }
    return text_.find("}}", from);
  }

  // ".Name" -> "Name"; "." -> "" (the dot itself).
  tl::expected<std::string, Error> FieldName(int line, std::string_view arg) const {
    // Callers never pass an empty arg. Without a dot, "foo" is reported as function "foo" not
    // defined and "1" as unexpected "1" in command.
    if (arg.front() != '.') {
      size_t n = 0;
      while (n < arg.size() && IsIdentChar(arg[n])) ++n;
      if (n > 0 && platform::text::IsAlpha(arg[0])) {
        return Fail(line, Sprintf("function %q not defined", arg.substr(0, n)));
      }
      return Fail(line, Sprintf("unexpected %q in command", arg.substr(0, 1)));
    }
    size_t n = 1;
    while (n < arg.size() && IsIdentChar(arg[n])) ++n;
    // Anything after the name fails, so ".A.B" gives unexpected ".B" in operand, while "." alone
    // yields the empty name.
    if (n < arg.size()) {
      return Fail(line, Sprintf("unexpected %q in operand", TrimSpace(arg.substr(n))));
    }
    return std::string(arg.substr(1));
  }

  size_t LineStart(size_t at) const {
    // Example: for "ab\ncd{{" and at=5, the search from 4 finds the newline at 2 and returns 3, so
    // the column is 2.
    size_t nl = text_.rfind('\n', at == 0 ? 0 : at - 1);
    return (nl == std::string_view::npos || at == 0) ? 0 : nl + 1;
  }

  int LineAt(size_t at) const {
    // Lines are numbered from 1, counting newlines before `at`.
    int line = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i) line += text_[i] == '\n';
    return line;
  }

  tl::unexpected<Error> Fail(int line, const std::string& what) const {
    // For example: template: landingPage:3: unexpected EOF.
    return tl::unexpected(Error(Sprintf("template: %s:%d: %s", name_, line, what)));
  }

  std::string name_;
  std::string_view text_;
  size_t pos_ = 0;
};

class Executor {
 public:
  // Both the name and the output are borrowed references and must outlive the Executor.
  Executor(const std::string& name, std::string& out) : name_(name), out_(out) {}

  tl::expected<void, Error> Walk(const std::vector<Node>& nodes, const TemplateData& dot) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::Text:
          out_ += n.text;
          break;
        case Node::Kind::Field: {
          auto it = dot.text.find(n.text);
          if (it == dot.text.end()) return Fail(n, dot, "print");
          out_ += it->second;
          break;
        }
        case Node::Kind::Range: {
          auto it = dot.lists.find(n.text);
          if (it == dot.lists.end()) return Fail(n, dot, "range over");
          // An empty list writes nothing. Each item becomes the dot for the body, and the first
          // error stops the walk with partial output already appended.
          for (const TemplateData& item : it->second) {
            auto r = Walk(n.body, item);
            if (!r) return r;
          }
          break;
        }
      }
    }
    return {};
  }

 private:
  tl::unexpected<Error> Fail(const Node& n, const TemplateData& dot, std::string_view use) const {
    std::string what;
    // An empty name is the dot itself. A name found in the other map, such as printing a list,
    // gets "can't print field". An unknown name gets "can't evaluate field". The column reported
    // is col+2.
    if (n.text.empty()) {
      what = Sprintf("can't %s %s", use, dot.type_name);
    } else if (dot.text.contains(n.text) || dot.lists.contains(n.text)) {
      what = Sprintf("can't %s field %s in type %s", use, n.text, dot.type_name);
    } else {
      what = Sprintf("can't evaluate field %s in type %s", n.text, dot.type_name);
    }
    return tl::unexpected(Error(Sprintf("template: %s:%d:%d: executing %q at <.%s>: %s", name_,
                                        n.line, n.col + 2, name_, n.text, what)));
  }

  const std::string& name_;
  std::string& out_;
};

}  // namespace

tl::expected<TextTemplate, Error> TextTemplate::Parse(std::string name, std::string_view text) {
  // The parser takes its own copy of name, so name can still be moved into the template
  // afterwards.
  auto nodes = Parser(name, text).Run();
  if (!nodes) return tl::unexpected(nodes.error());
  return TextTemplate(std::move(name),
                      std::make_shared<const std::vector<Node>>(std::move(*nodes)));
}

tl::expected<void, Error> TextTemplate::Execute(std::string& out, const TemplateData& data) const {
  // Each call makes a fresh Executor, so concurrent calls share nothing but the const node tree.
  return Executor(name_, out).Walk(*nodes_, data);
}

}  // namespace hullwatch::server
