/*
 * Skins a form: on each binding change it hands the active skin to the frame controller and sets
 * the form's colour from the skin's body colour, or clears that colour when no skin is active.
 */
#include "uskSkinForm.h"
#include "gdi_colour.h"

TskSkinForm::TskSkinForm(TForm* form, const std::string& name)
    : TComponent(form, name),
      form_(form),
      frame_(std::make_unique<skin::FrameController>(form->Handle())),
      binding_([this] { SkinChanged(); }) {}

void TskSkinForm::SkinChanged() {
  const TskSkinData* skin = binding_.Active();
  frame_->SetSkin(skin);
  if (skin) {
    const skin::Rgb c = skin->Description().form.bodyColor;
    form_->SetSkinColor(skin::GdiColour(c));
  } else {
    form_->SetSkinColor(std::nullopt);
  }
}
