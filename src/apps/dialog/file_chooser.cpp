/*
 * Supplies the settings of the file choosers for raw images and configurations, and the text rules
 * that complete a typed path, trim a filter and recognise a wildcard.
 */
#include "nebrix/dialog/file_chooser.hpp"

namespace nebrix {

FileChooserSettings rawImageChooser() {
    return {"raw", "*.raw", kFileMustExist | kHideReadOnly,
            "Raw Image Files (*.raw)|*.raw|All Files (*.*)|*.*||"};
}

FileChooserSettings loadConfigurationChooser() {
    return {"cfg", "*.cfg", kFileMustExist | kHideReadOnly,
            "Config Files (*.cfg)|*.cfg|All Files (*.*)|*.*||"};
}

FileChooserSettings saveConfigurationChooser() {
    return {"cfg", "*.cfg", kOverwritePrompt | kHideReadOnly,
            "Config Files (*.cfg)|*.cfg|All Files (*.*)|*.*||"};
}

// With "cfg", scenes/run becomes scenes/run.cfg, while scenes/ and run.raw come back unchanged. A
// dot in a folder's name does not count.
std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || extension.empty()) return path;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    // ".profile" is a name, not an extension.
    if (name.find('.', 1) != std::string::npos) return path;
    return path + "." + extension;
}

std::string filterToWildcard(const std::string& filter) {
    // Drops the closing bars but keeps the inner ones, which separate labels from patterns.
    std::string wildcard = filter;
    while (!wildcard.empty() && wildcard.back() == '|') wildcard.pop_back();
    return wildcard;
}

bool isWildcardName(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

}  // namespace nebrix
