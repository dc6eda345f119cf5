#pragma once
// All that the control dialog's logic needs from its window. The wxWidgets
// layer implements it on real controls; tests implement it on plain data.
#include <optional>
#include <string>

#include "control_ids.hpp"
#include "file_chooser.hpp"

namespace nebrix {

enum class MessageIcon { Warning, Error };

class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    virtual std::string controlText(ControlId id) const = 0;
    virtual void setControlText(ControlId id, const std::string& text) = 0;
    virtual void enableControl(ControlId id, bool enable) = 0;
    // Puts the focus into an edit box and selects all of its text.
    virtual void focusAndSelectAll(ControlId id) = 0;
    // Modal to the dialog, one OK button.
    virtual void messageBox(const std::string& text, const std::string& title, MessageIcon icon) = 0;
    // Modal choosers owned by the dialog: the full path chosen, or nothing
    // when the user cancelled.
    virtual std::optional<std::string> chooseFileToOpen(const FileChooserSettings& settings) = 0;
    virtual std::optional<std::string> chooseFileToSave(const FileChooserSettings& settings) = 0;
};

}  // namespace nebrix
