#pragma once
// What every option group of the command line shares: how a file option is
// declared, and the checks CLI11 does not make by itself.
#include <CLI/CLI.hpp>

#include <initializer_list>
#include <optional>
#include <string>

namespace nebrix::cli {

// An option naming a file (or a folder, type "DIR").
CLI::Option* pathOption(CLI::App& app, const std::string& name, std::string& path, const std::string& help,
                        const char* type, const char* group);

// Every option that takes a value refuses an empty one ("--vf ''",
// "--out="): a slip, never a choice, which CLI11 would read as 0 or as no
// file at all. An option with a range or a list of its own checks for
// emptiness first, so that its message says what is wrong.
CLI::Validator nonEmpty();
void refuseEmptyValues(CLI::App& app);

// CLI11 reads a number too large for a long long as the largest one; a count
// of steps or frames that large is refused instead of silently cut.
CLI::Validator fitsLongLong();

// Counts and steps are decimal: the parser reads 0x10 as 16 and 010 as 8,
// while the sweep's summary, a scene file and a person read the digits as
// written.
CLI::Validator decimalOnly();
void refuseNonDecimal(CLI::App& app, std::initializer_list<const char*> names);

// A time: steps in decimal digits as above, frames ("120f") or seconds ("5s").
CLI::Validator timeValue();

// The value given to option, when it was given.
template <typename T>
void keep(const CLI::Option* option, std::optional<T>& target, const T& storage) {
    if (option->count() > 0) target = storage;
}

}  // namespace nebrix::cli
