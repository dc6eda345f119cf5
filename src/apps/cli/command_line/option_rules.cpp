/*
 * Holds the checks that the option groups share. Each validator looks at the text as typed, before
 * CLI11 converts it, and follows CLI11's convention that an empty result accepts the value and any
 * other text is the error message. The two refuse functions attach such a check to options already
 * declared on the app.
 */
#include "option_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "nebrix/core/time_value.hpp"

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
            // Base 0 accepts the 0x and leading 0 prefixes, so those numbers are measured by their
            // real size. errno is cleared first because strtoll sets it only on failure. Text that
            // is no number passes here and is left to the conversion.
            std::strtoll(value.c_str(), &end, 0);
            return errno == ERANGE ? std::string("is too large (at most ") +
                                         std::to_string(std::numeric_limits<long long>::max()) + ")"
                                   : std::string();
        },
        "");
}

CLI::Validator decimalOnly() {
    return CLI::Validator(
        [](const std::string& value) {
            // After an optional sign, a leading zero is allowed only as the sole digit: "0" and
            // "-5" pass, "010" and "0x10" fail, and so does a lone "+". The sign is not judged, so
            // ranges need their own check.
            std::size_t at = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
            bool digits = at < value.size() && (value[at] != '0' || at + 1 == value.size());
            for (; at < value.size(); ++at) digits = digits && value[at] >= '0' && value[at] <= '9';
            return digits ? std::string()
                          : "must be a whole number in decimal digits, without leading zeros (got '" + value + "')";
        },
        "");
}

CLI::Validator timeValue() {
    return CLI::Validator(
        [](const std::string& value) {
            TimeValue time;
            return parseTimeValue(value, time).value_or(std::string());
        },
        "");
}

void refuseNonDecimal(CLI::App& app, std::initializer_list<const char*> names) {
    // A name that is not declared is skipped without an error, so the spelling has to match the
    // declaration.
    for (const char* name : names)
        if (CLI::Option* option = app.get_option_no_throw(name)) option->check(decimalOnly());
}

}  // namespace nebrix::cli
