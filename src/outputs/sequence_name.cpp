/*
 * Turns a file name pattern with one frame number field into a prefix, a minimum digit count and a
 * suffix, then uses these three to build the name of a frame and to read the number back from a
 * name. The parser returns an error text, or nothing on success. Reading back relies on building:
 * a name counts only if its number would produce it again.
 */
#include "nebrix/outputs/sequence_name.hpp"

#include <algorithm>

namespace nebrix {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* kWhere = "; put #### or %04d where the frame number goes";

}  // namespace

SequenceName SequenceName::frames(const std::string& extension) {
    SequenceName n;
    n.prefix_ = "frame_";
    n.suffix_ = extension;
    n.padding_ = 6;
    return n;
}

// Literal text gathers in text; the field moves it to the prefix, and what gathers afterwards
// becomes the suffix. So "a_##.png" gives "a_", 2 and ".png". result is assigned only on success.
std::optional<std::string> SequenceName::parse(const std::string& pattern, SequenceName& result) {
    const std::string quoted = "--name '" + pattern + "'";
    if (pattern.empty()) return std::string("--name is empty") + kWhere + ".";
    if (pattern.find('/') != std::string::npos)
        return quoted + " is a folder path; --name is a file name inside the --out folder.";
    // Without the cast, bytes of UTF-8 letters could be negative where char is signed, and would
    // count as control characters.
    if (std::any_of(pattern.begin(), pattern.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return quoted + " holds a control character.";

    SequenceName n;
    std::string text;
    int fields = 0;
    for (std::size_t k = 0; k < pattern.size();) {
        const char c = pattern[k];
        if (c == '#') {
            std::size_t end = k;
            while (end < pattern.size() && pattern[end] == '#') ++end;
            if (++fields > 1) break;
            n.prefix_ = text;
            text.clear();
            // Capped one above the limit, so that a very long run still fits an int and still
            // fails the check after the loop.
            n.padding_ = static_cast<int>(std::min<std::size_t>(end - k, kMaxPadding + 1));
            k = end;
            continue;
        }
        if (c != '%') {
            text.push_back(c);
            ++k;
            continue;
        }
        if (k + 1 < pattern.size() && pattern[k + 1] == '%') {
            text.push_back('%');
            k += 2;
            continue;
        }
        // %d or %0Nd, nothing else.
        std::size_t end = k + 1;
        while (end < pattern.size() && isDigit(pattern[end])) ++end;
        const std::string digits = pattern.substr(k + 1, end - k - 1);
        if (end >= pattern.size() || pattern[end] != 'd')
            return quoted + " has the field '" + pattern.substr(k, std::min(end + 1, pattern.size()) - k) +
                   "'; only %d and %0Nd (such as %04d) name the frame number, and %% stands for a '%'.";
        if (!digits.empty() && digits[0] != '0')
            return quoted + ": pad the frame number with zeros, %0" + digits + "d, not with blanks.";
        if (++fields > 1) break;
        n.prefix_ = text;
        text.clear();
        // The zeros are printf's flag; the digits after them the width.
        const std::string width = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        // "%04d" leaves the width "4", while "%d" and "%0d" leave none and pad to 1. More than
        // three digits skip stoi, which would throw on a huge width.
        n.padding_ = width.empty() ? 1 : width.size() > 3 ? kMaxPadding + 1 : std::max(1, std::stoi(width));
        k = end + 1;
    }
    if (fields == 0) return quoted + " has no frame number field" + kWhere + ".";
    if (fields > 1) return quoted + " has more than one frame number field; it needs exactly one.";
    if (n.padding_ > kMaxPadding)
        return quoted + " pads the frame number to more than " + std::to_string(kMaxPadding) + " digits.";
    n.suffix_ = text;
    result = n;
    return std::nullopt;
}

// Padding is a minimum: with 4, 7 becomes "0007" and 12345 stays whole.
std::string SequenceName::name(long long number) const {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < padding_) digits.insert(0, static_cast<std::size_t>(padding_) - digits.size(), '0');
    return prefix_ + digits + suffix_;
}

bool SequenceName::matches(const std::string& fileName) const {
    const std::size_t fixed = prefix_.size() + suffix_.size();
    // Keeps prefix and suffix from overlapping in a short name, and the subtractions below from
    // wrapping around.
    if (fileName.size() < fixed + static_cast<std::size_t>(padding_)) return false;
    if (fileName.compare(0, prefix_.size(), prefix_) != 0) return false;
    if (fileName.compare(fileName.size() - suffix_.size(), suffix_.size(), suffix_) != 0) return false;
    const auto first = fileName.begin() + static_cast<std::ptrdiff_t>(prefix_.size());
    const auto last = fileName.end() - static_cast<std::ptrdiff_t>(suffix_.size());
    return first != last && std::all_of(first, last, isDigit);
}

std::optional<long long> SequenceName::numberOf(const std::string& fileName) const {
    if (!matches(fileName)) return std::nullopt;
    const std::size_t count = fileName.size() - prefix_.size() - suffix_.size();
    // Past 18 digits a number no longer fits a long long, nor any frame.
    if (count > 18) return std::nullopt;
    const long long number = std::stoll(fileName.substr(prefix_.size(), count));
    // Refuses surplus zeros, which matches() lets through: with padding 4, "00007" reads as 7, but
    // 7 is written "0007".
    if (name(number) != fileName) return std::nullopt;
    return number;
}

}  // namespace nebrix
