// The images of the script editor, held in the program as PNG data: the toolbar's tools, the
// completion list's word groups and the window's icon.
#pragma once

#include <cstddef>
#include <string>

#include <wx/bitmap.h>

namespace panelgui {

struct EmbeddedImage {
    const char* name;
    const unsigned char* png;
    std::size_t size;
};
extern const EmbeddedImage EDITOR_IMAGES[];
extern const int EDITOR_IMAGE_COUNT;

// The bitmap of an embedded image by its name ("editor_save.png", "cmpl_cmd.png", ...); an empty
// bitmap for any other name.
wxBitmap gui_load_png(const std::string& name);

}  // namespace panelgui
