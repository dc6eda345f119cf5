#include "nebrix/dialog_wx/nebrix_dialog_wx.hpp"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <filesystem>

#include "app_icon.hpp"
#include "nebrix/dialog/dialog_template.hpp"
#include "nebrix/dialog_wx/trace.hpp"

namespace nebrix {

namespace {

wxString fromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// Title bar with close box and minimise button; fixed frame, no maximise.
constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX;

const char* stateName(bool running) { return running ? "running" : "idle"; }

}  // namespace

NebrixDialogWx::NebrixDialogWx(wxWindow* parent, SimulationControl& display)
    : wxDialog(parent, IDD_CONTROL_PANEL, kDialogTitle, wxDefaultPosition, wxDefaultSize,
               kDialogStyle),
      logic_(*this, display) {
    SetIcons(makeAppIcon());
    const wxSize client = ConvertDialogToPixels(wxSize(kDialogWidth, kDialogHeight));
    SetClientSize(client);
    SetSizeHints(GetSize(), GetSize());
    createControls();
    // Clear of the animation window, which opens at the screen's top left.
    CentreOnScreen();

    Bind(wxEVT_BUTTON, &NebrixDialogWx::onButton, this);
    Bind(wxEVT_CHAR_HOOK, &NebrixDialogWx::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &NebrixDialogWx::onClose, this);

    logic_.OnInitDialog();
    control(IDC_SOURCE)->SetFocus();
    const wxPoint origin = GetScreenPosition();
    trace("dialog at %d %d client %d %d", origin.x, origin.y, client.x, client.y);
    trace("state %s", stateName(logic_.isRunning()));
}

void NebrixDialogWx::createControls() {
    // Frames first, so that they lie beneath the controls they surround;
    // they never take the focus, so the tab order is that of the template.
    auto place = [&](const TemplateControl& c) {
        return std::make_pair(ConvertDialogToPixels(wxPoint(c.x, c.y)),
                              ConvertDialogToPixels(wxSize(c.width, c.height)));
    };
    for (const auto& c : kControlPanelTemplate) {
        if (c.kind != ControlKind::Group) continue;
        const auto [position, size] = place(c);
        new wxStaticBox(this, wxID_ANY, c.text, position, size);
    }
    for (const auto& c : kControlPanelTemplate) {
        const auto [position, size] = place(c);
        wxWindow* window = nullptr;
        switch (c.kind) {
        case ControlKind::Edit:
            window = new wxTextCtrl(this, c.id, wxEmptyString, position, size);
            break;
        case ControlKind::Button:
            window = new wxButton(this, c.id, c.text, position, size);
            break;
        case ControlKind::LabelLeft:
        case ControlKind::LabelRight:
            new wxStaticText(this, wxID_ANY, c.text, position, size,
                             wxST_NO_AUTORESIZE |
                                 (c.kind == ControlKind::LabelLeft ? wxALIGN_LEFT : wxALIGN_RIGHT));
            break;
        case ControlKind::Group:
            break;
        }
        if (window == nullptr) continue;
        if (c.initiallyDisabled) window->Disable();
        controls_[c.id] = window;
        trace("control %d %d %d %d %d", c.id, position.x, position.y, size.x, size.y);
    }
}

wxWindow* NebrixDialogWx::control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

wxTextCtrl* NebrixDialogWx::edit(ControlId id) const {
    return static_cast<wxTextCtrl*>(control(id));
}

std::string NebrixDialogWx::controlText(ControlId id) const { return toUtf8(edit(id)->GetValue()); }

void NebrixDialogWx::setControlText(ControlId id, const std::string& text) {
    edit(id)->ChangeValue(fromUtf8(text));
}

void NebrixDialogWx::enableControl(ControlId id, bool enable) {
    wxWindow* window = control(id);
    const bool hadFocus = !enable && FindFocus() == window;
    window->Enable(enable);
    // GTK takes the keyboard focus away with a disabled control and gives it
    // to no one, and the dialog then hears no key at all (Esc, Return, Tab)
    // until a control is clicked. The first enabled control in tab order
    // takes it at once instead (again if that one is disabled next), so no
    // key pressed right after the click is lost.
    if (hadFocus) focusFirstEnabledControl();
}

void NebrixDialogWx::focusFirstEnabledControl() {
    const wxWindow* focus = FindFocus();
    if (focus != nullptr && focus != this && focus->IsEnabled()) return;
    for (wxWindow* child : GetChildren())
        if (child->IsEnabled() && child->CanAcceptFocus()) {
            child->SetFocus();
            return;
        }
}

void NebrixDialogWx::focusAndSelectAll(ControlId id) {
    edit(id)->SetFocus();
    edit(id)->SelectAll();
}

void NebrixDialogWx::messageBox(const std::string& text, const std::string& title,
                                MessageIcon icon) {
    trace("message \"%s\" \"%s\"", title.c_str(), text.c_str());
    // The generic box, because GTK's native one shows no icon for errors.
    wxGenericMessageDialog box(this, fromUtf8(text), fromUtf8(title),
                               wxOK | (icon == MessageIcon::Error ? wxICON_ERROR : wxICON_WARNING));
    box.ShowModal();
    trace("message closed");
}

std::optional<std::string> NebrixDialogWx::chooseFileToOpen(const FileChooserSettings& settings) {
    long style = wxFD_OPEN;
    if (settings.flags & kFileMustExist) style |= wxFD_FILE_MUST_EXIST;
    // A wildcard name would be taken literally by GTK's chooser; the selected
    // filter already shows what it stands for.
    const std::string name = isWildcardName(settings.initialName) ? "" : settings.initialName;
    wxFileDialog chooser(this, "Open", wxEmptyString, fromUtf8(name),
                         fromUtf8(filterToWildcard(settings.filter)), style);
    trace("chooser open");
    const bool accepted = chooser.ShowModal() == wxID_OK;
    trace("chooser closed");
    if (!accepted) return std::nullopt;
    std::string path = toUtf8(chooser.GetPath());
    // A bare name that does not exist stands for the same name with the
    // default extension, when that one exists.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        const std::string extended = withDefaultExtension(path, settings.defaultExtension);
        if (std::filesystem::exists(extended, error)) path = extended;
    }
    return path;
}

std::optional<std::string> NebrixDialogWx::chooseFileToSave(const FileChooserSettings& settings) {
    long style = wxFD_SAVE;
    const bool prompt = (settings.flags & kOverwritePrompt) != 0;
    if (prompt) style |= wxFD_OVERWRITE_PROMPT;
    const std::string name = isWildcardName(settings.initialName) ? "" : settings.initialName;
    for (;;) {
        wxFileDialog chooser(this, "Save As", wxEmptyString, fromUtf8(name),
                             fromUtf8(filterToWildcard(settings.filter)), style);
        trace("chooser save");
        const bool accepted = chooser.ShowModal() == wxID_OK;
        trace("chooser closed");
        if (!accepted) return std::nullopt;
        const std::string chosen = toUtf8(chooser.GetPath());
        const std::string path = withDefaultExtension(chosen, settings.defaultExtension);
        std::error_code error;
        // The chooser asked about the name as typed; the extension added here
        // may name another file, which must not be replaced unasked.
        if (prompt && path != chosen && std::filesystem::exists(path, error)) {
            const wxString file = wxString::FromUTF8(std::filesystem::path(path).filename().c_str());
            wxGenericMessageDialog ask(this, file + " already exists.\nDo you want to replace it?",
                                       "Confirm Save As", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
            if (ask.ShowModal() != wxID_YES) continue;
        }
        return path;
    }
}

void NebrixDialogWx::onButton(wxCommandEvent& event) {
    switch (event.GetId()) {
    case IDC_LOAD_CONFIG: logic_.OnLoadConfiguration(); break;
    case IDC_SAVE_CONFIG: logic_.OnSaveConfiguration(); break;
    case IDC_BROWSE_SOURCE: logic_.OnBrowseSource(); break;
    case IDC_BROWSE_TARGET: logic_.OnBrowseTarget(); break;
    case IDC_GO: logic_.OnGo(); break;
    case IDC_STOP: logic_.OnStop(); break;
    default: event.Skip(); return;
    }
    trace("done %d state %s", event.GetId(), stateName(logic_.isRunning()));
}

void NebrixDialogWx::onCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE) {
        EndModal(wxID_CANCEL);
        return;
    }
    // Return in an edit box is the dialog's accept key; on a button it
    // presses that button.
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) &&
        dynamic_cast<wxTextCtrl*>(FindFocus()) != nullptr) {
        if (logic_.OnOK()) EndModal(wxID_OK);
        return;
    }
    event.Skip();
}

void NebrixDialogWx::onClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }

}  // namespace nebrix
