#pragma once

// The game UI's own resource module "fonts": cooked fonts, made by FontFactory
// (Foundation/FontsResource/FontFactory.h). The UI documents, themes and vector images come from
// the module "ui" of Foundation/UiResource/UIResource.h, which the UI domain installs beside it.
//
// Threads: registration on the main thread.

#include "Foundation/Resource/ResourceFactory.h"

namespace engine::ui {

extern const foundation::resource::ResourceModule kFontResourceModule; // "fonts", 1

} // namespace engine::ui
