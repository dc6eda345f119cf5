#pragma once
// nebrix-render import: a picture becomes the raw file the desktop program reads.
#include <ostream>

#include "command_line.hpp"

namespace nebrix::cli {

// Returns the exit status; the result line goes to out, errors to err.
int runImport(const ImportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace nebrix::cli
