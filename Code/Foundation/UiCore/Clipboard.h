// The UI's view of a clipboard: text only, supplied by the host (the shell bridge implements it on
// the platform clipboard) and set on a UI context. Main thread, like the UI.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::ui {

class IClipboard
{
public:
    virtual ~IClipboard() = default;

    // Ok with the clipboard's text in `out`; a non-zero code when no clipboard could be read.
    virtual core::ErrorCode GetText(core::String& out) = 0;
    virtual core::ErrorCode SetText(core::StringView text) = 0;
    virtual bool HasText() = 0;
};

} // namespace foundation::ui
