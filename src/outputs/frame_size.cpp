#include "nebrix/outputs/frame_size.hpp"


namespace nebrix {

bool parseFrameSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto side = [](const std::string& digits, int& value) {
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        value = std::stoi(digits);
        return value >= 1 && value <= kMaxFrameSide;
    };
    return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

}  // namespace nebrix
