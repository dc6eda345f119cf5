#include "nebrix/dialog/number_text.hpp"

#include <locale.h>

#include <cstdio>
#include <limits>

namespace nebrix {

namespace {

// Switches this thread to the C locale for the lifetime of the object, so a
// comma-decimal user locale set by the toolkit cannot change what "0.5" means.
class CLocaleScope {
public:
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (c_ != static_cast<locale_t>(0)) previous_ = uselocale(c_);
    }
    ~CLocaleScope() {
        if (c_ == static_cast<locale_t>(0)) return;
        uselocale(previous_);
        freelocale(c_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t c_;
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

std::optional<double> scanDouble(const std::string& text) {
    CLocaleScope scope;
    double value = 0.0;
    if (std::sscanf(text.c_str(), "%lf", &value) != 1) return std::nullopt;
    return value;
}

std::optional<std::int32_t> scanInt(const std::string& text) {
    CLocaleScope scope;
    // Read wider than int: "%d" on a number that does not fit is undefined.
    long long value = 0;
    if (std::sscanf(text.c_str(), "%lld", &value) != 1) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string formatDouble(double value) {
    CLocaleScope scope;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

std::string formatInt(std::int32_t value) {
    CLocaleScope scope;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

}  // namespace nebrix
