/*
 * Paints a check box and an image button from the active skin's pieces when there is one, from
 * loaded pictures, or with plain GDI drawing otherwise. Every state change ends in Invalidate, and
 * Paint picks a look from the current state and the base control's pointer-over and pressed flags.
 */
#include "skin_controls.h"

#include <string>

#include "gdi_colour.h"
#include "win/controls.h"

namespace {}  // namespace

// binding_ is given a callback that invalidates the control, so any change it reports forces a
// repaint.
TskSkinControl::TskSkinControl(TComponentOwner* owner, const std::string& name, HWND parent,
                               const wchar_t* className, const TBounds& bounds, DWORD style)
    : TWinControl(owner, name, parent, className, bounds, style), binding_([this] { Invalidate(); }) {}

// --- TskSkinCheckBox ----------------------------------------------------------------

TskSkinCheckBox::TskSkinCheckBox(TComponentOwner* owner, const std::string& name, HWND parent,
                                 const TBounds& bounds)
    : TskSkinControl(owner, name, parent, L"TskSkinCheckBox", bounds, WS_TABSTOP) {}

void TskSkinCheckBox::SetChecked(bool checked) {
  checked_ = checked;
  Invalidate();
}

// The check state flips before the base Click runs, so anything Click triggers sees the new value.
void TskSkinCheckBox::Click() {
  SetChecked(!checked_);
  TskSkinControl::Click();
}

// Lays out the box, then the image-list entry, then the text, each starting where the previous one
// ended. The skinned box takes its size from the plain checked or unchecked piece and is centred
// vertically. The hover piece is tried first, with the plain piece as fallback.
void TskSkinCheckBox::Paint(HDC dc) {
  PaintBehind(dc);
  RECT r{};
  GetClientRect(Handle(), &r);
  int x = 0;
  const TskSkinData* skin = ActiveSkin();
  const char* state = checked_ ? (PointerOver() ? "checkbox.checked.over" : "checkbox.checked")
                               : (PointerOver() ? "checkbox.unchecked.over" : "checkbox.unchecked");
  const char* plainState = checked_ ? "checkbox.checked" : "checkbox.unchecked";
  const SIZE size = skin ? skin->ControlSize(plainState) : SIZE{0, 0};
  if (size.cx > 0) {
    const int top = (r.bottom - size.cy) / 2;
    const RECT box{0, top, size.cx, top + size.cy};
    if (!skin->DrawControl(dc, box, state)) skin->DrawControl(dc, box, plainState);
    x = size.cx;
  } else {
    // The plain look: a flat white box with a tick.
    const int s = 13, top = (r.bottom - s) / 2;
    // With x = 15 set below, the text starts at 18.
    RECT box{1, top, 1 + s, top + s};
    winapp::Brush face(CreateSolidBrush(PointerOver() ? RGB(232, 240, 255) : RGB(255, 255, 255)));
    FillRect(dc, &box, face.get());
    winapp::Brush frame(CreateSolidBrush(RGB(90, 100, 115)));
    FrameRect(dc, &box, frame.get());
    if (checked_) {
      winapp::Pen pen(CreatePen(PS_SOLID, 2, RGB(20, 60, 140)));
      winapp::Selected keep(dc, pen.get());
      MoveToEx(dc, box.left + 3, box.top + 6, nullptr);
      LineTo(dc, box.left + 5, box.top + 9);
      LineTo(dc, box.left + 10, box.top + 3);
    }
    x = s + 2;
  }
  // Only an index inside the list is drawn.
  if (images_ && imageIndex_ >= 0 && imageIndex_ < images_->Count()) {
    images_->Draw(dc, x + 1, (r.bottom - images_->Height()) / 2, imageIndex_);
    x += 1 + images_->Width();
  }
  const std::wstring text = winapp::WindowTextW(Handle());
  if (!text.empty()) {
    RECT tr{x + 3, 0, r.right, r.bottom};
    winapp::Selected keep(dc, Font() ? static_cast<HGDIOBJ>(Font()) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc,
                 skin ? skin::GdiColour(skin->Description().form.textColor) : GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  if (GetFocus() == Handle()) {
    RECT fr = r;
    DrawFocusRect(dc, &fr);
  }
}

// Answers the standard button check messages. BM_SETCHECK treats anything but BST_CHECKED,
// BST_INDETERMINATE included, as unchecked. A left click takes focus and still reaches the base
// handler.
LRESULT TskSkinCheckBox::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case BM_GETCHECK: return checked_ ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK: SetChecked(wp == BST_CHECKED); return 0;
    case WM_GETDLGCODE: return DLGC_BUTTON;
    case WM_KEYUP:
      if (wp == VK_SPACE) Click();
      return 0;
    case WM_SETFOCUS:
    // These only repaint, so the focus rectangle appears or disappears.
    case WM_KILLFOCUS: Invalidate(); return 0;
    case WM_LBUTTONDOWN: SetFocus(Handle()); break;
  }
  return TskSkinControl::HandleMessage(msg, wp, lp);
}

// --- TskSkinXFormButton -------------------------------------------------------------

TskSkinXFormButton::TskSkinXFormButton(TComponentOwner* owner, const std::string& name, HWND parent,
                                       const TBounds& bounds)
    : TskSkinControl(owner, name, parent, L"TskSkinXFormButton", bounds) {}

namespace {

skin::Picture LoadBitmapFile(const std::string& path) {
  return skin::Picture::FromFile(path);
}

}  // namespace

// FromFile throws SkinError for a bad file before the assignment, so the old picture stays in
// place.
void TskSkinXFormButton::LoadDefImage(const std::string& path) {
  DefImage = LoadBitmapFile(path);
  Invalidate();
}

void TskSkinXFormButton::LoadDefActiveImage(const std::string& path) {
  DefActiveImage = LoadBitmapFile(path);
  Invalidate();
}

void TskSkinXFormButton::LoadDefDownImage(const std::string& path) {
  DefDownImage = LoadBitmapFile(path);
  Invalidate();
}

// An active skin wins over any loaded image, and with no default image the plain face is used. A
// press without a down image falls through to the default image, because the hover image requires
// that the button is not pressed.
TskSkinXFormButton::Face TskSkinXFormButton::CurrentFace() const {
  if (ActiveSkin()) return Face::kSkin;
  if (DefImage.Empty()) return Face::kPlain;
  if (Pressed() && !DefDownImage.Empty()) return Face::kDefDownImage;
  if (PointerOver() && !Pressed() && !DefActiveImage.Empty()) return Face::kDefActiveImage;
  return Face::kDefImage;
}

void TskSkinXFormButton::Paint(HDC dc) {
  RECT r{};
  GetClientRect(Handle(), &r);
  const Face face = CurrentFace();
  const skin::Picture* picture = face == Face::kDefDownImage     ? &DefDownImage
                                 : face == Face::kDefActiveImage ? &DefActiveImage
                                 : face == Face::kDefImage       ? &DefImage
                                                                 : nullptr;
  // An image face is stretched over the whole client area, and no caption text is drawn on it.
  if (picture) {
    PaintBehind(dc);
    picture->Draw(dc, r, skin::Rect{0, 0, picture->Width(), picture->Height()});
    return;
  }
  const TskSkinData* skin = ActiveSkin();
  COLORREF textColour = GetSysColor(COLOR_BTNTEXT);
  bool drawn = false;
  if (skin) {
    PaintBehind(dc);
    const char* state = Pressed() ? "button.down" : PointerOver() ? "button.over" : "button.normal";
    // If neither piece exists, the plain face below is drawn but still uses the skin's text
    // colour.
    drawn = skin->DrawControl(dc, r, state) || skin->DrawControl(dc, r, "button.normal");
    textColour = skin::GdiColour(skin->Description().form.buttonTextColor);
  }
  if (!drawn) {
    winapp::Brush b(
        CreateSolidBrush(PointerOver() && !Pressed() ? RGB(236, 240, 246) : GetSysColor(COLOR_BTNFACE)));
    FillRect(dc, &r, b.get());
    RECT e = r;
    DrawEdge(dc, &e, Pressed() ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  }
  const std::wstring text = winapp::WindowTextW(Handle());
  RECT tr = r;
  // While pressed, the text moves one pixel down and right.
  if (Pressed()) OffsetRect(&tr, 1, 1);
  winapp::Selected keep(dc, Font() ? static_cast<HGDIOBJ>(Font()) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Enabled() ? textColour : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}
