// The UI's clipboard on the platform shell's clipboard. The shell is not owned and may be null, in
// which case nothing can be read or written. Main thread only.
#pragma once

#include "Foundation/Shell/Shell.h"
#include "Foundation/UiCore/Clipboard.h"

namespace foundation::ui {

class ShellClipboard final : public IClipboard
{
public:
    explicit ShellClipboard(shell::IShell* shell) noexcept : m_shell(shell) {}

    // Without a shell: Unknown, `out` untouched. Otherwise `out` becomes the clipboard's text
    // (empty when it holds none) and the result is Ok.
    core::ErrorCode GetText(core::String& out) override;
    // Without a shell: Unknown. Otherwise the text is handed to the shell and the result is Ok.
    core::ErrorCode SetText(core::StringView text) override;
    bool HasText() override;

private:
    shell::IShell* m_shell;
};

} // namespace foundation::ui
