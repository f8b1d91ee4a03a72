#pragma once
// Parser: a registry of command-line options and the parser of one command line, with the help
// output, the manual page and the shell completions it brings itself. Not thread-safe: register
// and parse on one thread before others read the values.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hullwatch::platform::flags {

class Parser {
 public:
  // Registers `help` (no letter yet) and the hidden options help-long, help-man,
  // completion-bash, completion-script-bash, completion-script-zsh and version.
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Registration, in help order. The returned pointer stays valid for the parser's life. Until
  // parsing the value is empty (empty text, off, zero); parsing applies the default (given as
  // text, converted like a typed value).
  std::string* String(std::string name, std::string help, char letter = '\0',
                      std::optional<std::string> default_text = std::nullopt);
  bool* Bool(std::string name, std::string help, char letter = '\0',
             std::optional<std::string> default_text = std::nullopt);
  std::chrono::nanoseconds* Duration(std::string name, std::string help, char letter = '\0',
                                     std::optional<std::string> default_text = std::nullopt);
  int64_t* Int(std::string name, std::string help, char letter = '\0',
               std::optional<std::string> default_text = std::nullopt);

  // Gives a registered option its letter (used to give `help` the letter h).
  void SetLetter(std::string_view name, char letter);

  // What the hidden `--version` prints: "<name> version <version>". Until set it prints the
  // program name alone.
  void SetVersion(std::string_view name, std::string_view version);

  // What a parse decided: proceed, or end the process with exit_code after writing out (to
  // standard output) and err (to standard error).
  struct Outcome {
    bool proceed = true;
    int exit_code = 0;
    std::string out;
    std::string err;
  };

  // Parses argv, where argv[0] is the start path (the program name is its last element). Pure
  // apart from reading "@" files, COLUMNS and the terminal width of standard error;
  // columns_override replaces those for the help width.
  Outcome Parse(const std::vector<std::string>& argv,
                std::optional<int> columns_override = std::nullopt);

  // For the program: parses, writes Outcome's out/err and exits with its code unless it may
  // proceed.
  void MustParse(const std::vector<std::string>& argv);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide parser, made on first use (so `help` exists before any registration).
Parser& CommandLine();

}  // namespace hullwatch::platform::flags
