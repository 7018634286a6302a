// The sheet grammar: rules with selector lists, compounds and parts, pseudo-classes, and the
// at-rules @palette, @icon, @image and @import.
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/Style/ResourcePath.h"

namespace foundation::ui {

namespace {

// Drops the lead of a token's text, so "#save" gives "save". Empty text is returned as it is,
// because Size() - 1 would wrap round on zero. The result is a view into the same characters, not
// a copy.
core::StringView SssWithoutLead(core::StringView text) noexcept
{
    return text.IsEmpty() ? text : text.SubStr(1, text.Size() - 1);
}

// Copies every declaration of `from` into `to` (values share their holders).
void SssCopyDeclarations(const StyleRule& from, StyleRule& to)
{
    // Built-in properties and custom ones sit in two separate lists; walking only the first would
    // lose the custom declarations in every rule of a selector list but the first.
    for (uint64_t i = 0; i < from.PropertyCount(); ++i)
        to.SetValue(from.GetProperty(i).property, from.GetProperty(i).value);
    for (uint64_t i = 0; i < from.CustomCount(); ++i)
        to.SetCustom(from.GetCustom(i).name, from.GetCustom(i).value);
}

// The path comes from the sheet's text, so it is escaped before it goes into the log line.
void SssRefusePath(core::StringView path, const char8_t* reason)
{
    core::Logf(core::LogLevel::Warning, u8"UI", u8"style sheet \"{}\" refused: {}", core::EscapeForLog(path),
               reason);
}

} // namespace

core::RefPtr<StyleSheet> SSSParser::Parse()
{
    m_resultSheet = core::MakeRef<StyleSheet>(m_allocator);
    // Rules and imports are added through this plain pointer; m_resultSheet holds the reference
    // that keeps the sheet alive.
    m_currentSheet = m_resultSheet.Get();
    m_position = 0;
    if (!m_resultSheet)
    {
        m_imports->outOfMemory = true;
        return m_resultSheet;
    }
    // The two flags live in the state shared with imported sheets, so a stop raised inside an
    // import ends this loop too.
    while (!IsAtEnd() && !m_imports->overRuleCap && !m_imports->outOfMemory)
    {
        // A stray ";" between rules would otherwise open an empty-selector rule that swallows the
        // next selector and styles every view.
        if (Peek().kind == TokenKind::Semicolon)
            Consume();
        else if (Peek().kind == TokenKind::Directive)
            ParseDirective();
        else
            ParseRule();
    }
    // A sheet cut short would style views by whatever part of it was read.
    if (m_imports->overRuleCap || m_imports->outOfMemory)
    {
        // Cleared together with the reference below, which would otherwise leave it pointing at a
        // released sheet.
        m_currentSheet = nullptr;
        m_resultSheet = core::RefPtr<StyleSheet>();
    }
    return m_resultSheet;
}

// Moves only this parser. The grammar loops test IsAtEnd and so unwind by themselves; a parser
// that is importing this sheet sees the null result of Parse and abandons its own tokens in turn.
void SSSParser::Abandon() noexcept
{
    while (!IsAtEnd())
        Consume();
}

void SSSParser::ParseDirective()
{
    // The token is returned by value, but its text is a view into the sheet's source, so the name
    // outlives the temporary.
    const core::StringView name = Consume().text;
    if (name == u8"@palette")
        ParsePaletteDirective();
    else if (name == u8"@icon")
        ParseIconDirective();
    else if (name == u8"@image")
        ParseImageDirective();
    else if (name == u8"@import")
        ParseImportDirective();
    else
        SkipUntilSemicolon();
}

core::String SSSParser::ConsumeDirectivePath()
{
    // A path that is no string ends the at-rule at its ";": read as a rule, its tokens would
    // swallow the next rule's selector.
    if (Peek().kind != TokenKind::String)
    {
        SkipUntilSemicolon();
        return {};
    }
    const core::StringView path = Consume().text;
    // Taken before the tests below, so an at-rule with nothing to load still leaves the parser in
    // front of the next rule.
    MatchSemicolon();
    if (!m_provider || path.IsEmpty())
        return {};
    // Reached only with a provider, so a non-empty result tells the callers that m_provider can be
    // used without a null test.
    return ResolvePath(path);
}

bool SSSParser::TouchesPrevious() const noexcept
{
    // The first token has no predecessor to index, and past the end there is no current token;
    // neither counts as touching.
    if (m_position <= 0 || uint64_t(m_position) >= m_tokens.Size())
        return false;
    const Token& previous = m_tokens[uint64_t(m_position) - 1];
    const Token& current = m_tokens[uint64_t(m_position)];
    // "Button" at column 1 has 6 characters, so a ".big" at column 7 touches it (1 + 6 = 7) and
    // belongs to the same compound, while one at column 8 stands after a space and starts a new
    // one.
    return previous.line == current.line && int64_t(previous.column) + int64_t(previous.text.Size()) == current.column;
}

bool SSSParser::PeekStartsCompound() const noexcept
{
    const TokenKind kind = Peek().kind;
    // An id such as "#save" arrives as a HexColor token, which is why a colour kind can open a
    // compound.
    return kind == TokenKind::Ident || kind == TokenKind::HexColor || kind == TokenKind::PseudoState ||
           kind == TokenKind::ClassSelector;
}

void SSSParser::ApplyPseudoClass(core::StringView name, ControlState& state, bool& stateSet,
                                 StructuralMatch& structural) noexcept
{
    if (name == u8"first-child")
        structural = structural | StructuralMatch::FirstChild;
    else if (name == u8"last-child")
        structural = structural | StructuralMatch::LastChild;
    else if (name == u8"empty")
        structural = structural | StructuralMatch::Empty;
    else
    {
        // Set even for a name that is no known state: the selector then carries an explicit
        // ControlState::None, which differs from having no state at all. Several state names in a
        // row are combined into one set of flags.
        stateSet = true;
        if (const core::Optional<ControlState> flag = detail::ParsePseudoClassState(name))
            state = state | *flag;
    }
}

// Reads an optional type name, then the ids, classes and pseudo-classes written against it without
// a gap, then an optional "::part". It may consume nothing, which ParseRule detects by comparing
// positions. A true result ends the selector, since nothing can follow a part but its own
// pseudo-classes.
bool SSSParser::ParseCompound(SelectorCompound& out, core::Optional<core::String>* part, ControlState& partState,
                              bool& partStateSet)
{
    // True at the start so that a compound without a type name, such as ".big", may begin after a
    // space.
    bool touching = true;
    if (Peek().kind == TokenKind::Ident)
    {
        const core::StringView typeName = Consume().text;
        // An unknown name leaves the type empty, just like a compound that names no type; the flag
        // is what keeps the two apart.
        out.type = UITypeRegistry::Resolve(typeName);
        if (!out.type)
            out.unresolvedType = true;
        // Compares the token after the name with the name itself: in "Button .big" the gap ends
        // the compound here, and ParseRule reads it as a descendant combinator.
        touching = TouchesPrevious();
    }
    ControlState state = ControlState::None;
    bool stateSet = false;
    for (;;)
    {
        const TokenKind kind = Peek().kind;
        if (!touching)
            break;
        if (kind == TokenKind::HexColor)
            out.SetId(SssWithoutLead(Consume().text));
        else if (kind == TokenKind::ClassSelector)
            out.AddClass(SssWithoutLead(Consume().text));
        else if (kind == TokenKind::PseudoState)
            ApplyPseudoClass(SssWithoutLead(Consume().text), state, stateSet, out.structural);
        else
            break;
        touching = TouchesPrevious();
    }
    bool hadPart = false;
    // "::thumb" arrives as a Colon token followed by the PseudoState ":thumb", so both are checked
    // before either is taken.
    if (part && Peek().kind == TokenKind::Colon && PeekNext().kind == TokenKind::PseudoState &&
        uint64_t(m_position) + 1 < m_tokens.Size())
    {
        Consume();
        *part = core::String(SssWithoutLead(Consume().text));
        hadPart = true;
        // States written after the part are collected apart from the view's own, but a structural
        // name here still applies to the compound in `out`.
        while (Peek().kind == TokenKind::PseudoState)
            ApplyPseudoClass(SssWithoutLead(Consume().text), partState, partStateSet, out.structural);
    }
    // Stored only when a state was written, so that "no state asked for" stays distinct from
    // ControlState::None.
    if (stateSet)
        out.state = state;
    return hadPart;
}

void SSSParser::ParseRule()
{
    // One rule per selector of a comma list, each given every declaration of the block.
    core::Array<core::RefPtr<StyleRule>> rules(m_allocator);
    bool list = false;
    const int32_t ruleStart = m_position;
    bool unsupported = false;
    for (;;)
    {
        // Allocated before the selector is read, so running out of memory stops the load before
        // any token of this selector is taken.
        core::RefPtr<StyleRule> rule = core::MakeRef<StyleRule>(m_allocator);
        if (!rule)
        {
            m_imports->outOfMemory = true;
            Abandon();
            return;
        }
        core::Array<SelectorCompound> compounds(m_allocator);
        core::Array<bool> childCombinators(m_allocator); // after each compound but the last
        core::Optional<core::String> part;
        ControlState partState = ControlState::None;
        bool partStateSet = false;
        bool tooMany = false;
        const int32_t start = m_position;
        // Each turn reads one compound and the combinator after it. "Panel > Button .icon" gives
        // three compounds and the combinators true, false; the part, if there is one, belongs to
        // the last compound.
        for (;;)
        {
            SelectorCompound compound;
            const bool ended = ParseCompound(compound, &part, partState, partStateSet);
            // Compounds past the limit are still read, so that the tokens are used up and the next
            // selector of the list starts in the right place; only this selector is dropped.
            if (compounds.Size() < uint64_t(kMaxSelectorCompounds))
                compounds.PushBack(static_cast<SelectorCompound&&>(compound));
            else
                tooMany = true;
            if (ended)
                break;
            if (Peek().afterForeign || Peek().kind == TokenKind::Plus)
            {
                unsupported = true;
                break;
            }
            if (Peek().kind == TokenKind::Greater)
            {
                Consume();
                childCombinators.PushBack(true);
            }
            else if (PeekStartsCompound() && !TouchesPrevious())
                childCombinators.PushBack(false);
            else
                break;
        }
        const bool empty = m_position == start;
        if (!tooMany && !compounds.IsEmpty())
        {
            // The last compound describes the view being styled and fills the selector itself;
            // those before it become its ancestors.
            SelectorCompound& subject = compounds.Back();
            StyleSelector& selector = rule->selector;
            selector.type = subject.type;
            selector.unresolvedType = subject.unresolvedType;
            for (uint64_t i = 0; i < subject.ClassCount(); ++i)
                selector.AddClass(subject.GetClass(i));
            selector.id = subject.id;
            selector.structural = subject.structural;
            // The selector has one state field, so the states of the view and of its part are
            // merged into it.
            if (subject.state || partStateSet)
                selector.state = (subject.state ? *subject.state : ControlState::None) | partState;
            if (part)
                selector.part = part;
            // Entry i of childCombinators joins compound i to compound i + 1, so each ancestor is
            // passed with the combinator on its right, outermost first.
            for (uint64_t i = 0; i + 1 < compounds.Size(); ++i)
                selector.AddAncestor(compounds[i], childCombinators[i]);
        }
        // The loop above tests only the token after each compound; this also covers tokens inside
        // one. The range includes the current token, since an unreadable piece just before "{" or
        // "," is marked there.
        for (int32_t i = start; i <= m_position && uint64_t(i) < m_tokens.Size(); ++i)
            unsupported = unsupported || m_tokens[uint64_t(i)].afterForeign;
        if (unsupported)
            break;
        const bool more = Peek().kind == TokenKind::Comma;
        // Set before the empty test so that both ends of a list are covered: in ", A {" the empty
        // first selector already sees its comma, and in "A, {" the second still knows of the
        // earlier one.
        list = list || more;
        // In a list, an empty selector is a slip of the pen, not "every view".
        if (!tooMany && !(empty && list))
            rules.PushBack(static_cast<core::RefPtr<StyleRule>&&>(rule));
        if (!more)
            break;
        Consume();
    }

    if (unsupported)
    {
        // The whole rule goes: a selector read without the piece the sheet could not parse (a
        // sibling combinator, "*", an attribute test) would style other views than its author meant.
        while (!IsAtEnd() && Peek().kind != TokenKind::LBrace && Peek().kind != TokenKind::RBrace)
            Consume();
        // The selector's text runs from the end of what came before it (an unsupported byte may
        // stand first) to the block; its line is that of its first byte.
        const Token& first = m_tokens[uint64_t(ruleStart)];
        // With no token before the rule, the selector's text starts at the beginning of the
        // source, found by stepping back from the first token by its offset.
        const char8_t* begin = first.text.Data() - first.offset;
        if (ruleStart > 0)
        {
            const Token& before = m_tokens[uint64_t(ruleStart) - 1];
            begin = before.text.Data() + before.text.Size();
        }
        const char8_t* end = IsAtEnd() ? first.text.Data() + first.text.Size() : Peek().text.Data();
        if (end < begin)
            end = begin;
        int32_t line = first.line;
        for (const char8_t* p = first.text.Data(); p > begin; --p)
            line -= p[-1] == '\n' ? 1 : 0;
        auto space = [](char8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (begin < end && space(*begin))
            line += *begin++ == '\n' ? 1 : 0;
        while (end > begin && space(end[-1]))
            --end;
        const core::StringView selector(begin, uint64_t(end - begin));
        core::Logf(core::LogLevel::Warning, u8"UI",
                   u8"style sheet selector \"{}\" at line {} uses a combinator or character style sheets do not "
                   u8"support; rule dropped",
                   core::EscapeForLog(selector), line);
        rules.Clear();
    }
    Expect(TokenKind::LBrace);
    // The first rule serves as the block the declarations are read into. When no selector
    // survived, a scratch rule takes them, so the block is still consumed and then thrown away.
    core::RefPtr<StyleRule> block = rules.IsEmpty() ? core::MakeRef<StyleRule>(m_allocator) : rules[0];
    if (!block)
    {
        m_imports->outOfMemory = true;
        Abandon();
        return;
    }
    while (!IsAtEnd() && Peek().kind != TokenKind::RBrace)
        ParseProperty(*block);
    Expect(TokenKind::RBrace);
    // Starts at 1 because rules[0] is the block itself. The declarations are read once and copied,
    // as their tokens are gone after the first pass.
    for (uint64_t i = 1; i < rules.Size(); ++i)
        SssCopyDeclarations(*block, *rules[i]);
    if (unsupported)
        return;
    for (core::RefPtr<StyleRule>& rule : rules)
    {
        // Counts one per selector, so "A, B { }" adds 2, across all sheets of the load. Rule 65536
        // is still added; the next one fails the load.
        if (++m_imports->rules > kMaxRules)
        {
            m_imports->overRuleCap = true;
            Abandon();
            return;
        }
        m_currentSheet->AddRule(rule);
    }
}

void SSSParser::ParsePaletteDirective()
{
    // The palette's name and the one after the extends token are read past and not kept; all
    // entries go into the one shared map.
    ConsumeIdent();
    if (Peek().kind == TokenKind::Extends)
    {
        Consume();
        ConsumeIdent();
    }
    Expect(TokenKind::LBrace);
    while (!IsAtEnd() && Peek().kind != TokenKind::RBrace)
    {
        // Remembered to detect an entry that no reader could take: the position then has not
        // moved, and without the skip below the loop would never end.
        const int32_t before = m_position;
        const core::StringView name = ConsumeIdent();
        Expect(TokenKind::Colon);
        const core::Color color = ParseColorValue();
        // A later entry of the same name replaces the earlier colour. Values read before that keep
        // the old one, since they hold copies.
        if (m_paletteVariables)
            m_paletteVariables->InsertOrAssign(core::String(name), color);
        MatchSemicolon();
        if (m_position == before)
            SkipUntilSemicolonOrBrace();
    }
    Expect(TokenKind::RBrace);
}

void SSSParser::ParseIconDirective()
{
    const core::StringView name = ConsumeIdent();
    core::String full = ConsumeDirectivePath();
    if (full.IsEmpty())
        return;
    core::String text;
    // A failed load stores nothing, so an earlier icon of the same name stays.
    if (m_provider->LoadText(full, text) && m_namedSvgs)
        m_namedSvgs->InsertOrAssign(core::String(name), static_cast<core::String&&>(text));
}

void SSSParser::ParseImageDirective()
{
    const core::StringView name = ConsumeIdent();
    core::String full = ConsumeDirectivePath();
    if (full.IsEmpty())
        return;
    // The map holds a plain pointer, so the image must stay alive for as long as the map is used.
    if (image::ImageData const* image = m_provider->LoadImage(full); image && m_namedImages)
        m_namedImages->InsertOrAssign(core::String(name), image);
}

void SSSParser::ParseImportDirective()
{
    core::String full = ConsumeDirectivePath();
    if (full.IsEmpty())
        return;
    // Paths compare equal only because ResolvePath has normalised them: "./a" and "a" both arrive
    // as "a".
    for (const core::String& open : m_imports->open)
        if (open == full)
        {
            core::Logf(core::LogLevel::Warning, u8"UI", u8"style sheet \"{}\" imports itself; skipped",
                       core::EscapeForLog(full));
            return;
        }
    if (m_imports->open.Size() >= uint64_t(kMaxImportDepth))
    {
        core::Logf(core::LogLevel::Warning, u8"UI", u8"style sheet \"{}\" nests imports deeper than {}; skipped",
                   core::EscapeForLog(full), kMaxImportDepth);
        return;
    }
    if (m_imports->loaded >= kMaxImportsPerParse)
    {
        core::Logf(core::LogLevel::Warning, u8"UI", u8"style sheet \"{}\" is past {} imports in one load; skipped",
                   core::EscapeForLog(full), kMaxImportsPerParse);
        return;
    }
    // Counted before loading, so a file that cannot be read also uses up one of the imports
    // allowed.
    ++m_imports->loaded;
    core::String text;
    if (!m_provider->LoadText(full, text))
        return;

    // The tokens are views into `text`, which therefore has to live until the nested parse is
    // over.
    core::Array<Token> tokens;
    Tokenizer(text).TokenizeAll(tokens);
    // Finds the end of the directory part, against which the imported sheet's own paths are
    // resolved: "themes/dark/base" gives 12 and the base path "themes/dark/"; a name without "/"
    // gives an empty one.
    uint64_t directoryEnd = 0;
    for (uint64_t i = 0; i < full.Size(); ++i)
        if (full[i] == '/')
            directoryEnd = i + 1;
    // The nested parser gets the same maps, so colours, icons and images an import defines can be
    // used by the importing sheet after it.
    SSSParser nested(m_allocator, static_cast<core::Array<Token>&&>(tokens), m_paletteVariables, m_namedSvgs,
                     m_namedImages, m_provider, core::String(full.GetView().SubStr(0, directoryEnd)));
    // Replaces the nested parser's own state before Parse runs; otherwise the depth, import and
    // rule limits would start afresh in each import.
    nested.m_imports = m_imports;
    // `full` is moved away here, so its directory has to be taken before. The entry stays on the
    // list exactly while the nested sheet is parsed.
    m_imports->open.PushBack(static_cast<core::String&&>(full));
    core::RefPtr<StyleSheet> imported = nested.Parse();
    m_imports->open.PopBack();
    // Null means the rule limit or memory ran out; the shared flags already say which, and this
    // parser has to stop as well.
    if (!imported)
    {
        Abandon();
        return;
    }
    // The merged rules were counted while the nested parser read them, so they are not counted
    // again.
    m_currentSheet->MergeFrom(*imported);
}

core::String SSSParser::ResolvePath(core::StringView path) const
{
    // Base path and path are joined as plain text with no "/" put between them: "ui/" and
    // "./icons//x" make "ui/./icons//x", which comes out as "ui/icons/x".
    core::String joined(m_basePath.GetView());
    joined.Append(path);
    // A base path that does not end in '/' must not make an absolute path look relative.
    const char8_t* refusal = !path.IsEmpty() && path[0] == '/' ? u8"absolute" : ResourcePathRefusal(joined);
    if (refusal)
    {
        SssRefusePath(joined, refusal);
        return {};
    }
    core::String normal;
    uint64_t begin = 0;
    // Runs one step past the last character so that the final segment, which has no "/" after it,
    // is closed too.
    for (uint64_t i = 0; i <= joined.Size(); ++i)
    {
        if (i < joined.Size() && joined[i] != '/')
            continue;
        const core::StringView segment = joined.GetView().SubStr(begin, i - begin);
        begin = i + 1;
        if (segment.IsEmpty() || segment == u8".")
            continue;
        if (!normal.IsEmpty())
            normal.PushBack('/');
        normal.Append(segment);
    }
    return normal;
}

} // namespace foundation::ui
