// The help output, the manual page and the shell completions.

#include <algorithm>

#include "platform/flags/parser_impl.h"
#include "platform/text/go_format.h"

namespace hullwatch::platform::flags {
namespace {

// A left text this long or longer does not widen the shared column; its help starts on the next
// line instead.
constexpr std::size_t kMaxColumn = 30;

// ASCII-only and locale-free; other bytes pass through unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LeftText(const Option& o) {
  // With no letter, four spaces stand in for "-v, " so the long names line up, e.g. "-v,
  // --verbose" over "    --quiet".
  std::string left =
      o.letter != '\0' ? std::string("-") + o.letter + ", --" + o.name : "    --" + o.name;
  if (o.TakesValue()) {
    // Examples: no default gives "--port=PORT", a text default is quoted ("--name=\"x\""), and any
    // other default is shown raw.
    if (!o.default_text) {
      left += "=" + Upper(o.name);
    } else if (o.kind == Kind::kText) {
      left += "=" + text::Quote(*o.default_text);
    } else {
      left += "=" + *o.default_text;
    }
  }
  return left;
}

// Pointers into impl.options in declaration order; they stay valid only while options is not
// resized.
std::vector<const Option*> Visible(const Parser::Impl& impl) {
  std::vector<const Option*> out;
  for (const auto& o : impl.options) {
    if (!o.hidden) out.push_back(&o);
  }
  return out;
}

// Roff text: backslashes escaped, and a leading dot or quote kept from reading as a request.
std::string Roff(std::string_view s) {
  // Hyphens are also escaped, so "--x" becomes "\-\-x". The leading-dot check runs on the escaped
  // text.
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A name usable as a shell function name.
std::string Identifier(std::string_view program) {
  // Each byte outside ASCII letters and digits becomes '_', e.g. "hull-watch.v2" gives
  // "hull_watch_v2".
  std::string id;
  for (char c : program) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id += ok ? c : '_';
  }
  return id;
}

// Single-quoted for the shell.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote, then reopens: "it's" becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// Greedy word wrap on spaces, tabs and newlines; a word longer than the limit sits alone and
// unsplit. Example: "aa bb cc" with limit 5 gives "aa bb" and "cc". A limit below 1 counts as 1.
std::vector<std::string> Wrap(std::string_view text, int limit) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t max = limit < 1 ? 1 : static_cast<std::size_t>(limit);
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    // Reached only when trailing whitespace ran to the end of the text.
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    if (!line.empty() && line.size() + 1 + word.size() > max) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  // Empty or blank text still yields one empty line, so HelpText can always read lines[0].
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string HelpText(const Parser::Impl& impl, const std::string& program, int width) {
  std::vector<std::pair<std::string, const Option*>> rows;
  std::size_t column = 0;
  for (const Option* o : Visible(impl)) {
    rows.emplace_back(LeftText(*o), o);
    if (rows.back().first.size() < kMaxColumn) column = std::max(column, rows.back().first.size());
  }
  // The two-space indent plus column plus the two-space gap: where every help line starts.
  const std::string offset(column + 4, ' ');
  std::string out = "usage: " + program + " [<flags>]\n\nFlags:\n";
  for (const auto& [left, o] : rows) {
    // Example: width 80 and column 20 leave 56 characters per help line; very narrow widths fall
    // back to Wrap's minimum of 1.
    auto lines = Wrap(o->help, width - static_cast<int>(column) - 4);
    out += "  " + left;
    if (left.size() < column) out.append(column - left.size(), ' ');
    out += "  ";
    if (left.size() >= kMaxColumn) out += "\n" + offset;
    out += lines[0] + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += offset + lines[i] + "\n";
  }
  return out + "\n";
}

std::string ManPage(const Parser::Impl& impl, const std::string& program) {
  std::string out = ".TH " + Roff(Upper(program)) + " 1\n";
  out += ".SH NAME\n" + Roff(program) + "\n";
  out += ".SH SYNOPSIS\n.B " + Roff(program) + "\n[<flags>]\n";
  out += ".SH DESCRIPTION\n";
  out += ".SH OPTIONS\n";
  for (const Option* o : Visible(impl)) {
    // For letterless options, substr(4) drops the alignment padding that LeftText added.
    out += ".TP\n\\fB" + Roff(LeftText(*o).substr(o->letter != '\0' ? 0 : 4)) + "\\fR\n";
    out += Roff(o->help) + "\n";
  }
  return out;
}

std::string Completions(const Parser::Impl& impl, const std::vector<std::string>& words) {
  // words are the command-line words after the program; the last one, possibly empty, is being
  // completed.
  std::string cur = words.empty() ? "" : words.back();
  if (words.size() >= 2) {
    // After an option that wants its value as the next word, leave it to the shell.
    const std::string& prev = words[words.size() - 2];
    for (const auto& o : impl.options) {
      if (!o.TakesValue()) continue;
      if (prev == "--" + o.name || (o.letter != '\0' && prev == std::string("-") + o.letter)) {
        return "";
      }
    }
  }
  // Empty output leaves a non-flag word to the shell's default completion (bash -o default, zsh
  // _files).
  if (!cur.empty() && cur[0] != '-') return "";
  std::string out;
  for (const Option* o : Visible(impl)) {
    std::string name = "--" + o->name;
    if (!name.starts_with(cur)) continue;
    bool used = false;
    // The last word is skipped because it is the one being typed. A letter match also takes
    // combined forms such as "-vx".
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      const std::string& w = words[i];
      used = used || w == name || w.starts_with(name + "=") ||
             (o->letter != '\0' && w.size() >= 2 && w[0] == '-' && w[1] == o->letter);
    }
    // One name per line, matching the newline IFS in the bash script and the (f) split in the zsh
    // script.
    if (!used) out += name + "\n";
  }
  return out;
}

std::string BashScript(const std::string& program) {
  std::string fn = "_" + Identifier(program) + "_complete";
  // The script calls the program with --completion-bash and words 1 through COMP_CWORD, then
  // compgen filters the reply against the current word.
  return "# bash completion for " + program + "\n" + fn +
         "() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" --completion-bash "
         "\"${COMP_WORDS[@]:1:COMP_CWORD}\" 2>/dev/null)\" -- \"$cur\"))\n"
         "}\n"
         "complete -o default -F " +
         fn + " " + ShellQuote(program) + "\n";
}

std::string ZshScript(const std::string& program) {
  std::string fn = "_" + Identifier(program) + "_complete";
  // zsh passes words 2 through CURRENT to the same --completion-bash output and offers files when
  // no option names come back.
  return "#compdef " + program + "\n" + fn +
         "() {\n"
         "  local -a opts\n"
         "  opts=(${(f)\"$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" "
         "2>/dev/null)\"})\n"
         "  if (( ${#opts} )); then\n"
         "    compadd -- \"${opts[@]}\"\n"
         "  else\n"
         "    _files\n"
         "  fi\n"
         "}\n"
         "compdef " +
         fn + " " + ShellQuote(program) + "\n";
}

}  // namespace hullwatch::platform::flags
