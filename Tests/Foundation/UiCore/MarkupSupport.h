// What the markup tests share: text conversions, a one-line picture of a built view tree, and a
// guard that puts a built-in factory back after a test replaced it (the registry is process-wide).
#pragma once

#include "TextSupport.h"

#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/View.h"

#include <optional>
#include <string>
#include <vector>

namespace uitest {

namespace core = foundation::core;
namespace ui = foundation::ui;

template <typename T>
std::optional<T> Std(const core::Optional<T>& o)
{
    return o ? std::optional<T>(*o) : std::nullopt;
}
inline std::vector<std::string> Lines(const core::Array<core::String>& messages)
{
    std::vector<std::string> lines;
    for (const core::String& m : messages)
        lines.push_back(Str(m));
    return lines;
}

// The type name, ":name" when named, the children of a group in "(...)" and a content view in
// "{...}": "FlexLayout(Label:title,Panel)".
inline std::string Tree(const ui::View* view)
{
    if (!view)
        return "null";
    std::string out = view->GetType()->name;
    if (!view->Name().IsEmpty())
        out += ":" + Str(view->Name());
    if (const ui::ViewGroup* group = core::Cast<ui::ViewGroup>(view); group && group->ChildCount() > 0)
    {
        out += "(";
        for (uint64_t i = 0; i < group->ChildCount(); ++i)
            out += (i ? "," : "") + Tree(group->GetChildAt(i));
        out += ")";
    }
    if (const ui::View* content = view->ContentChild())
        out += "{" + Tree(content) + "}";
    return out;
}

struct RestoreFactory
{
    explicit RestoreFactory(const char* element)
        : name(element), saved(*ui::MarkupRegistry::ViewFactories().Find(core::String(Utf8(element))))
    {
    }
    ~RestoreFactory() { ui::MarkupRegistry::RegisterView(Utf8(name), saved); }
    const char* name;
    ui::ViewFactory saved;
};

} // namespace uitest
