/*
 * Paints the panel's pictures with plain device-context calls, so that they exist without any
 * image file. A side picture is built in layers on one bitmap: a gradient, then one of three
 * motifs in the upper part, then a pair of arrows below. The icon reuses the same arrows on a
 * small gradient, once per size. The helpers take positions and sizes in pixels, set their own
 * pens and brushes and leave them set, so each must choose its own before drawing. An installed
 * PNG, when it loads, is used instead of the drawn side picture.
 */
#include "scpsource/gui/program_pictures.h"

#include <sys/stat.h>

#include <wx/dcmemory.h>
#include <wx/image.h>

#include <cmath>

#include "scpsource/gui/gui_common.h"
#include "scpsource/panel/panel_verbs.h"

namespace panelgui {

namespace {

constexpr int SIDE_WIDTH = 116;
constexpr int SIDE_HEIGHT = 280;
const wxColour DEEP(22, 62, 120);
const wxColour LIGHT(120, 170, 225);
const wxColour PAPER(250, 250, 245);
const wxColour INK(40, 40, 40);

// Angles run clockwise from twelve: x grows with the sine and y shrinks with the cosine, because y
// points down on the screen. Hour 3 gives sine 1 and cosine 0, a mark straight to the right.
void draw_clock(wxDC& dc, wxPoint centre, int radius) {
    dc.SetPen(wxPen(INK, 3));
    dc.SetBrush(wxBrush(PAPER));
    dc.DrawCircle(centre, radius);
    for (int hour = 0; hour < 12; ++hour) {
        const double a = hour * M_PI / 6;
        // Every third mark is longer: with radius 38 the marks at 12, 3, 6 and 9 start at 29 and
        // the others at 33, all ending at 36.
        const int inner = radius - (hour % 3 == 0 ? 9 : 5);
        dc.DrawLine(centre.x + static_cast<int>(std::lround(std::sin(a) * inner)),
                    centre.y - static_cast<int>(std::lround(std::cos(a) * inner)),
                    centre.x + static_cast<int>(std::lround(std::sin(a) * (radius - 2))),
                    centre.y - static_cast<int>(std::lround(std::cos(a) * (radius - 2))));
    }
    dc.SetPen(wxPen(INK, 4));
    dc.DrawLine(centre, centre + wxPoint(0, -radius + 12));                  // minutes
    // With radius 38 this is 17 right and 8 down, a little short of the four o'clock mark, while
    // the minute hand stands at twelve.
    dc.DrawLine(centre, centre + wxPoint(radius / 2 - 2, radius / 4 - 1));  // hours
}

void draw_folder(wxDC& dc, wxPoint at, int width) {
    const int height = width * 3 / 4;
    dc.SetPen(wxPen(INK, 2));
    dc.SetBrush(wxBrush(wxColour(240, 200, 90)));
    // The tab comes first and reaches 4 pixels into the body, so that the body drawn next covers
    // its lower edge and the two look joined.
    dc.DrawRectangle(at.x, at.y - 8, width / 2, 12);
    dc.DrawRectangle(at.x, at.y, width, height);
    // A file arriving: an arrow down into the folder.
    dc.SetPen(wxPen(PAPER, 5));
    const int mid = at.x + width / 2;
    dc.DrawLine(mid, at.y - 38, mid, at.y + height / 2);
    const wxPoint head[] = {{mid - 12, at.y + height / 2 - 12}, {mid + 12, at.y + height / 2 - 12},
                            {mid, at.y + height / 2 + 4}};
    // Back to a thin pen: the 5 pixel pen of the shaft would also thicken the outline of the head
    // and blunt its tip.
    dc.SetPen(wxPen(PAPER, 1));
    dc.SetBrush(wxBrush(PAPER));
    dc.DrawPolygon(3, head);
}

void draw_script(wxDC& dc, wxPoint at, int width) {
    const int height = width * 4 / 3;
    dc.SetPen(wxPen(INK, 2));
    dc.SetBrush(wxBrush(PAPER));
    dc.DrawRectangle(at.x, at.y, width, height);
    for (int line = 0; line < 7; ++line) {
        const int indent = (line == 2 || line == 3 || line == 5) ? 14 : 0;
        dc.SetPen(wxPen(line % 3 == 0 ? DEEP : INK, 2));
        // The remainder makes the right ends uneven, like text: for width 64 the lines end at 54,
        // 47, 40, 53, 46, 39 and 52 from the left edge. The last one lies 72 below the top, inside
        // the height of 85.
        dc.DrawLine(at.x + 8 + indent, at.y + 12 + line * 10, at.x + width - 10 - (line * 7) % 20,
                    at.y + 12 + line * 10);
    }
}

// Two arrows, up and down: a transfer.
void draw_transfer(wxDC& dc, wxRect area, const wxColour& colour) {
    dc.SetPen(wxPen(colour, 1));
    dc.SetBrush(wxBrush(colour));
    const int w = area.width;
    const int h = area.height;
    // At least 1, so that the shaft, 2 * stem + 1 wide, stays 3 pixels or more in a small icon. A
    // 16 pixel icon has an area 12 wide, which gives 1; the side picture's 60 gives 6.
    const int stem = std::max(1, w / 10);
    auto arrow = [&](int x, bool up) {
        const int tip = up ? area.y + h / 8 : area.y + h * 7 / 8;
        const int base = up ? area.y + h / 2 : area.y + h / 2;
        const int end = up ? area.y + h * 7 / 8 : area.y + h / 8;
        const wxPoint head[] = {{x, tip}, {x - w / 5, base}, {x + w / 5, base}};
        dc.DrawPolygon(3, head);
        // The shaft runs down from the head for the up arrow and up from it for the down arrow,
        // hence the smaller y as its top and the absolute height.
        dc.DrawRectangle(x - stem, std::min(base, end), 2 * stem + 1, std::abs(end - base));
    };
    arrow(area.x + w * 3 / 10, true);
    arrow(area.x + w * 7 / 10, false);
}

}  // namespace

wxBitmap gui_draw_wizard_picture(WizardPicture which) {
    wxBitmap bitmap(SIDE_WIDTH, SIDE_HEIGHT, 24);
    wxMemoryDC dc(bitmap);
    dc.GradientFillLinear(wxRect(0, 0, SIDE_WIDTH, SIDE_HEIGHT), DEEP, LIGHT, wxSOUTH);
    const wxPoint centre(SIDE_WIDTH / 2, SIDE_HEIGHT / 3);
    switch (which) {
        case WizardPicture::Scheduled: draw_clock(dc, centre, 38); break;
        case WizardPicture::Triggered: draw_folder(dc, centre + wxPoint(-36, -10), 72); break;
        case WizardPicture::Script: draw_script(dc, centre + wxPoint(-32, -42), 64); break;
    }
    draw_transfer(dc, wxRect(SIDE_WIDTH / 2 - 30, SIDE_HEIGHT * 2 / 3, 60, 60), wxColour(255, 255, 255));
    // The bitmap must be released from the device context before it is handed out; while selected
    // it belongs to the drawing.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxBitmap gui_wizard_picture(WizardPicture which, const std::string& file_name) {
    // The name is appended as it is, so the folder has to end with its separator.
    const std::string path = panel::panel_program_folder() + file_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Registered once, on first need; wxImage owns the handler from then on, so it is not
        // deleted here.
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        wxImage png;
        // A file that exists but does not load as PNG falls through to the drawn picture. A loaded
        // one keeps its own size, whatever it is.
        if (png.LoadFile(wx_text(path), wxBITMAP_TYPE_PNG)) return wxBitmap(png);
    }
    return gui_draw_wizard_picture(which);
}

wxIconBundle gui_program_icon() {
    wxIconBundle icons;
    for (int size : {16, 32, 48}) {
        wxBitmap bitmap(size, size, 24);
        {
            // The block ends the device context's life before the bitmap is copied into an icon.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(DEEP));
            dc.Clear();
            dc.GradientFillLinear(wxRect(0, 0, size, size), LIGHT, DEEP, wxSOUTH);
            draw_transfer(dc, wxRect(size / 8, size / 8, size * 3 / 4, size * 3 / 4), wxColour(255, 255, 255));
            dc.SelectObject(wxNullBitmap);
        }
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        icons.AddIcon(icon);
    }
    return icons;
}

}  // namespace panelgui
