#include "Engine/UiScript/UiFacade.h"

#include "Engine/UiScript/UiScreenBinding.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiGamekit/ScreenStack.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include <utility>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace gamekit = foundation::ui::gamekit;
namespace fs = foundation::script;

namespace {

constexpr core::StringView kScreenRuntimeService = u8"ui.screen.runtime";

core::RefPtr<ui::View> RootOf(const gamekit::ScreenStack* stack)
{
    return core::RefPtr<ui::View>(stack ? stack->Root() : nullptr);
}

template <typename T, typename H>
H FindBelowRoot(const core::String& name)
{
    return FindAs<T, H>(RootOf(Ui::Stack(Ui::Resolve())), name.GetView());
}

// A document whose root is a screen element is that screen, with the mode, transitions and default
// focus of its markup; any other root becomes the only child of a screen of default settings.
core::RefPtr<gamekit::UIScreen> MakeScreenFromDocument(const UiScreenScriptBinding* binding, const core::Guid& guid)
{
    if (!binding || !binding->instantiateDocument || guid == core::Guid())
        return core::RefPtr<gamekit::UIScreen>();
    const core::RefPtr<ui::View> root = binding->instantiateDocument(guid);
    if (!root)
        return core::RefPtr<gamekit::UIScreen>();
    if (gamekit::UIScreen* screen = core::Cast<gamekit::UIScreen>(root.Get()))
        return core::RefPtr<gamekit::UIScreen>(screen);
    core::RefPtr<gamekit::UIScreen> screen = core::MakeRef<gamekit::UIScreen>(core::DefaultAllocator());
    if (screen)
        screen->AddView(root.Get());
    return screen;
}

// A stack with no root takes no screen: nothing is built for it, and push reports nothing stacked.
gamekit::ScreenStack* StackThatTakesScreens(const UiScreenScriptBinding* binding)
{
    gamekit::ScreenStack* stack = Ui::Stack(binding);
    return stack && stack->Root() ? stack : nullptr;
}

// The handle of `screen` when the stack took it as its top, else an empty one.
Screen StackedHandle(const gamekit::ScreenStack& stack, const core::RefPtr<gamekit::UIScreen>& screen)
{
    if (!screen || stack.Top() != screen.Get())
        return Screen();
    return Screen(core::RefPtr<ui::View>(screen.Get()));
}

core::Result<core::Variant> ConstructUi(core::Span<const core::Variant> args)
{
    if (!args.IsEmpty())
        return core::ErrorCode::InvalidArgument;
    core::RefPtr<Ui> made = core::MakeRef<Ui>(core::DefaultAllocator());
    if (!made)
        return core::ErrorCode::OutOfMemory;
    return core::Variant::From(made);
}

} // namespace

core::TypeInfo const& Ui::StaticType() noexcept
{
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Ui> builder("Ui", kUiScriptNamespace, core::Object::StaticType());
        builder.Attribute("scriptName", "ui")
            .Method<&Ui::root>("root")
            .Method<&Ui::top>("top")
            .Method<&Ui::count>("count")
            .Method<&Ui::find>("find", {"name"})
            .Method<&Ui::findLabel>("findLabel", {"name"})
            .Method<&Ui::findButton>("findButton", {"name"})
            .Method<&Ui::findProgressBar>("findProgressBar", {"name"})
            .Method<&Ui::findSlider>("findSlider", {"name"})
            .Method<&Ui::findTextBox>("findTextBox", {"name"})
            .Method<&Ui::findImage>("findImage", {"name"})
            .Method<&Ui::findGroup>("findGroup", {"name"})
            .Method<&Ui::push>("push", {"document"})
            .Method<&Ui::pop>("pop")
            .Method<&Ui::replace>("replace", {"document"})
            .Method<&Ui::clear>("clear")
            .Method<&Ui::back>("back")
            .Constructor<>();
        core::TypeData data = builder.Build();
        // A Ui is made by reference count, as every Object a script holds.
        data.constructors[0].invoke = &ConstructUi;
        return data;
    }();
    return s_type.info;
}

UiScreenScriptBinding* Ui::Resolve() noexcept
{
    fs::IScriptContext* context = fs::CurrentScriptContext();
    return context ? static_cast<UiScreenScriptBinding*>(context->GetService(kScreenRuntimeService)) : nullptr;
}

gamekit::ScreenStack* Ui::Stack(const UiScreenScriptBinding* binding)
{
    if (!binding)
        return nullptr;
    if (!binding->stackFor)
        return binding->shared;
    const void* runKey = nullptr;
    if (fs::IScriptContext* context = fs::CurrentScriptContext())
        if (const auto* run = static_cast<const fs::ScriptRunBinding*>(context->GetService(fs::kScriptRuntimeService)))
            runKey = run->run;
    return binding->stackFor(runKey);
}

ViewGroup Ui::root() { return ViewGroup(RootOf(Stack(Resolve()))); }

Screen Ui::top()
{
    const gamekit::ScreenStack* stack = Stack(Resolve());
    return Screen(core::RefPtr<ui::View>(stack ? stack->Top() : nullptr));
}

int32_t Ui::count()
{
    const gamekit::ScreenStack* stack = Stack(Resolve());
    // The stack never holds more than the cap through this facade; saturate all the same.
    const uint64_t held = stack ? stack->Count() : 0;
    return held > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(held);
}

View Ui::find(core::String name) { return FindBelowRoot<ui::View, View>(name); }

Label Ui::findLabel(core::String name) { return FindBelowRoot<ui::Label, Label>(name); }

Button Ui::findButton(core::String name) { return FindBelowRoot<ui::ButtonBase, Button>(name); }

ProgressBar Ui::findProgressBar(core::String name) { return FindBelowRoot<ui::ProgressBar, ProgressBar>(name); }

Slider Ui::findSlider(core::String name) { return FindBelowRoot<ui::Slider, Slider>(name); }

TextBox Ui::findTextBox(core::String name) { return FindBelowRoot<ui::EditText, TextBox>(name); }

Image Ui::findImage(core::String name) { return FindBelowRoot<ui::ImageView, Image>(name); }

ViewGroup Ui::findGroup(core::String name) { return FindBelowRoot<ui::ViewGroup, ViewGroup>(name); }

namespace {

// push and replace: build the document, then hand it to the stack with `put`. A push that would
// grow the stack past the cap builds nothing and fails as the script's error.
Screen StackDocument(const core::Guid& document, void (gamekit::ScreenStack::*put)(core::RefPtr<gamekit::UIScreen>),
                     bool grows)
{
    const UiScreenScriptBinding* binding = Ui::Resolve();
    gamekit::ScreenStack* stack = StackThatTakesScreens(binding);
    if (!stack)
        return Screen();
    if (grows && stack->Count() >= kMaxScriptScreens)
    {
        fs::FailScriptCall(kScreenCapFault);
        return Screen();
    }
    core::RefPtr<gamekit::UIScreen> screen = MakeScreenFromDocument(binding, document);
    if (!screen)
        return Screen();
    // Found anew, as every later use of the stack is.
    stack = StackThatTakesScreens(binding);
    if (!stack)
        return Screen();
    (stack->*put)(screen);
    return StackedHandle(*stack, screen);
}

} // namespace

Screen Ui::push(const core::Guid& document) { return StackDocument(document, &gamekit::ScreenStack::Push, true); }

void Ui::pop()
{
    if (gamekit::ScreenStack* stack = Stack(Resolve()))
        stack->Pop();
}

Screen Ui::replace(const core::Guid& document)
{
    // A replace on an empty stack is a push: it grows the stack only then.
    const gamekit::ScreenStack* stack = Stack(Resolve());
    return StackDocument(document, &gamekit::ScreenStack::Replace, stack && stack->Count() == 0);
}

void Ui::clear()
{
    if (gamekit::ScreenStack* stack = Stack(Resolve()))
        stack->Clear();
}

bool Ui::back()
{
    gamekit::ScreenStack* stack = Stack(Resolve());
    return stack && stack->HandleBack();
}

} // namespace engine::uiscript
