// What the UI script tests share: a live tree (a UIContext with one root holding a group and a
// child view) stepped frame by frame, and calls of the registered handle records through their
// reflection thunks, found by script name and argument count as a backend finds them.
#pragma once

#include "Engine/UiScript/ControlHandles.h"
#include "Engine/UiScript/GroupHandle.h"
#include "Engine/UiScript/Tweens.h"
#include "Engine/UiScript/UiScriptDomain.h"
#include "Engine/UiScript/ViewHandle.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace uiscripttest {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace us = engine::uiscript;

template <typename T, typename... Args>
core::RefPtr<T> New(Args&&... args)
{
    return core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
}

// The records of every handle type, built once.
inline void RegisterHandleTypes()
{
    core::RegisterCoreTypes();
    us::RttiRegisterValue_View();
    us::RttiRegisterValue_Label();
    us::RttiRegisterValue_Button();
    us::RttiRegisterValue_ProgressBar();
    us::RttiRegisterValue_Slider();
    us::RttiRegisterValue_TextBox();
    us::RttiRegisterValue_Image();
    us::RttiRegisterValue_ViewGroup();
    us::RttiRegisterValue_Screen();
}

// The records a run binds, in the global registry, as the domain registers them.
inline void PublishHandleTypes()
{
    RegisterHandleTypes();
    us::RegisterUiScriptTypes();
}

// One UI frame of `dt` seconds over `root`, as the game UI steps it.
inline void StepFrame(ui::UIContext& context, ui::RootView& root, float dt)
{
    context.BeginFrame(dt);
    context.UpdateRootView(&root);
}
// `seconds` of frames of 1/60 s.
inline void StepFrames(ui::UIContext& context, ui::RootView& root, float seconds)
{
    for (float t = 0.0f; t < seconds - 1e-4f; t += 1.0f / 60.0f)
        StepFrame(context, root, 1.0f / 60.0f);
}

struct Tree
{
    ui::UIContext context{core::DefaultAllocator()};
    core::RefPtr<ui::RootView> root = New<ui::RootView>();
    core::RefPtr<ui::ViewGroup> group = New<ui::ViewGroup>();
    core::RefPtr<ui::View> child = New<ui::View>();

    Tree()
    {
        RegisterHandleTypes();
        root->SetPhysicalSize({640.0f, 480.0f});
        context.AddRootView(root.Get());
        root->AddView(group.Get());
        group->AddView(child.Get());
        child->SetName(u8"child");
    }
    ~Tree() { context.RemoveRootView(root.Get()); }

    void Frame(float dt) { StepFrame(context, *root, dt); }
    void Run(float seconds) { StepFrames(context, *root, seconds); }
    us::View Handle() const { return us::View(child); }
};

inline const core::MethodInfo* FindMethod(const core::TypeInfo& type, const char* name, uint64_t count)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, name) == 0 && type.methods[i].paramCount == count)
            return &type.methods[i];
    return nullptr;
}

inline const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

// Calls the record of that name taking as many arguments; InvalidArgument when none does, as a
// backend refuses such a call.
template <typename H>
core::Result<core::Variant> Call(H& handle, const char* name, std::initializer_list<core::Variant> args = {})
{
    const core::TypeInfo& type = core::TypeOf<H>();
    const core::MethodInfo* method = FindMethod(type, name, args.size());
    if (!method)
        return core::ErrorCode::InvalidArgument;
    return method->invoke(core::Instance(&handle, &type),
                          core::Span<const core::Variant>(args.begin(), args.size()));
}

template <typename H>
core::Variant Read(const H& handle, const char* name)
{
    const core::TypeInfo& type = core::TypeOf<H>();
    const core::PropertyInfo* property = FindProperty(type, name);
    if (!property)
        return core::Variant();
    return property->get(core::Instance(const_cast<H*>(&handle), &type));
}

inline core::Variant F(float value) { return core::Variant::From(value); }
inline core::Variant D(double value) { return core::Variant::From(value); }
inline core::Variant S(const char* text)
{
    return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text))));
}
inline std::string Text(core::StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

// The names of a record's methods and of its properties, in registration order.
inline std::vector<std::string> MethodNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        names.push_back(type.methods[i].name);
    return names;
}
inline std::vector<std::string> PropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

// The value a call or read answered, as a T (a default T when it holds something else).
template <typename T>
T As(const core::Variant& v)
{
    return v.Is<T>() ? *static_cast<const T*>(v.Data()) : T();
}
template <typename T>
T As(const core::Result<core::Variant>& r)
{
    return r.HasValue() ? As<T>(r.Value()) : T();
}

} // namespace uiscripttest
