/*
 * Checks the shell's plain value types and text helpers without opening a window or device. Key
 * codes are converted to and from HID usages, first against a fixed table and then by a round trip
 * over the whole code range. Further checks pin modifier groups, window system names and a few
 * numeric values. The text test feeds strings through Split, which calls TakeTextInput repeatedly,
 * advances by the byte count it returns, and compares the pieces with the expected cuts.
 */
#include "Foundation/Shell/Shell.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace foundation::shell;

namespace {

TEST(ShellKeyCodes, HidUsagesMapToTheFixedNumbering)
{
    struct Row
    {
        uint32_t usage;
        KeyCode key;
    };
    // The rows favour the ends of each run and the places where order differs: usage 30 is Num1
    // but 39 is Num0, since HID puts zero after nine. The last rows probe gaps and values beyond a
    // byte, which must give Unknown.
    const Row rows[] = {
        {4, KeyCode::A},           {29, KeyCode::Z},           {39, KeyCode::Num0},        {30, KeyCode::Num1},
        {38, KeyCode::Num9},       {58, KeyCode::F1},          {69, KeyCode::F12},         {104, KeyCode::F13},
        {115, KeyCode::F24},       {40, KeyCode::Return},      {44, KeyCode::Space},       {49, KeyCode::Backslash},
        {51, KeyCode::Semicolon},  {56, KeyCode::Slash},       {57, KeyCode::CapsLock},    {71, KeyCode::ScrollLock},
        {83, KeyCode::NumLock},    {70, KeyCode::PrintScreen}, {72, KeyCode::Pause},       {76, KeyCode::Delete},
        {78, KeyCode::PageDown},   {79, KeyCode::Right},       {82, KeyCode::Up},          {98, KeyCode::Keypad0},
        {89, KeyCode::Keypad1},    {97, KeyCode::Keypad9},     {84, KeyCode::KeypadDivide}, {88, KeyCode::KeypadEnter},
        {99, KeyCode::KeypadPeriod}, {224, KeyCode::LeftCtrl}, {225, KeyCode::LeftShift},  {231, KeyCode::RightGui},
        {101, KeyCode::Menu},
        // Usages without a code.
        {0, KeyCode::Unknown},     {3, KeyCode::Unknown},      {50, KeyCode::Unknown},     {100, KeyCode::Unknown},
        {102, KeyCode::Unknown},   {103, KeyCode::Unknown},    {116, KeyCode::Unknown},    {223, KeyCode::Unknown},
        {232, KeyCode::Unknown},   {255, KeyCode::Unknown},    {256, KeyCode::Unknown},    {0xFFFFFFFFu, KeyCode::Unknown},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KeyCodeFromHidUsage(row.usage), row.key) << "usage " << row.usage;
    EXPECT_EQ(uint32_t(KeyCode::Menu), 116u);
    EXPECT_EQ(uint32_t(KeyCode::KeypadPeriod), 107u);
}

TEST(ShellKeyCodes, EveryCodeHasExactlyOneUsage)
{
    std::set<uint32_t> usages;
    for (uint32_t code = 1; code < kKeyCodeCount; ++code)
    {
        const uint32_t usage = HidUsageFromKeyCode(KeyCode(code));
        EXPECT_NE(usage, 0u) << "code " << code;
        EXPECT_EQ(KeyCodeFromHidUsage(usage), KeyCode(code)) << "code " << code;
        usages.insert(usage);
    }
    // The set drops duplicates, so a full count proves that no two codes share a usage.
    EXPECT_EQ(usages.size(), kKeyCodeCount - 1);
    EXPECT_EQ(HidUsageFromKeyCode(KeyCode::Unknown), 0u);
    // 117 is the value just after Menu (116), so it lies outside the known codes and must give no
    // usage.
    EXPECT_EQ(HidUsageFromKeyCode(KeyCode(117)), 0u);
}

TEST(ShellKeyModifiers, GroupsCountAsHeldWithEitherSide)
{
    EXPECT_TRUE(IsHeld(KeyModifiers::RightShift, KeyModifiers::Shift));
    EXPECT_TRUE(IsHeld(KeyModifiers::LeftCtrl | KeyModifiers::NumLock, KeyModifiers::Ctrl));
    EXPECT_FALSE(IsHeld(KeyModifiers::LeftAlt, KeyModifiers::Gui));
    EXPECT_EQ(uint32_t(KeyModifiers::ScrollLock), 0x400u);
}

TEST(ShellNames, WindowSystemNames)
{
    EXPECT_STREQ(WindowSystemName(WindowSystem::X11), "X11");
    EXPECT_STREQ(WindowSystemName(WindowSystem::Wayland), "Wayland");
    EXPECT_STREQ(WindowSystemName(WindowSystem::Win32), "Win32");
    EXPECT_STREQ(WindowSystemName(WindowSystem::Cocoa), "Cocoa");
    EXPECT_STREQ(WindowSystemName(WindowSystem::None), "Unknown");
    // A value outside the enumeration must still give a printable name.
    EXPECT_STREQ(WindowSystemName(WindowSystem(9)), "Unknown");
}

// Splits `text` into TextInput events the way the shell does.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> pieces;
    uint64_t offset = 0;
    // The body runs once even for empty text, which therefore yields one empty piece.
    do
    {
        InputEvent event;
        const uint64_t taken = TakeTextInput(event, text.data() + offset, text.size() - offset);
        // Non-empty text must lose at least one byte per call, since the loop ends only when
        // offset reaches the size. For empty text the added 1 lets a count of zero pass.
        EXPECT_GT(taken + (text.empty() ? 1 : 0), 0u);
        EXPECT_EQ(event.text[kInputEventTextCapacity - 1], '\0');
        pieces.emplace_back(event.text);
        offset += taken;
    } while (offset < text.size());
    return pieces;
}

TEST(ShellTextInput, TextIsCutOnCodePointsAndNeverInvalid)
{
    const std::string forty(40, 'a');
    const std::string thirtyAndE = std::string(30, 'b') + "\xC3\xA9";      // 30 bytes + a 2-byte é
    const std::string emoji = std::string(29, 'c') + "\xF0\x9F\x98\x80";   // 29 bytes + a 4-byte code point
    struct Row
    {
        const char* name;
        std::string input;
        std::vector<std::string> pieces;
    };
    // A piece holds at most 31 bytes before its terminator. Thirty bytes plus a two-byte character
    // would make 32, so that character moves whole to the next piece; 29 plus 4 behaves the same.
    // The split literals in the stray-byte row stop the hex escape \xFF from swallowing the
    // following b, which is itself a hex digit.
    const Row rows[] = {
        {"empty", "", {""}},
        {"short", "h\xC3\xA9llo", {"h\xC3\xA9llo"}},
        {"forty bytes", forty, {std::string(31, 'a'), std::string(9, 'a')}},
        {"two-byte at the cut", thirtyAndE, {std::string(30, 'b'), "\xC3\xA9"}},
        {"four-byte at the cut", emoji, {std::string(29, 'c'), "\xF0\x9F\x98\x80"}},
        {"stray bytes dropped", "a\xFF" "b\x80" "c", {"abc"}},
        {"overlong and surrogate dropped", "x\xC0\x80y\xED\xA0\x80z", {"xyz"}},
        {"cut-off sequence at the end", "ok\xE2\x82", {"ok"}},
        {"above U+10FFFF dropped", "\xF4\x90\x80\x80!", {"!"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Split(row.input), row.pieces) << row.name;
}

} // namespace
