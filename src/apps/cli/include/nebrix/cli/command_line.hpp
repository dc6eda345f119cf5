#pragma once
// nebrix-render's command line: the render options and the import, scene and
// sweep commands.
#include <ostream>

#include "requests.hpp"

namespace nebrix::cli {

// Parses argv; help and version go to out, parse errors (one line) to err.
Command parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace nebrix::cli
