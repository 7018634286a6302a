// Declarations: property names, the value grammar of each property class, custom properties,
// var references, box shadows, transitions, drawables and inline styles.
#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/View.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// Has to list the same names that ParseColorValue dispatches on. A name present here but not there
// would pass as a colour and come back white with its tokens unread.
bool IsColorFunctionName(core::StringView name) noexcept
{
    return name == u8"rgb" || name == u8"rgba" || name == u8"lighten" || name == u8"darken" || name == u8"alpha" ||
           name == u8"mix" || name == u8"hover" || name == u8"pressed" || name == u8"disabled" ||
           name == u8"focused";
}

// The bare "--" does not count; at least one character has to follow the dashes.
bool IsCustomPropertyName(core::StringView name) noexcept
{
    return name.Size() > 2 && name[0] == '-' && name[1] == '-';
}

} // namespace

// Properties whose value is kept as text, written either as a quoted string or as a bare word.
bool SSSParser::IsStringProperty(StyleProperty p) noexcept
{
    return p == StyleProperty::FontFamily || p == StyleProperty::Position || p == StyleProperty::Overflow ||
           p == StyleProperty::AlignSelf || p == StyleProperty::TextOverflow;
}

core::Optional<StyleProperty> SSSParser::ResolvePropertyName(core::StringView name) noexcept
{
    return FindStyleProperty(name);
}

// Gives a colour only if the next token can start one, and otherwise leaves that token unread so
// the caller can try something else. A malformed hex colour is consumed and gives no value, where
// ParseColorValue would give white. A palette variable that is not found still comes back as
// white.
core::Optional<core::Color> SSSParser::TryParseColorValue()
{
    const Token& token = Peek();
    switch (token.kind)
    {
    case TokenKind::HexColor: return StyleValueParser::ParseHexColor(Consume().text);
    case TokenKind::Variable: return ParseColorValue();
    case TokenKind::Ident:
        if (StyleValueParser::ParseNamedColor(token.text) || IsColorFunctionName(token.text))
            return ParseColorValue();
        return {};
    default: return {};
    }
}

// Reads one "name: value;" declaration into the rule. The name picks the grammar: custom
// properties go by the shape of the value, background-color takes just a colour, and the rest go
// by property. A value that reads as none is not stored for a normal property, so what the rule
// already held stays.
void SSSParser::ParseProperty(StyleRule& rule)
{
    // The flag may still be set from an earlier read, and would make this declaration be dropped
    // as well.
    ClearTooDeep();
    const core::StringView name = ConsumeIdent();
    Expect(TokenKind::Colon);

    core::Optional<StyleProperty> property;
    bool custom = false;
    StyleValue value;
    if (IsCustomPropertyName(name))
    {
        custom = true;
        value = ParseCustomValue();
    }
    else if (name == u8"background-color")
    {
        property = StyleProperty::Background;
        const core::Optional<core::Color> color = TryParseColorValue();
        if (color)
            value = StyleValue::ColorVal(*color);
    }
    else
    {
        property = ResolvePropertyName(name);
        if (!property)
        {
            // An unknown property loses its whole value up to the semicolon, and parsing goes on
            // with the next declaration.
            SkipUntilSemicolonOrBrace();
            return;
        }
        value = ParseTypedValue(*property);
    }
    // Nesting beyond the limit leaves the value half read. The declaration is dropped whole and
    // its remaining tokens are skipped, or the next pass would take them for a property name.
    if (TooDeep())
    {
        SkipUntilSemicolonOrBrace();
        ClearTooDeep();
        return;
    }
    // A custom property is stored even when its value is none, unlike the normal ones below.
    if (custom)
        rule.SetCustom(name, static_cast<StyleValue&&>(value));
    else if (!value.IsNone())
        rule.SetValue(*property, static_cast<StyleValue&&>(value));
    MatchSemicolon();
}

// Tries the forms shared by all properties first (inherit, initial, var), then text properties,
// then the plain value classes, and last the drawable ones. The order matters: read as text, the
// word "inherit" would be stored as a string.
StyleValue SSSParser::ParseTypedValue(StyleProperty property)
{
    // The count is one past the last real property. ParseCustomValue passes it along with a var
    // reference so that the fallback comes back here and is read as a custom value.
    if (uint32_t(property) == kStylePropertyCount)
        return ParseCustomValue();
    const core::StringView ident = PeekIdent();
    if (ident == u8"inherit" || ident == u8"initial")
    {
        Consume();
        return ident == u8"inherit" ? StyleValue::Inherit() : StyleValue::Initial();
    }
    if (ident == u8"var")
        return ParseVarReference(property);
    if (IsStringProperty(property))
    {
        const core::StringView text = ParseStringOrIdent();
        return text.IsEmpty() ? StyleValue::None() : StyleValue::StringRef(text);
    }
    if (!IsDrawableProperty(property))
        return ParseStyleValue(property);
    // "none" clears whatever background earlier rules gave.
    if (ident == u8"none")
    {
        Consume();
        return StyleValue::Initial();
    }
    // A drawable has to be owned by a sheet, so without one the value is none.
    if (!m_currentSheet)
        return StyleValue::None();
    core::RefPtr<Drawable> drawable = ParseDrawableValue(*m_currentSheet);
    return drawable ? StyleValue::DrawableRef(static_cast<core::RefPtr<Drawable>&&>(drawable)) : StyleValue::None();
}

StyleValue SSSParser::ParseStyleValue(StyleProperty property)
{
    if (IsColorProperty(property))
    {
        const core::Optional<core::Color> color = TryParseColorValue();
        return color ? StyleValue::ColorVal(*color) : StyleValue::None();
    }
    if (property == StyleProperty::Transition)
        return ParseTransitionValue();
    if (property == StyleProperty::BoxShadow)
        return ParseBoxShadowValue();
    // A bare word is kept as text for these properties, but calc has to fall through to the length
    // reader at the end.
    if (IsSizeSpecProperty(property) && Peek().kind == TokenKind::Ident && Peek().text != u8"calc")
        return StyleValue::StringRef(Consume().text);
    if (IsThicknessProperty(property))
        return StyleValue::ThicknessVal(ParseThicknessValue());
    if (IsBoolProperty(property))
    {
        if (Peek().kind != TokenKind::Bool)
            return StyleValue::None();
        return StyleValue::BoolVal(Consume().text == u8"true");
    }
    // What is left is numeric: a plain number, a length or calc.
    return ParseLengthOrFloat();
}

// A custom property has no type of its own, so the first token decides: 12pt is stored as the
// number 16, a hex value as a colour and an unrecognised word as text. Drawable names are tried
// before colours, and both before plain text, which would otherwise take any word.
StyleValue SSSParser::ParseCustomValue()
{
    const Token& token = Peek();
    switch (token.kind)
    {
    case TokenKind::Ident:
    {
        const core::StringView name = token.text;
        if (name == u8"var")
            return ParseVarReference(static_cast<StyleProperty>(kStylePropertyCount));
        if (name == u8"calc")
            return ParseLengthOrFloat();
        if (DrawableFactoryRegistry::Get(name))
        {
            if (!m_currentSheet)
            {
                // Skips the function with its arguments, since no sheet is there to own the
                // result.
                SkipUntilSemicolonOrBrace();
                return StyleValue::None();
            }
            core::RefPtr<Drawable> drawable = ParseDrawableValue(*m_currentSheet);
            return drawable ? StyleValue::DrawableRef(static_cast<core::RefPtr<Drawable>&&>(drawable))
                            : StyleValue::None();
        }
        if (StyleValueParser::ParseNamedColor(name) || IsColorFunctionName(name))
            return StyleValue::ColorVal(ParseColorValue());
        return StyleValue::StringRef(Consume().text);
    }
    case TokenKind::HexColor:
    case TokenKind::Variable:
    {
        const core::Optional<core::Color> color = TryParseColorValue();
        return color ? StyleValue::ColorVal(*color) : StyleValue::None();
    }
    case TokenKind::String: return StyleValue::StringRef(Consume().text);
    case TokenKind::Number: return ParseLengthOrFloat();
    case TokenKind::Bool: return StyleValue::BoolVal(Consume().text == u8"true");
    default: SkipUntilSemicolonOrBrace(); return StyleValue::None();
    }
}

// Reads var(name) or var(name, fallback) and stores the name without looking it up. The fallback
// is parsed by the rules of the same property, so it may hold another var.
StyleValue SSSParser::ParseVarReference(StyleProperty property)
{
    Consume();
    Expect(TokenKind::LParen);
    const core::StringView name = ConsumeIdent();
    StyleValue fallback;
    if (MatchComma())
    {
        // Fallbacks share the depth counter with drawables and colour functions, so a mixture of
        // them is bounded too. The check comes before the increment, which keeps the counter
        // balanced on this early return.
        if (m_depth >= detail::kMaxCalcDepth)
        {
            m_tooDeep = true;
            return StyleValue::None();
        }
        ++m_depth;
        fallback = ParseTypedValue(property);
        --m_depth;
    }
    Expect(TokenKind::RParen);
    return StyleValue::VariableRef(m_allocator, name, fallback);
}

core::StringView SSSParser::ParseStringOrIdent() noexcept
{
    if (Peek().kind != TokenKind::String && Peek().kind != TokenKind::Ident)
        return {};
    return Consume().text;
}

// Reads two required offsets, then optional blur, spread and colour, with "inset" allowed first or
// last. "2 4 8 black" gives offsets 2 and 4, blur 8 and black, with the spread left at its
// default. With fewer than two numbers the result is none.
StyleValue SSSParser::ParseBoxShadowValue()
{
    if (PeekIdent() == u8"none")
    {
        Consume();
        return StyleValue::None();
    }
    BoxShadow shadow;
    if (PeekIdent() == u8"inset")
    {
        Consume();
        shadow.inset = true;
    }
    if (!PeekIsNumber())
        return StyleValue::None();
    shadow.offsetX = ParseFloatValue();
    if (!PeekIsNumber())
        return StyleValue::None();
    shadow.offsetY = ParseFloatValue();
    if (PeekIsNumber())
    {
        // Only the blur is held at 0 or above; the offsets and the spread may be negative.
        shadow.blur = std::max(ParseFloatValue(), 0.0f);
        if (PeekIsNumber())
            shadow.spread = ParseFloatValue();
    }
    const TokenKind kind = Peek().kind;
    // ParseColorValue answers white when it finds no colour, so it is called only if something
    // other than the end or "inset" follows. Otherwise a shadow written without a colour would
    // lose its default one.
    if (kind != TokenKind::Semicolon && kind != TokenKind::RBrace && !IsAtEnd() && PeekIdent() != u8"inset")
        shadow.color = ParseColorValue();
    if (PeekIdent() == u8"inset")
    {
        Consume();
        shadow.inset = true;
    }
    return StyleValue::ShadowVal(shadow);
}

StyleValue SSSParser::ParseTransitionValue()
{
    core::Array<TransitionSpec> specs(m_allocator);
    if (PeekIdent() == u8"none")
    {
        Consume();
        // An empty list is a real value and gets stored, unlike none, which ParseProperty would
        // ignore.
        return StyleValue::TransitionsRef(core::MakeRef<TransitionList>(m_allocator, static_cast<core::Array<TransitionSpec>&&>(specs)));
    }
    // Each entry is a property, a duration, an easing and a delay, all but the first optional.
    // "all 200ms ease-in 0.1s" gives duration 0.2 and delay 0.1. The first time is always the
    // duration, the second the delay.
    do
    {
        if (Peek().kind != TokenKind::Ident)
            break;
        const core::StringView name = Consume().text;
        TransitionSpec spec;
        bool valid = true;
        if (name == u8"all")
            spec.property = kStylePropertyAll;
        else if (const core::Optional<StyleProperty> property = ResolvePropertyName(name))
            spec.property = *property;
        else
            valid = false;
        spec.duration = 0.0f;
        spec.delay = 0.0f;
        spec.easing = TransitionEasing::Ease;
        if (PeekIsNumber())
            spec.duration = ParseTimeSeconds();
        if (Peek().kind == TokenKind::Ident)
            spec.easing = ParseEasingName(Consume().text);
        if (PeekIsNumber())
            spec.delay = ParseTimeSeconds();
        if (valid)
            specs.PushBack(spec);
    } while (MatchComma());
    return StyleValue::TransitionsRef(
        core::MakeRef<TransitionList>(m_allocator, static_cast<core::Array<TransitionSpec>&&>(specs)));
}

// Reads a drawable function or, failing that, a plain colour wrapped in a ColorDrawable. Null
// means that neither was found or the nesting was too deep.
core::RefPtr<Drawable> SSSParser::ParseDrawableValue(StyleSheet& sheet)
{
    if (Peek().kind == TokenKind::Ident)
    {
        if (const DrawableFactory factory = DrawableFactoryRegistry::Get(Peek().text))
        {
            // Stops before the name is consumed and raises the flag, on which ParseProperty drops
            // the whole declaration. Without a limit, nested layers could exhaust the stack.
            if (m_depth >= detail::kMaxCalcDepth)
            {
                m_tooDeep = true;
                return nullptr;
            }
            Consume();
            Expect(TokenKind::LParen);
            ++m_depth;
            core::RefPtr<Drawable> result = factory(*this, sheet);
            --m_depth;
            Expect(TokenKind::RParen);
            return result;
        }
    }
    const core::Optional<core::Color> color = TryParseColorValue();
    if (!color)
        return nullptr;
    core::RefPtr<Drawable> fill(core::MakeRef<ColorDrawable>(m_allocator, *color));
    sheet.OwnDrawable(fill);
    return fill;
}

core::Optional<core::StringView> SSSParser::ResolveSvg(core::StringView name) const
{
    // The tables are optional; a parser built without one finds no names.
    if (!m_namedSvgs)
        return {};
    const core::String* text = m_namedSvgs->Find(core::String(name));
    if (!text)
        return {};
    return text->GetView();
}

image::ImageData const* SSSParser::ResolveImage(core::StringView name) const
{
    if (!m_namedImages)
        return nullptr;
    image::ImageData const* const* image = m_namedImages->Find(core::String(name));
    return image ? *image : nullptr;
}

// Starts again at the first token and reads declarations up to a closing brace or the end. The
// sheet is remembered for the drawables made on the way.
void SSSParser::ParseDeclarations(StyleSheet* sheet, StyleRule& rule)
{
    m_currentSheet = sheet;
    m_position = 0;
    while (!IsAtEnd() && Peek().kind != TokenKind::RBrace)
        ParseProperty(rule);
}

void SSSParser::ApplyInlineStyle(StyleSheet& inlineSheet, core::StringView text)
{
    // Has to come before parsing, because an unregistered drawable function would not be
    // recognised.
    DrawableFactoryRegistry::RegisterBuiltins();
    core::Array<Token> tokens;
    Tokenizer(text).TokenizeAll(tokens);
    // The parser keeps pointers to these three tables. They are declared before it and so are
    // destroyed after it.
    PaletteVariables palette;
    NamedSvgs svgs;
    NamedImages images;
    SSSParser parser(inlineSheet.MemoryAllocator(), static_cast<core::Array<Token>&&>(tokens), &palette, &svgs,
                     &images, nullptr, core::String());
    StyleRule* rule = inlineSheet.GetOrCreateInlineElementRule();
    if (rule)
        parser.ParseDeclarations(&inlineSheet, *rule);
}

void SSSParser::ApplyInlineStyle(View* view, core::StringView text)
{
    if (!view)
        return;
    // The view's own sheet receives the declarations, and the view is invalidated only after they
    // are in place.
    ApplyInlineStyle(view->GetOrCreateInlineSheet(), text);
    view->Invalidate();
}

} // namespace foundation::ui
