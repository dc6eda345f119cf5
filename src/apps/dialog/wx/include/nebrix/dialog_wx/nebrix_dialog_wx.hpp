#pragma once
// The control dialog on wxWidgets: builds the controls from the template at
// their dialog-unit places and implements DialogWindow on them. All decisions
// are CNebrixDlg's.
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <map>

#include "nebrix/dialog/dialog_window.hpp"
#include "nebrix/dialog/nebrix_dialog.hpp"

namespace nebrix {

class NebrixDialogWx : public wxDialog, public DialogWindow {
public:
    NebrixDialogWx(wxWindow* parent, SimulationControl& display);

    CNebrixDlg& logic() { return logic_; }
    wxWindow* control(int id) const;

    // DialogWindow
    std::string controlText(ControlId id) const override;
    void setControlText(ControlId id, const std::string& text) override;
    void enableControl(ControlId id, bool enable) override;
    void focusAndSelectAll(ControlId id) override;
    void messageBox(const std::string& text, const std::string& title, MessageIcon icon) override;
    std::optional<std::string> chooseFileToOpen(const FileChooserSettings& settings) override;
    std::optional<std::string> chooseFileToSave(const FileChooserSettings& settings) override;

private:
    void createControls();
    void onButton(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);
    wxTextCtrl* edit(ControlId id) const;
    void focusFirstEnabledControl();

    CNebrixDlg logic_;
    std::map<int, wxWindow*> controls_;
};

}  // namespace nebrix
