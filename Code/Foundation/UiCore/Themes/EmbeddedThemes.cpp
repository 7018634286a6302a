/*
 * Holds three complete style sheets as UTF-8 text inside the program and hands them out as string
 * views, with no file access and no allocation. The accessors at the end pass an array and its
 * size to ViewOf, which leaves out the closing zero. The texts name colours through palette
 * variables, so they mean nothing until a loader that knows a palette has read them; DarkTheme and
 * LightTheme do this for the two flat texts. The arrays are constant and last as long as the
 * program, so a view stays valid however long it is kept.
 */
#include "Foundation/UiCore/Themes/EmbeddedThemes.h"

namespace foundation::ui {

namespace {

// The flat dark look: square corners, fills from the palette, glyphs in their own white.
constexpr char8_t kDark[] = u8R"sss(/* Flat dark theme.
 * Design rules: font size 16 by default, 14 for text inputs, expander headers and context menus,
 * 12 for compact chrome (buttons, combo boxes, check boxes). Paddings (vertical, then horizontal):
 * 8 12 for buttons, 4 6 for inputs, 2 for icon buttons. Check and radio boxes are 18 wide with a
 * spacing of 6 to their text. Every visual state change eases over 120 ms; geometry never
 * animates. Corners are square (radius 0) throughout. Colours come from the palette variables.
 */

View {
    text-color: $text;
    accent-color: $primary-accent;
    success-color: $success;
    warning-color: $warning;
    error-color: $error;
    font-size: 16;
    transition: background 120ms ease-out, text-color 120ms ease-out, text-dim-color 120ms ease-out,
                border-color 120ms ease-out, accent-color 120ms ease-out, box-shadow 120ms ease-out,
                opacity 120ms ease-out;
}

/* Buttons */
ButtonBase {
    background: state-colors($surface-bright);
    checked-background: state-colors($primary-accent);
    text-color: $text;
    font-size: 12;
    padding: 8 12;
    corner-radius: 0;
}

IconButton {
    padding: 2;
}

/* Containers and text */
.panel {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
}

.label {
    text-color: $text;
}

.label-dim {
    text-color: $text-dim;
}

/* Text inputs */
EditText {
    background: rounded-rect(darken($surface, 25%), radius=0, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.35);
}

NumericField {
    background: rounded-rect(darken($surface, 25%), radius=0, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.35);
}

NumericField::spin-up, NumericField::spin-down {
    background: state-colors($surface-bright);
}

/* Check and radio boxes */
CheckBox::box {
    background: rounded-rect(darken($surface, 25%), radius=0, border=lighten($border, 35%), border-width=1);
    width: 18;
}

CheckBox::box:checked {
    background: rounded-rect($primary-accent, radius=0, border=lighten($border, 35%), border-width=1);
}

CheckBox {
    spacing: 6;
    font-size: 12;
}

RadioButton::box {
    background: rounded-rect(darken($surface, 25%), radius=0, border=lighten($border, 35%), border-width=1);
    width: 18;
}

RadioButton::box:checked {
    background: rounded-rect($primary-accent, radius=0, border=lighten($border, 35%), border-width=1);
}

/* Ranges */
Slider::track {
    background: color(lighten($surface, 12%));
    height: 4;
}

Slider::fill {
    background: color($primary-accent);
}

Slider::thumb {
    background: state-list(normal=color($text),
                           focused=rounded-rect($text, radius=0, border=$primary-accent, border-width=3));
    width: 16;
}

ProgressBar::track {
    background: color(lighten($surface, 12%));
}

ProgressBar::fill {
    background: color($primary-accent);
}

/* Switches */
ToggleSwitch::track {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
}

ToggleSwitch::track:checked {
    background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1);
}

ToggleSwitch::knob {
    background: color($text);
}

ToggleSwitch {
    border-color: $border;
}

/* Combo boxes */
ComboBox {
    background: rounded-rect($surface-bright, radius=0, border=$border, border-width=1);
    font-size: 12;
}

ComboBox::arrow {
    text-color: lighten($text-dim, 15%);
}

/* Scroll bars and separators */
ScrollBar::track {
    background: color(alpha(darken($surface, 15%), 0.6));
}

ScrollBar::thumb {
    background: color(alpha(lighten($border, 50%), 0.78));
}

Separator {
    border-color: $border;
}

/* Expanders */
Expander {
    font-size: 14;
}

Expander::header {
    background: color($surface-bright);
}

Expander::header:hover {
    background: color(lighten($surface-bright, 10%));
}

Expander::chevron {
    text-color: lighten($text-dim, 15%);
}

/* Tabs */
TabView::strip {
    background: color(darken($surface, 15%));
}

TabView::content {
    background: color($surface);
}

TabView::tab {
    text-color: $text-dim;
}

TabView::tab:checked {
    background: color($surface);
    text-color: $text;
}

TabView::tab:hover {
    background: color(lighten($surface, 5%));
    text-color: lighten($text-dim, 30%);
}

TabView::close-button {
    text-color: $text-dim;
    width: 12;
}

TabView::close-button:hover {
    text-color: $text;
}

TabView {
    border-color: $border;
    accent-color: $primary-accent;
}

/* Popups */
.contextmenu {
    background: rounded-rect($surface-bright, radius=0, border=lighten($border, 20%), border-width=1);
    menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.39), radius=0);
    text-color: $text;
    font-size: 14;
    border-color: lighten($border, 20%);
    accent-color: alpha($primary-accent, 0.39);
}

Dialog {
    background: rounded-rect($surface, radius=0, border=lighten($border, 30%), border-width=1);
}

TooltipView {
    background: rounded-rect(alpha($surface-bright, 0.92), radius=0, border=$border, border-width=1);
    text-color: $text;
}

/* Collections */
ListView, GridView {
    background: color($background);
    selection-color: alpha($primary-accent, 0.35);
}

TreeView {
    background: color($background);
}

/* Glyphs, drawn in their own white */
CheckBox::checkmark {
    background: svg(checkmark);
}

RadioButton::mark {
    background: svg(radio-mark-square);
}

TabView::close-button {
    background: svg(close);
}

Expander::chevron:checked, TreeView::chevron:checked {
    background: svg(chevron-down);
}

Expander::chevron, TreeView::chevron, .contextmenu::submenu-arrow {
    background: svg(chevron-right);
}

ComboBox::arrow, NumericField::arrow-down {
    background: svg(arrow-down);
}

NumericField::arrow-up {
    background: svg(arrow-up);
}
)sss";

// The flat light look: the dark text's rules with light fills, lower selection alphas and
// glyphs tinted with the text colour.
constexpr char8_t kLight[] = u8R"sss(/* Flat light theme.
 * Design rules: font size 16 by default, 14 for text inputs, expander headers and context menus,
 * 12 for compact chrome (buttons, combo boxes, check boxes). Paddings (vertical, then horizontal):
 * 8 12 for buttons, 4 6 for inputs, 2 for icon buttons. Check and radio boxes are 18 wide with a
 * spacing of 6 to their text. Every visual state change eases over 120 ms; geometry never
 * animates. Corners are square (radius 0) throughout. Colours come from the palette variables;
 * glyphs are tinted with the text colour.
 */

View {
    text-color: $text;
    accent-color: $primary-accent;
    success-color: $success;
    warning-color: $warning;
    error-color: $error;
    font-size: 16;
    transition: background 120ms ease-out, text-color 120ms ease-out, text-dim-color 120ms ease-out,
                border-color 120ms ease-out, accent-color 120ms ease-out, box-shadow 120ms ease-out,
                opacity 120ms ease-out;
}

/* Buttons */
ButtonBase {
    background: state-colors(mix($surface, $border, 60%));
    checked-background: state-colors($primary-accent);
    text-color: $text;
    font-size: 12;
    padding: 8 12;
    corner-radius: 0;
}

IconButton {
    padding: 2;
}

/* Containers and text */
.panel {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
}

.label {
    text-color: $text;
}

.label-dim {
    text-color: $text-dim;
}

/* Text inputs */
EditText {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.24);
}

NumericField {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.24);
}

NumericField::spin-up, NumericField::spin-down {
    background: state-colors(darken($surface, 8%));
}

/* Check and radio boxes */
CheckBox::box {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    width: 18;
}

CheckBox::box:checked {
    background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1);
}

CheckBox {
    spacing: 6;
    font-size: 12;
}

RadioButton::box {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    width: 18;
}

RadioButton::box:checked {
    background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1);
}

/* Ranges */
Slider::track {
    background: color(mix($surface, $border, 80%));
    height: 4;
}

Slider::fill {
    background: color($primary-accent);
}

Slider::thumb {
    background: state-list(normal=color($primary-accent),
                           focused=rounded-rect($primary-accent, radius=0, border=$text, border-width=3));
    width: 16;
}

ProgressBar::track {
    background: color(mix($surface, $border, 80%));
}

ProgressBar::fill {
    background: color($primary-accent);
}

/* Switches */
ToggleSwitch::track {
    background: rounded-rect($border, radius=0, border=$border, border-width=1);
}

ToggleSwitch::track:checked {
    background: rounded-rect($primary-accent, radius=0, border=$border, border-width=1);
}

ToggleSwitch::knob {
    background: color($surface);
}

ToggleSwitch {
    border-color: $border;
}

/* Combo boxes */
ComboBox {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    font-size: 12;
}

ComboBox::arrow {
    text-color: darken($text-dim, 20%);
}

/* Scroll bars and separators */
ScrollBar::track {
    background: color(alpha(darken($surface, 10%), 0.6));
}

ScrollBar::thumb {
    background: color(alpha(darken($border, 20%), 0.78));
}

Separator {
    border-color: $border;
}

/* Expanders */
Expander {
    font-size: 14;
}

Expander::header {
    background: color(mix($surface, $border, 35%));
}

Expander::header:hover {
    background: color(darken(mix($surface, $border, 35%), 5%));
}

Expander::chevron {
    text-color: darken($text-dim, 20%);
}

/* Tabs */
TabView::strip {
    background: color(darken($surface, 5%));
}

TabView::content {
    background: color($surface);
}

TabView::tab {
    text-color: $text-dim;
}

TabView::tab:checked {
    background: color($surface);
    text-color: $text;
}

TabView::tab:hover {
    background: color(darken($surface, 3%));
    text-color: darken($text-dim, 20%);
}

TabView::close-button {
    text-color: $text-dim;
    width: 12;
}

TabView::close-button:hover {
    text-color: $text;
}

TabView {
    border-color: $border;
    accent-color: $primary-accent;
}

/* Popups */
.contextmenu {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
    menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.24), radius=0);
    text-color: $text;
    font-size: 14;
    border-color: $border;
    accent-color: alpha($primary-accent, 0.24);
}

Dialog {
    background: rounded-rect($surface, radius=0, border=$border, border-width=1);
}

TooltipView {
    background: rounded-rect(alpha($surface-bright, 0.96), radius=0, border=$border, border-width=1);
    text-color: $text;
}

/* Collections */
ListView, GridView {
    background: color($background);
    selection-color: alpha($primary-accent, 0.24);
}

TreeView {
    background: color($background);
}

/* Glyphs, tinted with the text colour */
CheckBox::checkmark {
    background: svg(checkmark, tint=$text);
}

RadioButton::mark {
    background: svg(radio-mark-square, tint=$text);
}

TabView::close-button {
    background: svg(close, tint=$text);
}

Expander::chevron:checked, TreeView::chevron:checked {
    background: svg(chevron-down, tint=$text);
}

Expander::chevron, TreeView::chevron, .contextmenu::submenu-arrow {
    background: svg(chevron-right, tint=$text);
}

ComboBox::arrow, NumericField::arrow-down {
    background: svg(arrow-down, tint=$text);
}

NumericField::arrow-up {
    background: svg(arrow-up, tint=$text);
}
)sss";

// The rounded dark look: the flat dark text with rounded corners, round radio marks and rounded
// fills where the flat text has plain colour fills.
constexpr char8_t kRoundedDark[] = u8R"sss(/* Rounded dark theme.
 * Design rules: font size 16 by default, 14 for text inputs, expander headers and context menus,
 * 12 for compact chrome (buttons, combo boxes, check boxes). Paddings (vertical, then horizontal):
 * 8 12 for buttons, 4 6 for inputs, 2 for icon buttons. Check and radio boxes are 18 wide with a
 * spacing of 6 to their text. Every visual state change eases over 120 ms; geometry never
 * animates. Corner radii: 6 for the main chrome, 3 for check boxes, 9 for radio boxes, 12 for the
 * switch track, 10 for the switch knob, 8 for the slider thumb, 2 to 5 for tracks and scroll bars,
 * 4 for tabs. Colours come from the palette variables.
 */

View {
    text-color: $text;
    accent-color: $primary-accent;
    success-color: $success;
    warning-color: $warning;
    error-color: $error;
    font-size: 16;
    corner-radius: 6;
    transition: background 120ms ease-out, text-color 120ms ease-out, text-dim-color 120ms ease-out,
                border-color 120ms ease-out, accent-color 120ms ease-out, box-shadow 120ms ease-out,
                opacity 120ms ease-out;
}

/* Buttons */
ButtonBase {
    background: state-rounded($surface-bright, radius=6);
    checked-background: state-rounded($primary-accent, radius=6);
    text-color: $text;
    font-size: 12;
    padding: 8 12;
}

IconButton {
    padding: 2;
}

/* Containers and text */
.panel {
    background: rounded-rect($surface, radius=6, border=$border, border-width=1);
}

.label {
    text-color: $text;
}

.label-dim {
    text-color: $text-dim;
}

/* Text inputs */
EditText {
    background: rounded-rect(darken($surface, 25%), radius=6, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.35);
}

NumericField {
    background: rounded-rect(darken($surface, 25%), radius=6, border=$border, border-width=1);
    text-color: $text;
    placeholder-color: $text-dim;
    font-size: 14;
    padding: 4 6;
    cursor-color: $primary-accent;
    selection-color: alpha($primary-accent, 0.35);
}

/* Corners in the order top-left, top-right, bottom-right, bottom-left. */
NumericField::spin-up {
    background: state-rounded($surface-bright, radius=0 6 0 0);
}

NumericField::spin-down {
    background: state-rounded($surface-bright, radius=0 0 6 0);
}

/* Check and radio boxes */
CheckBox::box {
    background: rounded-rect(darken($surface, 25%), radius=3, border=lighten($border, 35%), border-width=1);
    width: 18;
}

CheckBox::box:checked {
    background: rounded-rect($primary-accent, radius=3, border=lighten($border, 35%), border-width=1);
}

CheckBox {
    spacing: 6;
    font-size: 12;
}

RadioButton::box {
    background: rounded-rect(darken($surface, 25%), radius=9, border=lighten($border, 35%), border-width=1);
    width: 18;
}

RadioButton::box:checked {
    background: rounded-rect($primary-accent, radius=9, border=lighten($border, 35%), border-width=1);
}

/* Ranges */
Slider::track {
    background: rounded-rect(lighten($surface, 12%), radius=2);
    height: 4;
}

Slider::fill {
    background: rounded-rect($primary-accent, radius=2);
}

Slider::thumb {
    background: state-list(normal=rounded-rect($text, radius=8),
                           focused=rounded-rect($text, radius=8, border=$primary-accent, border-width=3));
    width: 16;
}

ProgressBar::track {
    background: rounded-rect(lighten($surface, 12%), radius=4);
}

ProgressBar::fill {
    background: rounded-rect($primary-accent, radius=4);
}

/* Switches */
ToggleSwitch::track {
    background: rounded-rect($surface, radius=12, border=$border, border-width=1);
}

ToggleSwitch::track:checked {
    background: rounded-rect($primary-accent, radius=12, border=$border, border-width=1);
}

ToggleSwitch::knob {
    background: rounded-rect($text, radius=10);
}

ToggleSwitch {
    border-color: $border;
}

/* Combo boxes */
ComboBox {
    background: rounded-rect($surface-bright, radius=6, border=$border, border-width=1);
    font-size: 12;
}

ComboBox::arrow {
    text-color: lighten($text-dim, 15%);
}

/* Scroll bars and separators */
ScrollBar::track {
    background: rounded-rect(alpha(darken($surface, 15%), 0.6), radius=5);
}

ScrollBar::thumb {
    background: rounded-rect(alpha(lighten($border, 50%), 0.78), radius=5);
}

Separator {
    border-color: $border;
}

/* Expanders: an open header rounds only its top corners, joining the content below. */
Expander {
    font-size: 14;
}

Expander::header {
    background: rounded-rect($surface-bright, radius=6);
}

Expander::header:hover {
    background: rounded-rect(lighten($surface-bright, 10%), radius=6);
}

Expander::header:checked {
    background: rounded-rect($surface-bright, radius=6 6 0 0);
}

Expander::header:hover:checked {
    background: rounded-rect(lighten($surface-bright, 10%), radius=6 6 0 0);
}

Expander::chevron {
    text-color: lighten($text-dim, 15%);
}

/* Tabs */
TabView::strip {
    background: rounded-rect(darken($surface, 15%), radius=4);
}

TabView::content {
    background: rounded-rect($surface, radius=4);
}

TabView::tab {
    text-color: $text-dim;
}

TabView::tab:checked {
    background: rounded-rect($surface, radius=4);
    text-color: $text;
}

TabView::tab:hover {
    background: rounded-rect(lighten($surface, 5%), radius=4);
    text-color: lighten($text-dim, 30%);
}

TabView::close-button {
    text-color: $text-dim;
    width: 12;
}

TabView::close-button:hover {
    text-color: $text;
}

TabView {
    border-color: $border;
    accent-color: $primary-accent;
}

/* Popups */
.contextmenu {
    background: rounded-rect($surface-bright, radius=6, border=lighten($border, 20%), border-width=1);
    menu-item-hover-drawable: rounded-rect(alpha($primary-accent, 0.39), radius=3);
    text-color: $text;
    font-size: 14;
    border-color: lighten($border, 20%);
    accent-color: alpha($primary-accent, 0.39);
}

Dialog {
    background: rounded-rect($surface, radius=6, border=lighten($border, 30%), border-width=1);
}

TooltipView {
    background: rounded-rect(alpha($surface-bright, 0.92), radius=6, border=$border, border-width=1);
    text-color: $text;
}

/* Collections */
ListView, GridView {
    background: color($background);
    selection-color: alpha($primary-accent, 0.35);
}

TreeView {
    background: color($background);
}

/* Glyphs, drawn in their own white */
CheckBox::checkmark {
    background: svg(checkmark);
}

RadioButton::mark {
    background: svg(radio-mark-round);
}

TabView::close-button {
    background: svg(close);
}

Expander::chevron:checked, TreeView::chevron:checked {
    background: svg(chevron-down);
}

Expander::chevron, TreeView::chevron, .contextmenu::submenu-arrow {
    background: svg(chevron-right);
}

ComboBox::arrow, NumericField::arrow-down {
    background: svg(arrow-down);
}

NumericField::arrow-up {
    background: svg(arrow-up);
}
)sss";

// Makes a view over one of the arrays above without copying or scanning it. The size must be that
// of the array itself, taken with sizeof where the array's type is still known: inside this
// function `text` is a mere pointer, and its sizeof would be the size of a pointer. That is why
// the caller passes the size along. One char8_t is one byte, so the byte count from sizeof is also
// the number of code units. The size must be at least 1, since subtracting from 0 would wrap round
// to a huge length.
constexpr core::StringView ViewOf(const char8_t* text, uint64_t sizeWithNul) noexcept
{
    // A string literal's array ends with a zero that sizeof counts but that is not part of the
    // style text. For u8"ab" the size is 3 and the view is 2 long. Leaving the zero in would give
    // the parser one stray character after the last rule.
    return core::StringView(text, sizeWithNul - 1);
}

} // namespace

// Colours here are palette variables or are worked out from them, such as darken($surface, 25%)
// for input fields, so another palette recolours the sheet as a whole, apart from the glyphs,
// which have no tint. Some parts are described in two places: ComboBox::arrow gets its text colour
// in one rule and its glyph in a later one, so look for both when changing a part. WriteFlatRules
// and WriteIconRules build the fallback for this text in code and do not read it, so a change to a
// rule here does not reach them.
core::StringView EmbeddedThemes::Dark() noexcept { return ViewOf(kDark, sizeof(kDark)); }
// Has the same selectors as the dark text, but its shades move the other way: a hovered tab is
// darken($surface, 3%) here and lighten($surface, 5%) there. Accent overlays are weaker, with an
// alpha of 0.24 for selections against 0.35 in the dark text, and 0.24 for the menu hover against
// 0.39. The glyphs carry tint=$text, so unlike the dark ones they change with the palette. The two
// texts share no source, so a rule meant for both has to be edited in each.
core::StringView EmbeddedThemes::Light() noexcept { return ViewOf(kLight, sizeof(kLight)); }
// Several radii follow from sizes in the same text and should change with them. A radio box 18
// wide with radius 9 is a circle, as is a slider thumb 16 wide with radius 8, and a slider track 4
// high with radius 2 has fully round ends. Four radii are given clockwise from the top left: the
// spin-up button uses 0 6 0 0 and spin-down 0 0 6 0, so together they round the right side of the
// field. An open expander header uses 6 6 0 0, which leaves its lower edge square against the
// content.
core::StringView EmbeddedThemes::RoundedDark() noexcept { return ViewOf(kRoundedDark, sizeof(kRoundedDark)); }

} // namespace foundation::ui
