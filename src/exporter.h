#pragma once
// The run sequence of the hullwatch process.

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "platform/text/error.h"

namespace hullwatch {

// Registers the options and collectors of every package, in dependency order. Called once,
// before Run and before any other thread exists.
void StartUp();

// Sets the server up, serves until SIGINT, SIGTERM or the end of listening, then stops it.
// `args` is the command line, program path first. Returns the server's error, if any.
tl::expected<void, Error> Run(const std::string& name, const std::string& version,
                              std::vector<std::string> args);

}  // namespace hullwatch
