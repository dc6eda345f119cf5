#pragma once
// What a file chooser is asked to show, in the terms the dialog's handlers
// use, and the toolkit-free rules around it.
#include <string>

namespace nebrix {

// Chooser flags in the classic numbering the handlers are written with.
inline constexpr unsigned kOverwritePrompt = 0x2;
inline constexpr unsigned kHideReadOnly = 0x4;
inline constexpr unsigned kFileMustExist = 0x1000;

struct FileChooserSettings {
    std::string defaultExtension;  // without the dot, added to a bare name
    std::string initialName;       // may be a wildcard such as "*.cfg"
    unsigned flags = 0;
    // "Label|pattern|Label|pattern||", the first entry selected.
    std::string filter;
};

FileChooserSettings rawImageChooser();          // Browse...
FileChooserSettings loadConfigurationChooser();  // Load Configuration
FileChooserSettings saveConfigurationChooser();  // Save Configuration

// path with ".extension" appended when its file name has no extension of its
// own (no dot after the last slash, ignoring a leading dot). An empty
// extension or an empty path leaves it as it is.
std::string withDefaultExtension(const std::string& path, const std::string& extension);

// The filter as a wildcard list "Label|pattern|Label|pattern": the closing
// "||" and any empty trailing entries removed.
std::string filterToWildcard(const std::string& filter);

// True when a name holds a wildcard character and so cannot be a file's name
// to propose: it only restates the filter.
bool isWildcardName(const std::string& name);

}  // namespace nebrix
