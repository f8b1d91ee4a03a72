#pragma once
// Internals shared by the parser and its help, manual page and completion writers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/flags/parser.h"

namespace hullwatch::platform::flags {

enum class Kind { kText, kSwitch, kDuration, kInt };

enum class Action {
  kNone,
  kHelp,
  kHelpLong,
  kHelpMan,
  kCompletion,
  kScriptBash,
  kScriptZsh,
  kVersion
};

struct Option {
  std::string name;
  std::string help;
  char letter = '\0';
  std::optional<std::string> default_text;
  Kind kind = Kind::kText;
  Action action = Action::kNone;
  bool hidden = false;

  std::string text;
  bool on = false;
  std::chrono::nanoseconds duration{0};
  int64_t integer = 0;

  bool TakesValue() const { return kind != Kind::kSwitch; }
};

struct Parser::Impl {
  std::deque<Option> options;  // a deque keeps value addresses stable
  std::string version_line;    // what --version prints; empty until SetVersion

  Option* Long(std::string_view name);
  Option* Short(char letter);
  Option& Add(std::string name, std::string help, char letter, std::optional<std::string> def,
              Kind kind);
};

// The help text (also for help-long), at `width` columns.
std::string HelpText(const Parser::Impl& impl, const std::string& program, int width);
// A section-1 manual page in roff.
std::string ManPage(const Parser::Impl& impl, const std::string& program);
// Candidate completions for the words typed after the program name, one per line.
std::string Completions(const Parser::Impl& impl, const std::vector<std::string>& words);
std::string BashScript(const std::string& program);
std::string ZshScript(const std::string& program);

// Breaks `text` at blanks into lines of at most `limit` characters; a longer word stays whole.
std::vector<std::string> Wrap(std::string_view text, int limit);

}  // namespace hullwatch::platform::flags
