#pragma once
// The application icon for the dialog window, at 16, 32 and 48 pixels.
#include <wx/iconbndl.h>

namespace nebrix {

wxIconBundle makeAppIcon();

}  // namespace nebrix
