/*
 * Turns the computed icon pixels into wxWidgets icons and bundles three sizes, each drawn at its
 * own size instead of being scaled.
 */
#include "app_icon.hpp"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <cstddef>

#include "icon_art.hpp"

namespace nebrix {

namespace {

wxIcon drawIcon(int size) {
    const auto rgba = iconRgba(size);
    wxImage image(size, size);
    // A new wxImage has no alpha channel; SetAlpha needs this one to exist.
    image.InitAlpha();
    std::size_t at = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x, at += 4) {
            image.SetRGB(x, y, rgba[at], rgba[at + 1], rgba[at + 2]);
            image.SetAlpha(x, y, rgba[at + 3]);
        }
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

}  // namespace

wxIconBundle makeAppIcon() {
    wxIconBundle bundle;
    for (int size : {16, 32, 48}) bundle.AddIcon(drawIcon(size));
    return bundle;
}

}  // namespace nebrix
