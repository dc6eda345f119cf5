/*
 * Normalises and compares paths mostly by their text, with std::filesystem; sameFile also asks the
 * file system whether two names reach one file.
 */
#include "nebrix/io/path_names.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace nebrix {

namespace fs = std::filesystem;

std::string extensionOf(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    fs::path normal = (ec ? fs::path(path) : absolute).lexically_normal();
    // A trailing slash leaves an empty file name: /a/b/ becomes /a/b, while a root such as / is
    // kept.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    if (absolutePath(a) == absolutePath(b)) return true;
    std::error_code ec;
    // An error, such as a file that does not exist, counts as not the same.
    return fs::equivalent(a, b, ec) && !ec;
}

std::string pathFrom(const std::string& folder, const std::string& path) {
    const fs::path whole = fs::absolute(path).lexically_normal();
    const fs::path relative = whole.lexically_relative(fs::absolute(folder).lexically_normal());
    // Different Windows drives, for one, have no relative path between them; the absolute path is
    // given then.
    return relative.empty() ? whole.string() : relative.string();
}

}  // namespace nebrix
