#include "option_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace nebrix::cli {

CLI::Option* pathOption(CLI::App& app, const std::string& name, std::string& path, const std::string& help,
                        const char* type, const char* group) {
    return app.add_option(name, path, help)->type_name(type)->group(group);
}

CLI::Validator nonEmpty() {
    return CLI::Validator(
        [](const std::string& value) { return value.empty() ? std::string("needs a value, got an empty one") : std::string(); },
        "");
}

void refuseEmptyValues(CLI::App& app) {
    for (CLI::Option* option : app.get_options())
        if (option->get_type_size_min() > 0) option->check(nonEmpty());
}

CLI::Validator fitsLongLong() {
    return CLI::Validator(
        [](const std::string& value) {
            errno = 0;
            char* end = nullptr;
            std::strtoll(value.c_str(), &end, 0);
            return errno == ERANGE ? std::string("is too large (at most ") +
                                         std::to_string(std::numeric_limits<long long>::max()) + ")"
                                   : std::string();
        },
        "");
}

}  // namespace nebrix::cli
