// Arbitrary bytes read as a sequence of script calls on the UI handle records, made through their
// reflection thunks as a script backend makes them, on a small live tree with a UI frame between
// calls. Scripts are outside input: every call must end in a result or an error status, never a
// crash, and no number that is not finite may reach a view's opacity, translation, scale or
// rotation.
//
// Per call: one byte picks the member (methods, then property reads, then property writes, of
// every record enumerated from the registry's "rtti::engine.ui.script" handle types, so members
// added later join without changes), one the handle it runs on (empty, live, a group, a view that
// left the tree), one the argument count (0 to 4), then per argument a kind byte and its value
// (float, double, 64-bit integer, bool, string, handle, nothing, Ease); then one byte of frame time.
#include "Engine/UiScript/ViewHandle.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace foundation;
namespace us = engine::uiscript;

namespace {

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Empty() const noexcept { return at >= size; }
    uint8_t Byte() noexcept { return at < size ? data[at++] : 0; }
    template <typename T>
    T Raw() noexcept
    {
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = Byte();
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
};

// The handle records: every record of the namespace that is not the enumeration.
std::vector<const core::TypeInfo*> HandleRecords()
{
    core::RegisterCoreTypes();
    core::GlobalTypeRegistry().Register(us::RttiRegisterEnum_Ease(), core::kRuntimeTypeDomain);
    core::GlobalTypeRegistry().Register(us::RttiRegisterValue_View(), core::kRuntimeTypeDomain);
    std::vector<const core::TypeInfo*> records;
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
        if (type->ns && std::strcmp(type->ns, us::kUiScriptNamespace) == 0 && type->enumeratorCount == 0 &&
            type->constructorCount > 0 && type->size == sizeof(us::ViewHandle))
            records.push_back(type);
    return records;
}

void ExpectFinite(const ui::View& view)
{
    const float values[] = {view.Opacity(),      view.Translation().x, view.Translation().y,
                            view.RenderScale().x, view.RenderScale().y, view.Rotation()};
    for (float value : values)
        if (!std::isfinite(value))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<const core::TypeInfo*> s_records = HandleRecords();
    if (s_records.empty())
        std::abort();

    ui::UIContext context(core::DefaultAllocator());
    core::RefPtr<ui::RootView> root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
    core::RefPtr<ui::ViewGroup> group = core::MakeRef<ui::ViewGroup>(core::DefaultAllocator());
    core::RefPtr<ui::View> live = core::MakeRef<ui::View>(core::DefaultAllocator());
    core::RefPtr<ui::View> stale = core::MakeRef<ui::View>(core::DefaultAllocator());
    root->SetPhysicalSize({320.0f, 240.0f});
    context.AddRootView(root.Get());
    root->AddView(group.Get());
    group->AddView(live.Get());
    group->AddView(stale.Get());
    group->RemoveView(stale.Get());
    const us::ViewHandle handles[] = {us::ViewHandle(), us::ViewHandle(live), us::ViewHandle(group),
                                      us::ViewHandle(stale)};
    constexpr uint32_t kHandles = sizeof(handles) / sizeof(handles[0]);

    Reader in{data, size};
    for (int call = 0; call < 64 && !in.Empty(); ++call)
    {
        const core::TypeInfo& type = *s_records[in.Byte() % s_records.size()];
        const uint32_t members = type.methodCount + 2 * type.propertyCount;
        const uint32_t member = members ? in.Byte() % members : 0;
        // The instance: a value of the record's own type made by its constructor, holding one handle.
        auto made = type.constructors[0].invoke(core::Span<const core::Variant>());
        if (!made.HasValue())
            std::abort();
        core::Variant instance = made.Value();
        *static_cast<us::ViewHandle*>(instance.Data()) = handles[in.Byte() % kHandles];
        const core::Instance object(instance.Data(), &type);

        std::vector<core::Variant> args;
        const uint32_t count = in.Byte() % 5;
        for (uint32_t i = 0; i < count; ++i)
        {
            switch (in.Byte() % 8)
            {
            case 0: args.push_back(core::Variant::From(in.Raw<float>())); break;
            case 1: args.push_back(core::Variant::From(in.Raw<double>())); break;
            case 2: args.push_back(core::Variant::From(in.Raw<int64_t>())); break;
            case 3: args.push_back(core::Variant::From((in.Byte() & 1) != 0)); break;
            case 4:
            {
                const uint32_t length = in.Byte() % 16;
                core::String text;
                for (uint32_t c = 0; c < length; ++c)
                {
                    const char8_t unit = static_cast<char8_t>(in.Byte());
                    text.Append(&unit, 1);
                }
                args.push_back(core::Variant::From(text));
                break;
            }
            case 5:
            {
                us::View view;
                static_cast<us::ViewHandle&>(view) = handles[in.Byte() % kHandles];
                args.push_back(core::Variant::From(view));
                break;
            }
            case 6: args.push_back(core::Variant()); break;
            default: args.push_back(core::Variant::From(static_cast<us::Ease>(in.Raw<int32_t>()))); break;
            }
        }
        const core::Span<const core::Variant> span(args.data(), args.size());
        if (member < type.methodCount)
            (void)type.methods[member].invoke(object, span);
        else if (member < type.methodCount + type.propertyCount)
            (void)type.properties[member - type.methodCount].get(object);
        else if (members)
        {
            const core::PropertyInfo& property = type.properties[member - type.methodCount - type.propertyCount];
            if (property.set(object, args.empty() ? core::Variant() : args[0]).Code() != core::ErrorCode::NotSupported)
                std::abort();
        }
        context.BeginFrame(static_cast<float>(in.Byte()) / 64.0f);
        context.UpdateRootView(root.Get());
        for (const us::ViewHandle& handle : handles)
            if (handle.Get())
                ExpectFinite(*handle.Get());
    }
    context.RemoveRootView(root.Get());
    return 0;
}
