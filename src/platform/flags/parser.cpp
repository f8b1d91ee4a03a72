/*
 * Parses a command line into registered options. The registrars call Impl::Add, which appends an
 * Option and returns the address of its value field. Parse first clears every value. A Reader then
 * turns the words into tokens: it splits "--name=value" and letter groups and expands "@" files.
 * Each flag and its raw text go into a list, except completion, which answers at once. Once all
 * words are read, help, version and script flags are answered. Then defaults are stored for
 * untyped options, and typed values are converted by Store. MustParse writes a non-proceeding
 * outcome and exits.
 */
#include "platform/flags/parser.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "platform/flags/parser_impl.h"
#include "platform/text/errno_text.h"
#include "platform/text/go_format.h"
#include "platform/text/utf8.h"

namespace hullwatch::platform::flags {
namespace {

// A line of kMaxLine bytes or more in an "@" file, counting a trailing CR, fails the read with
// "token too long".
constexpr std::size_t kMaxLine = 64 * 1024;
// An "@" file is read whole before its lines are parsed, so its size is bounded: "@/dev/zero"
// must end in an error line, not in exhausted memory.
constexpr std::size_t kMaxFileSize = 1024 * 1024;
// Argument files may name further files; these bound a file that names itself.
constexpr int kMaxFileDepth = 16;
// Counts every "@" file opened during one parse, nested or side by side, so the 257th fails even
// at depth 1.
constexpr int kMaxFiles = 256;

// The last element of a path, as Go's filepath.Base gives it.
std::string BaseName(std::string_view path) {
  // Trailing slashes are dropped before the last element is taken: "/usr/bin/" gives "bin", "///"
  // reduces to "/" and stays "/", and an empty path gives ".".
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Either lines or error is filled: every failure path clears the lines, so a caller checks error
// first.
struct FileLines {
  std::vector<std::string> lines;
  std::string error;  // the whole message when not empty
};

// Reads the words of an "@" file: one per line, "#" lines skipped, a trailing CR dropped.
FileLines ReadArgumentsFile(const std::string& name) {
  FileLines result;
  // A bare "@" word reaches here with an empty name.
  if (name.empty()) {
    result.error = "expected @ file to expand arguments from";
    return result;
  }
  // O_CLOEXEC keeps the descriptor out of any program exec'd while it is open.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = "failed to open arguments file " + text::Quote(name) + ": " +
                   text::PathErrorText("open", name, errno);
    return result;
  }
  auto read_failure = [&](const std::string& why) {
    result.lines.clear();
    result.error = "failed to read arguments from " + text::Quote(name) + ": " + why;
  };
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is retried instead of failing the whole parse.
      if (errno == EINTR) continue;
      read_failure(text::PathErrorText("read", name, errno));
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The size is checked after each append, so a file of exactly kMaxFileSize bytes is accepted
    // and a larger one fails after at most one more buffer.
    if (data.size() > kMaxFileSize) {
      read_failure("file is larger than 1 MiB");
      ::close(fd);
      return result;
    }
  }
  ::close(fd);
  // The loop ends when pos reaches the end, so a final newline adds no empty word while an empty
  // line inside the file does: "a\r\n\nb" gives "a", "" and "b".
  std::size_t pos = 0;
  while (pos < data.size()) {
    auto end = data.find('\n', pos);
    std::string_view line(data.data() + pos, (end == std::string::npos ? data.size() : end) - pos);
    if (line.size() >= kMaxLine) {
      read_failure("token too long");
      return result;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The "#" test runs after the CR is dropped; only a line whose first byte is "#" is skipped,
    // not one with leading blanks.
    if (line.empty() || line[0] != '#') result.lines.emplace_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return result;
}

struct Token {
  // kError carries the whole message in value; kShort carries one letter, which may be several
  // UTF-8 bytes, or nothing for a lone "-".
  enum Type { kLong, kShort, kArg, kError, kEnd } type = kEnd;
  std::string value;

  // Rebuilds the flag for messages: long "verbose" gives "--verbose", and a short token with no
  // letter gives "-".
  std::string Typed() const { return (type == kLong ? "--" : "-") + value; }
};

// Turns words into tokens, expanding "@" files in place and splitting letter groups.
class Reader {
 public:
  // Command-line words start at depth 0; words read from an "@" file sit one deeper than the word
  // that named it.
  Reader(Parser::Impl& impl, const std::vector<std::string>& words) : impl_(impl) {
    for (const auto& w : words) words_.push_back({w, 0});
  }

  // pushed_ is a stack that Next drains before taking another word, so a value split off a flag is
  // always the very next token.
  void Push(Token t) { pushed_.push_back(std::move(t)); }

  Token Next() {
    if (!pushed_.empty()) {
      Token t = std::move(pushed_.back());
      pushed_.pop_back();
      return t;
    }
    while (!words_.empty()) {
      Word w = std::move(words_.front());
      words_.pop_front();
      const std::string& s = w.text;
      // After "--" every later word, including "-x" and "@file", is returned as a plain argument
      // and no file is expanded.
      if (args_only_) return {Token::kArg, s};
      if (s == "--") {
        args_only_ = true;
        continue;
      }
      if (s.starts_with("--")) {
        // "--timeout=5s" gives the long token "timeout" and pushes the argument "5s"; "--name="
        // pushes an empty argument.
        auto eq = s.find('=', 2);
        if (eq != std::string::npos) Push({Token::kArg, s.substr(eq + 1)});
        return {Token::kLong, s.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)};
      }
      if (s.starts_with("-")) {
        // A lone "-" becomes a short token with no letter, which Parse reports as unknown.
        if (s.size() == 1) return {Token::kShort, ""};
        auto [letter, size] = FirstLetter(std::string_view(s).substr(1));
        // Short takes one char, so only a single-byte letter can match an option; a multi-byte
        // letter still splits off but matches nothing.
        Option* opt = size == 1 ? impl_.Short(s[1]) : nullptr;
        std::string rest = s.substr(1 + size);
        // With -v a switch and -o taking a value, "-vofile" yields "v" and requeues "-ofile" at
        // the same depth. That word yields "o" and pushes "file" as its argument.
        if (opt != nullptr && opt->TakesValue()) {
          if (!rest.empty()) Push({Token::kArg, rest});
        } else if (!rest.empty()) {
          words_.push_front({"-" + rest, w.depth});
        }
        return {Token::kShort, letter};
      }
      if (s.starts_with("@")) {
        // The depth test runs first, so a word refused for depth does not count toward kMaxFiles.
        if (w.depth >= kMaxFileDepth || ++files_ > kMaxFiles) {
          return {Token::kError, "failed to read arguments from " + text::Quote(s.substr(1)) +
                                     ": too many nested argument files"};
        }
        FileLines file = ReadArgumentsFile(s.substr(1));
        if (!file.error.empty()) return {Token::kError, file.error};
        // Lines are pushed to the front in reverse, so the file's words come next in file order,
        // before the words that followed the "@" word.
        for (auto it = file.lines.rbegin(); it != file.lines.rend(); ++it) {
          words_.push_front({std::move(*it), w.depth + 1});
        }
        // The file's words are read by this same loop, so an empty file contributes nothing and
        // the next word is taken.
        continue;
      }
      return {Token::kArg, s};
    }
    return {Token::kEnd, ""};
  }

  // The words not read yet, as typed (for completion).
  std::vector<std::string> Rest() {
    std::vector<std::string> rest;
    // pushed_ is walked from the back because its back is the next token Next would return; the
    // words follow in queue order, with "@" words not expanded.
    for (auto it = pushed_.rbegin(); it != pushed_.rend(); ++it) rest.push_back(it->value);
    for (auto& w : words_) rest.push_back(w.text);
    return rest;
  }

 private:
  struct Word {
    std::string text;
    int depth;
  };

  // One UTF-8 character (an invalid byte reads as U+FFFD) and the bytes it takes.
  static std::pair<std::string, std::size_t> FirstLetter(std::string_view s) {
    auto [rune, len] = text::DecodeRune(s);
    // An invalid byte is consumed alone, so a group of bad bytes yields one replacement letter per
    // byte.
    if (rune == text::kRuneError) return {"\xEF\xBF\xBD", 1};
    return {std::string(s.substr(0, len)), static_cast<std::size_t>(len)};
  }

  Parser::Impl& impl_;
  std::deque<Word> words_;
  std::vector<Token> pushed_;
  bool args_only_ = false;
  int files_ = 0;
};

// A decimal floating-point number cut toward zero.
tl::expected<int64_t, std::string> ParseInteger(std::string_view s) {
  auto syntax = [&] {
    return "strconv.ParseFloat: parsing " + text::Quote(s) + ": invalid syntax";
  };
  std::string_view body = s;
  // The sign is cut before from_chars, which takes no "+", and a "-" is applied again after
  // conversion.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // Only decimal forms: digits with an optional fraction and exponent.
  std::size_t i = 0, mantissa = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa;
  }
  // A lone sign or "." has no mantissa digit; this also guarantees s is not empty where s[0] is
  // read below.
  if (mantissa == 0) return tl::unexpected(syntax());
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    // An exponent letter needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (digits == 0) return tl::unexpected(syntax());
  }
  if (i != body.size()) return tl::unexpected(syntax());
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  auto range = [&] {
    return "strconv.ParseFloat: parsing " + text::Quote(s) + ": value out of range";
  };
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, as a number that small cuts to zero anyway.
    if (std::fabs(v) < 1) return 0;
    return tl::unexpected(range());
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return tl::unexpected(syntax());
  if (s[0] == '-') v = -v;
  v = std::trunc(v);
  // The bounds are -2^63 inclusive and 2^63 exclusive, the range in which the cast to int64_t is
  // defined.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return tl::unexpected(range());
  return static_cast<int64_t>(v);
}

// Exactly these twelve spellings are accepted; "yes" or "TRue" fail.
tl::expected<bool, std::string> ParseBool(std::string_view s) {
  static const std::set<std::string_view> on = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> off = {"0", "f", "F", "FALSE", "false", "False"};
  if (on.contains(s)) return true;
  if (off.contains(s)) return false;
  return tl::unexpected("strconv.ParseBool: parsing " + text::Quote(s) + ": invalid syntax");
}

// Converts and stores one value; returns the conversion's error text.
std::optional<std::string> Store(Option& opt, const std::string& value) {
  switch (opt.kind) {
    case Kind::kText:
      opt.text = value;
      return std::nullopt;
    case Kind::kSwitch: {
      auto b = ParseBool(value);
      if (!b) return b.error();
      opt.on = *b;
      return std::nullopt;
    }
    case Kind::kDuration: {
      auto d = text::ParseDuration(value);
      if (!d) return d.error().Text();
      opt.duration = *d;
      return std::nullopt;
    }
    case Kind::kInt: {
      auto n = ParseInteger(value);
      if (!n) return n.error();
      opt.integer = *n;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The order is the override, then COLUMNS when its whole text (a leading "+" allowed) is an int,
// then the terminal width of standard error, then 80. COLUMNS="120x" is ignored.
int OutputWidth(std::optional<int> columns_override) {
  if (columns_override) return *columns_override;
  if (const char* env = std::getenv("COLUMNS"); env != nullptr) {
    std::string_view s(env);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void WriteAll(FILE* f, const std::string& s) {
  // The flush matters because MustParse ends with _Exit, which does not flush stdio buffers.
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

Option* Parser::Impl::Long(std::string_view name) {
  for (auto& o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

Option* Parser::Impl::Short(char letter) {
  // '\0' means no letter; without this test it would match every letterless option, including help
  // and the hidden ones.
  if (letter == '\0') return nullptr;
  for (auto& o : options) {
    if (o.letter == letter) return &o;
  }
  return nullptr;
}

Option& Parser::Impl::Add(std::string name, std::string help, char letter,
                          std::optional<std::string> def, Kind kind) {
  // The name check runs before the letter check. A letter of '\0' always passes, since Short never
  // matches it.
  if (name.empty() || Long(name) != nullptr) {
    throw std::logic_error("flags: option registered twice or without a name: " + name);
  }
  if (Short(letter) != nullptr) {
    throw std::logic_error(std::string("flags: letter registered twice: ") + letter);
  }
  Option& o = options.emplace_back();
  o.name = std::move(name);
  o.help = std::move(help);
  o.letter = letter;
  o.default_text = std::move(def);
  o.kind = kind;
  return o;
}

Parser::Parser() : impl_(std::make_unique<Impl>()) {
  impl_
      ->Add("help", "Show context-sensitive help (also try --help-long and --help-man).", '\0',
            std::nullopt, Kind::kSwitch)
      .action = Action::kHelp;
  struct Hidden {
    const char* name;
    const char* help;
    Action action;
  };
  static constexpr Hidden kHidden[] = {
      {"help-long", "Generate long help.", Action::kHelpLong},
      {"help-man", "Generate a man page.", Action::kHelpMan},
      {"completion-bash", "Output possible completions for the given args.", Action::kCompletion},
      {"completion-script-bash", "Generate completion script for bash.", Action::kScriptBash},
      {"completion-script-zsh", "Generate completion script for ZSH.", Action::kScriptZsh},
      // Not in the help, so that the help text stays as users and scripts know it.
      {"version", "Show the program's name and version.", Action::kVersion},
  };
  // The hidden options follow help in the option list, and a program that registers any of these
  // names later gets a logic_error from Add.
  for (const auto& h : kHidden) {
    Option& o = impl_->Add(h.name, h.help, '\0', std::nullopt, Kind::kSwitch);
    o.action = h.action;
    o.hidden = true;
  }
}

Parser::~Parser() = default;

// Each registrar returns the address of the field for its kind inside the new Option; Parse writes
// converted values there.
std::string* Parser::String(std::string name, std::string help, char letter,
                            std::optional<std::string> default_text) {
  return &impl_->Add(std::move(name), std::move(help), letter, std::move(default_text), Kind::kText)
              .text;
}

bool* Parser::Bool(std::string name, std::string help, char letter,
                   std::optional<std::string> default_text) {
  return &impl_
              ->Add(std::move(name), std::move(help), letter, std::move(default_text),
                    Kind::kSwitch)
              .on;
}

std::chrono::nanoseconds* Parser::Duration(std::string name, std::string help, char letter,
                                           std::optional<std::string> default_text) {
  return &impl_
              ->Add(std::move(name), std::move(help), letter, std::move(default_text),
                    Kind::kDuration)
              .duration;
}

int64_t* Parser::Int(std::string name, std::string help, char letter,
                     std::optional<std::string> default_text) {
  return &impl_->Add(std::move(name), std::move(help), letter, std::move(default_text), Kind::kInt)
              .integer;
}

void Parser::SetVersion(std::string_view name, std::string_view version) {
  impl_->version_line = std::string(name) + " version " + std::string(version);
}

void Parser::SetLetter(std::string_view name, char letter) {
  Option* o = impl_->Long(name);
  if (o == nullptr) throw std::logic_error("flags: no option " + std::string(name));
  Option* other = impl_->Short(letter);
  // Giving an option the letter it already has is allowed, and '\0' removes its letter.
  if (other != nullptr && other != o) {
    throw std::logic_error(std::string("flags: letter registered twice: ") + letter);
  }
  o->letter = letter;
}

Parser::Outcome Parser::Parse(const std::vector<std::string>& argv,
                              std::optional<int> columns_override) {
  // An empty argv gives the program name ".".
  const std::string program = BaseName(argv.empty() ? std::string_view() : argv[0]);
  auto fail = [&](const std::string& message) {
    return Outcome{false, 1, "", program + ": error: " + message + ", try --help\n"};
  };
  // Values are cleared so a repeated Parse starts from empty values and defaults, not from the
  // previous run.
  for (auto& o : impl_->options) {
    o.text.clear();
    o.on = false;
    o.duration = std::chrono::nanoseconds{0};
    o.integer = 0;
  }

  struct Given {
    Option* option;
    std::string value;
  };
  // Every flag in typed order with its raw text; switches record "true", or "false" when given as
  // "--no-name".
  std::vector<Given> given;
  Reader reader(*impl_, argv.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>(argv.begin() + 1, argv.end()));
  for (bool reading = true; reading;) {
    Token t = reader.Next();
    switch (t.type) {
      case Token::kEnd:
        reading = false;
        break;
      case Token::kError:
        return fail(t.value);
      case Token::kArg:
        // No positional arguments are accepted: any stray word, including a value given to a
        // switch with "=", fails.
        return fail("unexpected " + t.value);
      case Token::kLong:
      case Token::kShort: {
        Option* opt = nullptr;
        bool invert = false;
        if (t.type == Token::kLong) {
          opt = impl_->Long(t.value);
          // "--no-name" inverts a switch only when no option is literally named "no-name". On an
          // option that takes a value it is reported as unknown.
          if (opt == nullptr && t.value.starts_with("no-")) {
            opt = impl_->Long(std::string_view(t.value).substr(3));
            invert = true;
          }
          if (opt == nullptr || (invert && opt->TakesValue())) {
            return fail("unknown long flag '" + t.Typed() + "'");
          }
        } else {
          opt = t.value.size() == 1 ? impl_->Short(t.value[0]) : nullptr;
          if (opt == nullptr) return fail("unknown short flag '" + t.Typed() + "'");
        }
        if (!opt->TakesValue()) {
          // Completion answers at once from the words not yet read, before later flags are
          // checked. "--no-completion-bash" is only recorded.
          if (opt->action == Action::kCompletion && !invert) {
            return Outcome{false, 0, Completions(*impl_, reader.Rest()), ""};
          }
          given.push_back({opt, invert ? "false" : "true"});
          break;
        }
        // The next token must be an argument: "--name --other" fails, while "--name=--other" and
        // "--name -- -x" give the values "--other" and "-x".
        Token v = reader.Next();
        if (v.type == Token::kError) return fail(v.value);
        if (v.type != Token::kArg) return fail("expected argument for flag '" + t.Typed() + "'");
        given.push_back({opt, std::move(v.value)});
        break;
      }
    }
  }

  // The first of these actions given as true wins, in typed order, and its text goes to standard
  // output with exit code 0.
  for (const auto& g : given) {
    if (g.value != "true") continue;
    switch (g.option->action) {
      case Action::kHelpLong:
        return Outcome{false, 0, HelpText(*impl_, program, OutputWidth(columns_override)), ""};
      case Action::kHelpMan:
        return Outcome{false, 0, ManPage(*impl_, program), ""};
      case Action::kScriptBash:
        return Outcome{false, 0, BashScript(program), ""};
      case Action::kScriptZsh:
        return Outcome{false, 0, ZshScript(program), ""};
      case Action::kVersion:
        return Outcome{false, 0,
                       (impl_->version_line.empty() ? program : impl_->version_line) + "\n", ""};
      default:
        break;
    }
  }
  // Plain help is checked after the others, so "--help --version" prints the version. Help text
  // goes to standard error, still with exit code 0.
  for (const auto& g : given) {
    if (g.option->action == Action::kHelp && g.value == "true") {
      return Outcome{false, 0, "", HelpText(*impl_, program, OutputWidth(columns_override))};
    }
  }

  std::set<const Option*> typed;
  for (const auto& g : given) typed.insert(g.option);
  for (auto& o : impl_->options) {
    // Defaults are converted only here, so a default that does not convert fails every parse that
    // does not set that option.
    if (typed.contains(&o) || !o.default_text) continue;
    if (auto err = Store(o, *o.default_text)) return fail(*err);
  }
  std::set<const Option*> seen;
  for (const auto& g : given) {
    // Repeats are found only after the actions above, so "--x=1 --x=2 --help" still prints help.
    // "--v --no-v" counts as a repeat.
    if (!seen.insert(g.option).second) {
      return fail("flag '" + g.option->name + "' cannot be repeated");
    }
    if (auto err = Store(*g.option, g.value)) return fail(*err);
  }
  return Outcome{true, 0, "", ""};
}

void Parser::MustParse(const std::vector<std::string>& argv) {
  Outcome outcome = Parse(argv);
  // A proceeding outcome writes nothing.
  if (outcome.proceed) return;
  WriteAll(stdout, outcome.out);
  WriteAll(stderr, outcome.err);
  // Other threads may already run; leave without static destructors.
  std::_Exit(outcome.exit_code);
}

Parser& CommandLine() {
  static Parser* parser = new Parser();  // never destroyed: threads may read values at exit
  return *parser;
}

}  // namespace hullwatch::platform::flags
