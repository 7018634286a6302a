/*
 * Binds the font registration function and a one-entry factory table into the constant module that
 * resource code installs under the name "fonts".
 */
#include "Engine/Ui/UIResources.h"

#include "Foundation/FontsResource/FontFactory.h"

namespace engine::ui {

namespace {

constexpr foundation::resource::ResourceFactoryDesc kFontFactories[] = {foundation::fonts::kFontFactory};

} // namespace

const foundation::resource::ResourceModule kFontResourceModule{u8"fonts", &foundation::fonts::RegisterFontResource,
                                                               kFontFactories, 1};

} // namespace engine::ui
