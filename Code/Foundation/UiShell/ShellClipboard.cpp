/*
 * Forwards clipboard calls to the shell after a null check and keeps no copy of the text, so each
 * read asks the shell afresh; HasText without a shell is false.
 */
#include "Foundation/UiShell/ShellClipboard.h"

namespace foundation::ui {

core::ErrorCode ShellClipboard::GetText(core::String& out)
{
    if (!m_shell)
        return core::ErrorCode::Unknown;
    out = m_shell->GetClipboardText();
    return core::ErrorCode::Ok;
}

core::ErrorCode ShellClipboard::SetText(core::StringView text)
{
    if (!m_shell)
        return core::ErrorCode::Unknown;
    m_shell->SetClipboardText(text);
    return core::ErrorCode::Ok;
}

bool ShellClipboard::HasText()
{
    return m_shell && m_shell->HasClipboardText();
}

} // namespace foundation::ui
