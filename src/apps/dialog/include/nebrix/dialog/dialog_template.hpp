/*
 * Lays out the control dialog as constant data that the window layer walks to build its controls.
 * Each row joins an id from control_ids.hpp with a kind, a text and a rectangle. Rows with a real
 * id come first, then the labels and frames that share -1, so an id lookup has to leave -1 out.
 */
#pragma once
// The control dialog's template: every control in template order (which is
// also the tab order of the ones that take the focus), with its text and its
// place in dialog units.
#include <array>

#include "control_ids.hpp"

namespace nebrix {

enum class ControlKind { Edit, Button, LabelLeft, LabelRight, Group };

struct TemplateControl {
    // Not a unique key: eleven rows carry -1.
    int id;  // -1 for labels and group frames
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    bool initiallyDisabled;
};

inline constexpr const char* kDialogTitle = "Nebrix";
inline constexpr int kDialogWidth = 336;
inline constexpr int kDialogHeight = 201;

// The size is written out: a row too many does not compile, but a missing one leaves a zeroed
// entry, an Edit with id 0 and null text. Moving a row changes the tab order; N stands after the
// two configuration buttons, so Tab reaches it after them although it is drawn under dt.
inline constexpr std::array<TemplateControl, 25> kControlPanelTemplate{{
    {IDC_SOURCE, ControlKind::Edit, "", 44, 73, 198, 13, false},
    {IDC_TARGET, ControlKind::Edit, "", 44, 92, 198, 13, false},
    {IDC_VF, ControlKind::Edit, "", 35, 134, 72, 13, false},
    {IDC_VD, ControlKind::Edit, "", 35, 153, 72, 13, false},
    {IDC_VG, ControlKind::Edit, "", 35, 171, 72, 13, false},
    {IDC_SIGMA, ControlKind::Edit, "", 157, 134, 72, 13, false},
    {IDC_DT, ControlKind::Edit, "", 157, 153, 72, 13, false},
    {IDC_LOAD_CONFIG, ControlKind::Button, "Load Configuration", 21, 25, 115, 15, false},
    {IDC_SAVE_CONFIG, ControlKind::Button, "Save Configuration", 197, 25, 115, 15, false},
    {IDC_N, ControlKind::Edit, "", 157, 171, 72, 13, false},
    {IDC_BROWSE_SOURCE, ControlKind::Button, "Browse...", 259, 73, 60, 14, false},
    {IDC_BROWSE_TARGET, ControlKind::Button, "Browse...", 259, 92, 60, 14, false},
    {IDC_GO, ControlKind::Button, "GO !", 263, 124, 66, 30, false},
    {IDC_STOP, ControlKind::Button, "STOP", 263, 162, 66, 30, true},
    {-1, ControlKind::LabelLeft, "Source:", 14, 74, 25, 9, false},
    {-1, ControlKind::LabelLeft, "Target:", 14, 92, 25, 9, false},
    {-1, ControlKind::LabelRight, "vf:", 15, 137, 11, 9, false},
    {-1, ControlKind::LabelRight, "vd:", 15, 155, 11, 9, false},
    {-1, ControlKind::LabelRight, "vg:", 15, 174, 11, 9, false},
    {-1, ControlKind::LabelRight, "sigma:", 121, 137, 28, 9, false},
    {-1, ControlKind::LabelRight, "dt:", 121, 155, 28, 9, false},
    {-1, ControlKind::LabelRight, "N:", 121, 174, 28, 9, false},
    {-1, ControlKind::Group, " Parameters ", 7, 121, 232, 72, false},
    {-1, ControlKind::Group, " Images ", 7, 58, 322, 55, false},
    {-1, ControlKind::Group, " Configurations ", 7, 7, 322, 42, false},
}};

}  // namespace nebrix
