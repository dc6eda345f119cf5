#pragma once
// Identifiers of the control dialog and of its controls, as numbered in its
// template; the wxWidgets layer uses the same numbers as window ids.

namespace nebrix {

enum ControlId : int {
    IDD_CONTROL_PANEL = 102,
    IDI_APP_ICON = 128,
    IDC_SOURCE = 1000,
    IDC_TARGET = 1001,
    IDC_VF = 1002,
    IDC_VD = 1003,
    IDC_VG = 1004,
    IDC_SIGMA = 1005,
    IDC_DT = 1006,
    IDC_LOAD_CONFIG = 1007,
    IDC_SAVE_CONFIG = 1008,
    IDC_N = 1009,
    IDC_BROWSE_SOURCE = 1010,
    IDC_BROWSE_TARGET = 1011,
    IDC_GO = 1012,
    IDC_STOP = 1013,
};

}  // namespace nebrix
