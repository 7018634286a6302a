// A style sheet: rules in sheet order, the drawables and resources they need kept alive, and a
// version that every change of its rules bumps. It collects the rules that match a view and
// resolves a property within itself; the cascade across sheets is the view's. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Style/StyleRule.h"

#include <cstdint>

namespace foundation::ui {

class StyleSheet : public core::Object
{
public:
    StyleSheet() noexcept = default;
    ~StyleSheet() override;
    StyleSheet(const StyleSheet&) = delete;
    StyleSheet& operator=(const StyleSheet&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    void AddRule(core::RefPtr<StyleRule> rule);
    void PrependRule(core::RefPtr<StyleRule> rule);
    // An empty rule made on the sheet's allocator and appended; null only when memory runs out.
    StyleRule* AddNewRule();
    StyleRule* ForAll() { return AddNewRule(); }
    StyleRule* ForType(core::TypeInfo const* type);
    StyleRule* ForType(core::TypeInfo const* type, core::StringView className);
    StyleRule* ForTypeState(core::TypeInfo const* type, ControlState state);
    StyleRule* ForTypeClassState(core::TypeInfo const* type, core::StringView className, ControlState state);
    StyleRule* ForClass(core::StringView className);
    StyleRule* ForTypePseudo(core::TypeInfo const* type, core::StringView part);
    StyleRule* ForTypePseudoState(core::TypeInfo const* type, core::StringView part, ControlState state);

    // The first rule with an empty selector (inline styles of a view), made when there is none.
    StyleRule* GetOrCreateInlineElementRule();
    StyleRule* FindInlineElementRule() const noexcept;
    // The same for the first rule whose selector is only `part`.
    StyleRule* GetOrCreateInlinePartRule(core::StringView part);
    StyleRule* FindInlinePartRule(core::StringView part) const noexcept;

    // Shares every rule, owned drawable and owned resource of `other`; both sheets then see
    // changes of the shared rules.
    void MergeFrom(StyleSheet& other);

    // Kept for the sheet's lifetime; null is ignored.
    void OwnDrawable(core::RefPtr<Drawable> drawable);
    void OwnResource(core::RefPtr<core::Object> resource);
    core::RefPtr<ColorDrawable> OwnColor(core::Color color);
    uint64_t OwnedDrawableCount() const noexcept { return m_ownedDrawables.Size(); }

    uint32_t Version() const noexcept { return m_version; }
    uint64_t RuleCount() const noexcept { return m_rules.Size(); }
    bool IsEmpty() const noexcept { return m_rules.IsEmpty(); }
    StyleRule* GetRule(uint64_t index) const noexcept { return m_rules[index].Get(); }

    // Appends the rules matching (view, state, part) and sorts what it appended by ascending
    // specificity, keeping sheet order among equals; entries already in `out` stay as they are.
    void CollectMatching(const View& view, ControlState state, core::StringView part,
                         core::Array<StyleRule const*>& out) const;

    // The value the highest-priority matching rule of this sheet alone declares, or none. Nothing
    // here resolves inherit, initial or variables.
    StyleValue ResolveMatching(const View& view, ControlState state, core::StringView part,
                               StyleProperty property) const;
    StyleValue Resolve(const View& view, StyleProperty property) const;
    StyleValue ResolvePart(const View& view, core::StringView part, StyleProperty property, ControlState state) const;
    core::Color ResolveColor(const View& view, StyleProperty property, core::Color fallback) const;
    float ResolveFloat(const View& view, StyleProperty property, float fallback) const;
    Thickness ResolveThickness(const View& view, StyleProperty property, Thickness fallback) const;
    bool ResolveBool(const View& view, StyleProperty property, bool fallback) const;
    // Valid while the rule holds it.
    Drawable* ResolveDrawable(const View& view, StyleProperty property) const;
    Drawable* ResolvePartDrawable(const View& view, core::StringView part, StyleProperty property,
                                  ControlState state) const;
    core::Color ResolvePartColor(const View& view, core::StringView part, StyleProperty property, ControlState state,
                                 core::Color fallback) const;
    float ResolvePartFloat(const View& view, core::StringView part, StyleProperty property, ControlState state,
                           float fallback) const;

private:
    core::IAllocator& RuleAllocator() const noexcept;
    StyleRule* Append(core::RefPtr<StyleRule> rule);
    // The stored value of the winning rule, or null.
    const StyleValue* FindWinning(const View& view, ControlState state, core::StringView part,
                                  StyleProperty property) const;

    core::Array<core::RefPtr<StyleRule>> m_rules;
    core::Array<core::RefPtr<Drawable>> m_ownedDrawables;
    core::Array<core::RefPtr<core::Object>> m_ownedResources;
    uint32_t m_version = 1;
};

} // namespace foundation::ui
