/*
 * Checks the clipboard adapter between the UI and the shell, first with no shell behind it and
 * then on a real X display, where text must cross in both directions.
 */
#include "Foundation/UiShell/ShellClipboard.h"

#include "Foundation/UiCore/UIContext.h"
#include "X11Shell.h"

#include <gtest/gtest.h>

using namespace foundation;
using namespace foundation::ui;

namespace {

TEST(ShellClipboard, WithoutAShellNothingIsReadOrWritten)
{
    ShellClipboard clipboard(nullptr);
    core::String text(u8"kept");
    // The failed read must leave the caller's string as it was, which is why it starts with
    // content instead of empty.
    EXPECT_EQ(clipboard.GetText(text), core::ErrorCode::Unknown);
    EXPECT_EQ(text, u8"kept");
    EXPECT_EQ(clipboard.SetText(u8"x"), core::ErrorCode::Unknown);
    EXPECT_FALSE(clipboard.HasText());
}

TEST(ShellClipboard, TextMakesTheRoundTripThroughTheDesktopShell)
{
    if (!uishelltest::HasDisplay())
        GTEST_SKIP() << uishelltest::kNoDisplay;
    core::UniquePtr<shell::IShell> desktop = uishelltest::OpenX11Shell(u8"clipboard test");
    ASSERT_TRUE(desktop);
    ASSERT_NE(desktop->MainWindow(), nullptr);

    UIContext context(core::DefaultAllocator());
    ShellClipboard clipboard(desktop.Get());
    context.SetClipboard(&clipboard);
    IClipboard* ui = context.Clipboard();
    ASSERT_EQ(ui, &clipboard);

    EXPECT_EQ(ui->SetText(u8"copied from the UI \xC3\xA9\xE2\x82\xAC"), core::ErrorCode::Ok);
    EXPECT_TRUE(ui->HasText());
    core::String read;
    EXPECT_EQ(ui->GetText(read), core::ErrorCode::Ok);
    EXPECT_EQ(read, u8"copied from the UI \xC3\xA9\xE2\x82\xAC");
    // Asking the shell directly shows that the text really left the adapter; one that kept a
    // private copy would pass the reads above.
    EXPECT_EQ(desktop->GetClipboardText(), u8"copied from the UI \xC3\xA9\xE2\x82\xAC");

    // Now the other way: the UI must see a change it did not make.
    desktop->SetClipboardText(u8"from the shell");
    EXPECT_EQ(ui->GetText(read), core::ErrorCode::Ok);
    EXPECT_EQ(read, u8"from the shell");
}

} // namespace
