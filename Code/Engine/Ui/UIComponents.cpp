/*
 * Reads and writes the UI component records, fits a screen canvas into its host view, keeps those
 * hosts in order and publishes the components to reflection. Record keys pass through the
 * Serialize overloads; a canvas is read through SerializeCanvasPayload, which settles the data
 * version before any key, and its manager adopts the result only if the payload is sound. The
 * manager constructors register the component types, so the version is known before a manager
 * reads. Component registration runs the registrations of the enumerations it uses first, because
 * the checked setters look values up in them. Records sit in function-local statics, so repeated
 * registration builds nothing again.
 */
#include "Engine/Ui/UIComponents.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace engine::ui {

namespace {

using core::ISerializer;
using core::KeyedFloat2;
using core::KeyedFloat3;
using core::KeyedScalar;
using core::ScalarKind;
using foundation::resource::KeyedRef;

constexpr char kUiReflectionNs[] = "rtti::engine::ui";

// Through a byte of its own, copied back in both directions: a stored value outside the
// enumerators is kept as it is (readers treat it as 0).
template <typename E>
void KeyedEnum(ISerializer& s, const char* key, E& field)
{
    uint8_t byte = static_cast<uint8_t>(field);
    s.Key(key);
    s.Scalar(&byte, ScalarKind::U8);
    field = static_cast<E>(byte);
}

} // namespace

// --- records -------------------------------------------------------------------------------------

void Serialize(ISerializer& s, UICanvasComponent& canvas)
{
    // The order of these calls is the stored layout. Moving, adding or removing one makes existing
    // binary records read into the wrong members unless the data version in
    // RttiRegisterValue_UICanvasComponent is raised with it.
    KeyedRef(s, "document", canvas.document);
    KeyedRef(s, "theme", canvas.theme);
    KeyedScalar(s, "order", canvas.order);
    KeyedScalar(s, "visible", canvas.visible);
    KeyedEnum(s, "scalerMode", canvas.scalerMode);
    KeyedFloat2(s, "referenceResolution", canvas.referenceResolution);
    KeyedScalar(s, "interactive", canvas.interactive);
    KeyedEnum(s, "renderMode", canvas.renderMode);
    KeyedScalar(s, "renderTextureWidth", canvas.renderTextureWidth);
    KeyedScalar(s, "renderTextureHeight", canvas.renderTextureHeight);
}

void Serialize(ISerializer& s, UIBillboardComponent& billboard)
{
    KeyedRef(s, "document", billboard.document);
    KeyedFloat3(s, "offset", billboard.offset);
    KeyedEnum(s, "orientation", billboard.orientation);
    KeyedEnum(s, "scaleMode", billboard.scaleMode);
    KeyedScalar(s, "referenceDistance", billboard.referenceDistance);
    KeyedScalar(s, "minScale", billboard.minScale);
    KeyedScalar(s, "maxScale", billboard.maxScale);
    KeyedScalar(s, "visible", billboard.visible);
}

void Serialize(ISerializer& s, UIWorldPanelComponent& panel)
{
    KeyedRef(s, "document", panel.document);
    KeyedRef(s, "theme", panel.theme);
    KeyedFloat2(s, "sizeMeters", panel.sizeMeters);
    KeyedScalar(s, "pixelsPerMeter", panel.pixelsPerMeter);
    KeyedScalar(s, "interactive", panel.interactive);
    KeyedScalar(s, "visible", panel.visible);
}

bool SerializeCanvasPayload(ISerializer& s, UICanvasComponent& canvas)
{
    // The block carries the record's data version.
    RttiRegisterValue_UICanvasComponent();
    // The registration above has to run before this lookup is used, since dataVersion is taken
    // from the interned record that it fills in.
    const core::TypeInfo& type = core::TypeOf<UICanvasComponent>();
    if (s.Mode() == core::SerializeMode::Write)
    {
        // Opens the version scope that PopVersionScope closes after the keys; the two must stay
        // paired on this path as on the reading one.
        core::BeginVersionedPayload(s, type);
        Serialize(s, canvas);
        s.PopVersionScope();
        return true;
    }
    // Sized for the largest possible block; VersionedPayloadEntries fills it and returns how many
    // entries VersionHeader is to compare.
    core::SerializedDataVersion expected[core::kMaxVersionEntries];
    const uint32_t count = core::VersionedPayloadEntries(type, expected);
    // Every version from 1 up passes the block, so that an older record is recognised and skipped
    // rather than misread; the type record itself declares no minimum.
    core::VersionHeader(s, expected, count, 1);
    // Stays false on two paths: a header that failed the payload, which logs nothing here, and a
    // sound header of another version, which logs the warning. With the current version 2, a
    // record of version 1 takes the second path.
    bool visited = false;
    if (s.IsPayloadOk() && s.Version() != type.dataVersion)
        core::Logf(core::LogLevel::Warning, u8"UI",
                   u8"ui.Canvas record of data version {} is not readable (this build reads {}) - the canvas keeps "
                   u8"its values",
                   s.Version(), type.dataVersion);
    else if (s.IsPayloadOk())
    {
        // Visited means that the keys were walked, not that each was read well. A payload that
        // fails midway still gives true, so callers test IsPayloadOk() as well.
        Serialize(s, canvas);
        visited = true;
    }
    // Reached by the failed, the older and the matching record alike, so the scope opened for the
    // header is closed whatever happened to the keys.
    s.PopVersionScope();
    return visited;
}

void ResolveResources(foundation::resource::ResourceManager& resources, UICanvasComponent& canvas)
{
    canvas.document.Bind(resources);
    canvas.theme.Bind(resources);
}

void ResolveResources(foundation::resource::ResourceManager& resources, UIBillboardComponent& billboard)
{
    billboard.document.Bind(resources);
}

void ResolveResources(foundation::resource::ResourceManager& resources, UIWorldPanelComponent& panel)
{
    panel.document.Bind(resources);
    panel.theme.Bind(resources);
}

// --- managers ------------------------------------------------------------------------------------

UICanvasComponentManager::UICanvasComponentManager() : SerializableComponentManager(u8"ui.Canvas")
{
    RttiRegisterValue_UICanvasComponent();
}

UICanvasComponentManager::~UICanvasComponentManager() = default;

bool UICanvasComponentManager::ReadComponent(ISerializer& serializer, fs::EntityHandle entity)
{
    // Reading goes into a local canvas so that a payload failing halfway leaves the entity's
    // present canvas untouched.
    UICanvasComponent read;
    const bool visited = SerializeCanvasPayload(serializer, read);
    // Tested before the component is looked up or added, so a failed read does not leave a new
    // default canvas on the entity.
    if (!serializer.IsPayloadOk())
        return false;
    UICanvasComponent* component = Get(entity);
    if (!component)
        component = AddNew(entity);
    // The whole record is replaced, run-time members included. They are at their defaults in the
    // fresh canvas, so the old rootView, hostView and themeSheet references are dropped and
    // builtDocument is null again. The asset references arrive unbound and need ResolveResources.
    if (visited)
        *component = std::move(read);
    return true;
}

UIBillboardComponentManager::UIBillboardComponentManager() : SerializableComponentManager(u8"ui.Billboard")
{
    RttiRegisterValue_UIBillboardComponent();
}

UIBillboardComponentManager::~UIBillboardComponentManager() = default;

UIWorldPanelComponentManager::UIWorldPanelComponentManager() : SerializableComponentManager(u8"ui.WorldPanel")
{
    RttiRegisterValue_UIWorldPanelComponent();
}

UIWorldPanelComponentManager::~UIWorldPanelComponentManager() = default;

// --- the host of a screen canvas -----------------------------------------------------------------

CanvasHostView::~CanvasHostView() = default;

core::TypeInfo const& CanvasHostView::StaticType() noexcept
{
    // Built on the first call and kept for the life of the process, which keeps the returned
    // reference valid.
    static const core::TypeData s_type =
        core::TypeBuilder<CanvasHostView>("CanvasHostView", kUiReflectionNs, fui::ViewGroup::StaticType()).Build();
    return s_type.info;
}

core::Float2 CanvasHostView::LayoutSizeFor(float width, float height) const noexcept
{
    // Both sides must be positive before the reference size is used. OnLayout divides by the
    // result, so a zero let through here would become a division by zero there.
    if (scalerMode == CanvasScalerMode::ReferenceResolution && referenceSize.x > 0.0f && referenceSize.y > 0.0f)
        return referenceSize;
    return core::Float2{width, height};
}

void CanvasHostView::OnMeasure(const fui::BoxConstraints& constraints)
{
    // Asks for the maximum on each axis and lets the constraints clamp it, which is how the host
    // fills the space whatever its children need.
    const core::Float2 size{constraints.ConstrainWidth(constraints.maxWidth),
                            constraints.ConstrainHeight(constraints.maxHeight)};
    SetMeasuredSize(size);
    // Children are measured at the size OnLayout later gives them, since both take it from
    // LayoutSizeFor. Under a reference size of 1920 by 1080 a child measures at that size even in
    // a 1280 by 720 host.
    const core::Float2 layout = LayoutSizeFor(size.x, size.y);
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        fui::View* child = GetChildAt(i);
        if (child->GetVisibility() != fui::Visibility::Gone)
            child->Measure(fui::BoxConstraints::Exact(layout.x, layout.y));
    }
}

// The host's own x and y are ignored because child positions are computed from the host's corner.
void CanvasHostView::OnLayout(float, float, float width, float height)
{
    const core::Float2 layout = LayoutSizeFor(width, height);
    float scale = 1.0f;
    core::Float2 offset{0.0f, 0.0f};
    // Exact comparison is enough: without a usable reference size LayoutSizeFor hands back these
    // same two floats, and the division is skipped, also for a host of zero size.
    if (layout.x != width || layout.y != height)
    {
        // The smaller ratio makes both axes fit, and the space left over is split evenly. A 1920
        // by 1080 layout in a 1600 by 1200 host has ratios 0.833 and 1.111; at 0.833 it covers
        // 1600 by 900, so the offset is (0, 150).
        scale = std::fmin(width / layout.x, height / layout.y);
        offset = core::Float2{(width - scale * layout.x) * 0.5f, (height - scale * layout.y) * 0.5f};
    }
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        fui::View* child = GetChildAt(i);
        if (child->GetVisibility() == fui::Visibility::Gone)
            continue;
        // The child is laid out at the unscaled layout size; only the render scale set next brings
        // it to the host's size.
        child->Layout(offset.x, offset.y, layout.x, layout.y);
        // Set at scale 1 too, so that a scale from an earlier layout does not linger after the
        // mode or size changes.
        child->SetRenderScale(core::Float2{scale, scale});
        // The offset was computed for the top-left corner. Scaling about another point would shift
        // the child away from the centred position.
        child->SetPivot(core::Float2{0.0f, 0.0f});
    }
}

void SortCanvasHostsByOrder(fui::RootView& root)
{
    // The steady case: every host already at index 1 to n in order; nothing to collect or move.
    bool inPlace = true;
    uint64_t count = 0;
    // The lowest possible value, so the first host passes the order test whatever its order is.
    int32_t lastOrder = INT32_MIN;
    for (uint64_t i = 0; i < root.ChildCount(); ++i)
    {
        const CanvasHostView* host = core::Cast<CanvasHostView>(root.GetChildAt(i));
        if (!host)
            continue;
        // count is the number of hosts met before this one, so its place is count + 1. Hosts at
        // indices 1 and 3 fail at the second, where 3 is not 2; other views after the last host do
        // no harm.
        inPlace = inPlace && i == count + 1 && host->order >= lastOrder;
        lastOrder = host->order;
        ++count;
    }
    if (count == 0 || inPlace)
        return;
    // Hosts are gathered before the first move, because MoveView changes the child indices that
    // this scan walks.
    core::Array<CanvasHostView*> hosts;
    hosts.Reserve(count);
    for (uint64_t i = 0; i < root.ChildCount(); ++i)
        if (CanvasHostView* host = core::Cast<CanvasHostView>(root.GetChildAt(i)))
            hosts.PushBack(host);
    // Insertion sort. The strict comparison keeps hosts of equal order in their present sequence:
    // orders 3, 1, 3 become 1, 3, 3 with the first 3 still ahead of the second.
    for (uint64_t i = 1; i < count; ++i)
    {
        CanvasHostView* moving = hosts[i];
        uint64_t at = i;
        while (at > 0 && hosts[at - 1]->order > moving->order)
        {
            hosts[at] = hosts[at - 1];
            --at;
        }
        hosts[at] = moving;
    }
    // A move restyles the tree, so hosts already in place are left alone.
    for (uint64_t k = 0; k < count; ++k)
        if (k + 1 >= root.ChildCount() || root.GetChildAt(k + 1) != hosts[k])
            root.MoveView(hosts[k], k + 1);
}

// --- reflection ----------------------------------------------------------------------------------

namespace {

core::String Text(const char8_t* text) { return core::String(text); }

// Reflected writes of a one-byte enumeration: the enumeration itself, a 64-bit integer or a
// finite double (truncated toward zero), and only when the value is one of the enumerators;
// anything else is InvalidArgument with the member unchanged.
template <typename T, typename E, E T::*Member>
core::Status EnumeratorSet(core::Instance const& object, core::Variant const& value)
{
    // Each accepted kind is widened to this one integer and then matched. For CanvasScalerMode a
    // double of 1.9 becomes 1 and is stored as ReferenceResolution, while 2 matches nothing and is
    // refused.
    int64_t wide = 0;
    if (value.Is<E>())
        wide = int64_t(*static_cast<E const*>(value.Data()));
    else if (value.Is<int64_t>())
        wide = *static_cast<int64_t const*>(value.Data());
    else if (value.Is<double>())
    {
        const double number = *static_cast<double const*>(value.Data());
        // NaN and the infinities have no integer part, so they are turned away before the
        // truncation.
        if (!std::isfinite(number))
            return core::ErrorCode::InvalidArgument;
        wide = core::detail::TruncateToInt64(number);
    }
    else
        return core::ErrorCode::InvalidArgument;
    // The list comes from the enumeration's interned record, which is why its registration has to
    // run before a write arrives.
    const core::TypeInfo& type = core::TypeOf<E>();
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
        if (type.enumerators[i].value == wide)
        {
            // Relies on the instance holding a T. The narrowing cast loses nothing, as wide has
            // just been matched to an enumerator of E.
            static_cast<T*>(object.Pointer())->*Member = static_cast<E>(wide);
            return core::ErrorCode::Ok;
        }
    return core::ErrorCode::InvalidArgument;
}

// Declared without a body; the specialization below takes a member pointer apart into its class
// and enumeration, so a caller names only the member, as in EnumMember<&C::scalerMode>.
template <auto Member>
struct EnumMember;
template <typename T, typename E, E T::*Member>
struct EnumMember<Member>
{
    static constexpr auto kSet = &EnumeratorSet<T, E, Member>;
};

// The component's attributes; properties follow in the caller.
template <typename T>
core::TypeBuilder<T> ComponentBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion)
{
    // dataVersion ends up in the record that the managers' version block is made from. It has to
    // be raised whenever the keys of the matching Serialize change.
    core::TypeBuilder<T> builder(name, kUiReflectionNs, nullptr, dataVersion);
    builder.Attribute("displayName", Text(displayName)).Attribute("category", Text(u8"UI"));
    return builder;
}

// After the properties: the static "of" (the entity's component as a reference found anew at each
// use; empty without a scene or without the component's manager; declared as the component, so
// AngelScript binds it too) and "root".
template <typename T>
void AddScriptMethods(core::TypeBuilder<T>& builder)
{
    builder.template Method<&foundation::script::ComponentOf<T>>("of")
        .template Returns<T>()
        .template Method<&T::rootGroup>("root");
}

// Pairs a property name with the setter that is to replace its default one. The name must be
// spelled exactly as in the Property call: an entry that matches nothing is passed over silently
// and leaves the default setter in place.
struct CheckedEnum
{
    const char* name;
    core::Status (*set)(core::Instance const&, core::Variant const&);
};

// Builds the record with the enumeration properties' checked setters and writes it over the
// type's interned record.
template <typename T, uint64_t N>
core::TypeData BuildWithCheckedEnums(core::TypeBuilder<T>& builder, const CheckedEnum (&enums)[N])
{
    core::TypeData data = builder.Build();
    for (core::PropertyInfo& property : data.properties)
        for (const CheckedEnum& checked : enums)
            if (std::strcmp(property.name, checked.name) == 0)
                property.set = checked.set;
    // Comes after the loop, so the record is installed with the checked setters already in it.
    core::detail::InstallRecord(core::detail::MutableTypeOf<T>(), data.info);
    return data;
}

} // namespace

void RttiRegisterEnum_CanvasScalerMode()
{
    // These values are also the ones EnumeratorSet accepts. A new enumerator has to be added here,
    // or reflected writes of it return InvalidArgument.
    static const bool s_once = core::EnumBuilder<CanvasScalerMode>("CanvasScalerMode", kUiReflectionNs)
                                   .Value("ConstantPixel", CanvasScalerMode::ConstantPixel)
                                   .Value("ReferenceResolution", CanvasScalerMode::ReferenceResolution)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_CanvasRenderMode()
{
    // Run by the canvas registration, whose renderMode setter searches this list.
    static const bool s_once = core::EnumBuilder<CanvasRenderMode>("CanvasRenderMode", kUiReflectionNs)
                                   .Value("ScreenOverlay", CanvasRenderMode::ScreenOverlay)
                                   .Value("RenderTexture", CanvasRenderMode::RenderTexture)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_BillboardOrientation()
{
    static const bool s_once = core::EnumBuilder<BillboardOrientation>("BillboardOrientation", kUiReflectionNs)
                                   .Value("Screen", BillboardOrientation::Screen)
                                   .Value("Cylindrical", BillboardOrientation::Cylindrical)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_BillboardScale()
{
    // Like BillboardOrientation, registered from the billboard's record before its setters are
    // built.
    static const bool s_once = core::EnumBuilder<BillboardScale>("BillboardScale", kUiReflectionNs)
                                   .Value("Fixed", BillboardScale::Fixed)
                                   .Value("Distance", BillboardScale::Distance)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_UICanvasComponent()
{
    using C = UICanvasComponent;
    static const core::TypeData s_type = [] {
        // The checks read the enumerators.
        RttiRegisterEnum_CanvasScalerMode();
        RttiRegisterEnum_CanvasRenderMode();
        // Version 2 is what SerializeCanvasPayload compares a stored canvas with; raising it makes
        // all earlier canvas records load as defaults or leave the present values.
        core::TypeBuilder<C> builder = ComponentBuilder<C>("UICanvasComponent", u8"UI Canvas", 2);
        // The order here is free of the stored one: interactive stands before scalerMode, while
        // Serialize writes it after referenceResolution.
        builder.Property<&C::document>("document")
            .Property<&C::theme>("theme")
            .Property<&C::order>("order")
            .Property<&C::visible>("visible")
            .Property<&C::interactive>("interactive")
            .Property<&C::scalerMode>("scalerMode")
            .Property<&C::referenceResolution>("referenceResolution")
            .Property<&C::renderMode>("renderMode")
            .Property<&C::renderTextureWidth>("renderTextureWidth")
            .Property<&C::renderTextureHeight>("renderTextureHeight");
        AddScriptMethods(builder);
        // Each enumeration property of the canvas needs an entry, or reflection could store a
        // value outside its enumerators.
        const CheckedEnum enums[] = {{"scalerMode", EnumMember<&C::scalerMode>::kSet},
                                     {"renderMode", EnumMember<&C::renderMode>::kSet}};
        return BuildWithCheckedEnums(builder, enums);
    }();
    (void)s_type;
}

void RttiRegisterValue_UIWorldPanelComponent()
{
    using P = UIWorldPanelComponent;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<P> builder = ComponentBuilder<P>("UIWorldPanelComponent", u8"UI World Panel", 1);
        builder.Property<&P::document>("document")
            .Property<&P::theme>("theme")
            .Property<&P::sizeMeters>("sizeMeters")
            .Property<&P::pixelsPerMeter>("pixelsPerMeter")
            .Property<&P::interactive>("interactive")
            .Property<&P::visible>("visible");
        AddScriptMethods(builder);
        // The panel has no enumeration members, so there are no setters to replace and the builder
        // installs the record itself.
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_UIBillboardComponent()
{
    using B = UIBillboardComponent;
    static const core::TypeData s_type = [] {
        // Both enumerations come first, for the same reason as in the canvas: the orientation and
        // scaleMode setters search their enumerators.
        RttiRegisterEnum_BillboardOrientation();
        RttiRegisterEnum_BillboardScale();
        core::TypeBuilder<B> builder = ComponentBuilder<B>("UIBillboardComponent", u8"UI Billboard", 1);
        builder.Property<&B::document>("document")
            .Property<&B::offset>("offset")
            .Property<&B::orientation>("orientation")
            .Property<&B::scaleMode>("scaleMode")
            .Property<&B::referenceDistance>("referenceDistance")
            .Property<&B::minScale>("minScale")
            .Property<&B::maxScale>("maxScale")
            .Property<&B::visible>("visible");
        AddScriptMethods(builder);
        const CheckedEnum enums[] = {{"orientation", EnumMember<&B::orientation>::kSet},
                                     {"scaleMode", EnumMember<&B::scaleMode>::kSet}};
        return BuildWithCheckedEnums(builder, enums);
    }();
    (void)s_type;
}

} // namespace engine::ui
