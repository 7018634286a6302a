// Makes "screen" an element of UI markup: the element creates a UIScreen, and its attributes
// "mode", "transition", "in-transition", "out-transition" and "default-focus" set the screen's mode,
// transition kinds and default focus (UIScreen.h). Registered into the markup registry once per
// process; the game UI calls it at start-up, beside the loader's own vocabulary.
#pragma once

namespace foundation::ui::gamekit {

// The first call registers; later calls do nothing. Safe to call from several threads at once, but
// not while markup is being loaded elsewhere.
void RegisterGamekitMarkup();

} // namespace foundation::ui::gamekit
