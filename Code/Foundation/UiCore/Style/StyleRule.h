// A style rule: a selector with the property values and custom properties it declares. Every
// change adds 1 to the version of each sheet that holds the rule, so the views styled through any
// of them re-collect their rules. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Style/StyleSelector.h"
#include "Foundation/UiCore/Style/StyleValue.h"

#include <cstdint>

namespace foundation::ui {

class StyleRule : public core::Object
{
public:
    struct Entry
    {
        StyleProperty property;
        StyleValue value;
    };
    struct CustomEntry
    {
        core::String name;
        uint64_t hash; // FNV-1a 64 of the name's bytes
        StyleValue value;
    };

    StyleRule() noexcept = default;
    StyleRule(const StyleRule&) = delete;
    StyleRule& operator=(const StyleRule&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // Builders and the parser write it directly.
    StyleSelector selector;

    void Set(StyleProperty property, core::Color color) { SetOverwrite(property, StyleValue::ColorVal(color)); }
    void Set(StyleProperty property, float number) { SetOverwrite(property, StyleValue::FloatVal(number)); }
    void Set(StyleProperty property, Thickness thickness)
    {
        SetOverwrite(property, StyleValue::ThicknessVal(thickness));
    }
    void Set(StyleProperty property, core::RefPtr<Drawable> drawable)
    {
        SetOverwrite(property, StyleValue::DrawableRef(static_cast<core::RefPtr<Drawable>&&>(drawable)));
    }
    void Set(StyleProperty property, bool flag) { SetOverwrite(property, StyleValue::BoolVal(flag)); }
    void Set(StyleProperty property, core::StringView text) { SetOverwrite(property, StyleValue::StringRef(text)); }
    // A literal is text, not a flag.
    void Set(StyleProperty property, const char8_t* text) { Set(property, core::StringView(text)); }

    // Replaces the property's value or appends an entry for it.
    void SetOverwrite(StyleProperty property, StyleValue value);
    void SetValue(StyleProperty property, StyleValue value) { SetOverwrite(property, static_cast<StyleValue&&>(value)); }
    void SetCustom(core::StringView name, StyleValue value);

    core::Optional<StyleValue> GetValue(StyleProperty property) const;
    // The stored value, valid until the rule changes; null when not declared.
    const StyleValue* FindValue(StyleProperty property) const noexcept;
    // False, and nothing changes, when the property is not declared.
    bool Remove(StyleProperty property);

    uint64_t PropertyCount() const noexcept { return m_entries.Size(); }
    const Entry& GetProperty(uint64_t index) const noexcept { return m_entries[index]; }
    uint64_t CustomCount() const noexcept { return m_custom.Size(); }
    const CustomEntry& GetCustom(uint64_t index) const noexcept { return m_custom[index]; }
    const StyleValue* FindCustom(uint64_t hash, core::StringView name) const noexcept;

    // For writers that changed something in place.
    void Changed() noexcept;

    // Adds a sheet's version counter to those this rule bumps (once per counter).
    void BindOwnerVersion(uint32_t* version);
    // Takes one counter out: a sheet that dies stops being bumped, the others stay.
    void UnbindOwnerVersion(uint32_t* version) noexcept;
    // The counter bound last, or null when no sheet holds the rule.
    uint32_t* OwnerVersion() const noexcept { return m_owners.IsEmpty() ? nullptr : m_owners.Back(); }

private:
    core::Array<Entry> m_entries;
    core::Array<CustomEntry> m_custom;
    core::Array<uint32_t*> m_owners;
};

} // namespace foundation::ui
