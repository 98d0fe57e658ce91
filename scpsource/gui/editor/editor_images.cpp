/*
 * Finds an embedded PNG by its exact name and decodes it into a bitmap.
 */
#include "scpsource/gui/editor/editor_images.h"

#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

namespace panelgui {

wxBitmap gui_load_png(const std::string& name) {
    // Decoding needs a registered PNG handler; the check keeps repeated calls from adding another.
    // wxImage owns the handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    for (int i = 0; i < EDITOR_IMAGE_COUNT; ++i) {
        const EmbeddedImage& image = EDITOR_IMAGES[i];
        if (name != image.name) continue;
        wxMemoryInputStream in(image.png, image.size);
        wxImage decoded(in, wxBITMAP_TYPE_PNG);
        return decoded.IsOk() ? wxBitmap(decoded) : wxBitmap();
    }
    return wxBitmap();
}

}  // namespace panelgui
