// The view: the node of the UI tree. This is the part of the view that keyboard and text routing
// and style matching reach: its identity (name, style classes, type, control state) and its place
// in the tree. Hosts and controls override the handlers they care about. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/Style/StyleProperty.h"

namespace foundation::ui {

class View : public core::Object
{
public:
    View() noexcept = default;
    ~View() override = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "View" in "rtti::ui", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // The flags style selectors test; the base view reports none until the frame tracks hover,
    // focus and enabling.
    virtual ControlState GetControlState() const { return ControlState::None; }

    // True for views that edit text: while such a view has focus the host collects text input.
    virtual bool WantsTextInput() const { return false; }

    // Target-phase handlers; set `handled` on the record to take the event.
    virtual void OnKeyDown(KeyEventArgs&) {}
    virtual void OnKeyUp(KeyEventArgs&) {}
    virtual void OnTextInput(TextInputEventArgs&) {}

    // The id that id selectors and name lookups match.
    core::StringView Name() const noexcept { return m_name; }
    void SetName(core::StringView name) { m_name = core::String(name); }

    // Adds a style class unless the view carries it already.
    void AddClass(core::StringView name);
    bool HasClass(core::StringView name) const noexcept;
    // The same test with the class name's FNV-1a 64 hash given, as selectors keep it.
    bool HasClassHashed(uint64_t hash, core::StringView name) const noexcept;
    // Whether some class has that hash: a quick rejection before the names are compared.
    bool HasClassHash(uint64_t hash) const noexcept
    {
        for (const StyleClass& c : m_classes)
            if (c.hash == hash)
                return true;
        return false;
    }
    uint64_t ClassCount() const noexcept { return m_classes.Size(); }

    // Null at the root. Set by the group that holds the view.
    View* Parent() const noexcept { return m_parent; }

protected:
    friend class ViewGroup;
    void SetParent(View* parent) noexcept { m_parent = parent; }

private:
    struct StyleClass
    {
        uint64_t hash;
        core::String name;
    };

    core::String m_name;
    core::Array<StyleClass> m_classes;
    View* m_parent = nullptr;
};

// A view with children in order; it keeps a reference on each child.
class ViewGroup : public View
{
public:
    ViewGroup() noexcept = default;
    ~ViewGroup() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // Appends a child made with MakeRef; a null view or one that has a parent already is refused.
    virtual void AddView(View* child);
    uint64_t ChildCount() const noexcept { return m_children.Size(); }
    // Null past the end.
    View* GetChildAt(uint64_t index) const noexcept
    {
        return index < m_children.Size() ? m_children[index].Get() : nullptr;
    }

private:
    core::Array<core::RefPtr<View>> m_children;
};

} // namespace foundation::ui
