#include "Foundation/UiGamekit/GamekitMarkup.h"

#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include <mutex>

namespace foundation::ui::gamekit {

namespace {

constexpr const char8_t* kElement = u8"screen";

core::RefPtr<View> MakeScreen(core::IAllocator& allocator) { return core::MakeRef<UIScreen>(allocator); }

// Registers `apply` (captureless, taking the screen and the text) as the setter of one attribute;
// a view that is not a screen is refused and left as it was.
template <typename Apply>
void ScreenAttribute(const char8_t* attribute, Apply)
{
    MarkupRegistry::RegisterProperty(kElement, attribute, [](View* view, core::StringView text) -> bool {
        UIScreen* screen = core::Cast<UIScreen>(view);
        if (!screen)
            return false;
        Apply{}(*screen, text);
        return true;
    });
}

} // namespace

void RegisterGamekitMarkup()
{
    static std::once_flag s_once;
    std::call_once(s_once, []() {
        MarkupRegistry::RegisterView(kElement, MakeScreen);
        ScreenAttribute(u8"mode", [](UIScreen& s, core::StringView text) { s.SetModeFromString(text); });
        ScreenAttribute(u8"transition", [](UIScreen& s, core::StringView text) { s.SetTransitionFromString(text); });
        ScreenAttribute(u8"in-transition",
                        [](UIScreen& s, core::StringView text) { s.SetInTransitionFromString(text); });
        ScreenAttribute(u8"out-transition",
                        [](UIScreen& s, core::StringView text) { s.SetOutTransitionFromString(text); });
        ScreenAttribute(u8"default-focus", [](UIScreen& s, core::StringView text) { s.SetDefaultFocus(text); });
    });
}

} // namespace foundation::ui::gamekit
