// The reflected surface in the engine: classes as reference types whose objects are boxes, enums
// with their values, and every member registered with the generic calling convention over one set
// of dispatchers that find their reflected member through a Binding record.
//
// Dispatchers run inside script calls. A failing reflected call raises a catchable script exception
// (the same texts the Luau binding raises), so a script never mistakes a failure for a result; a
// box whose live reference resolves to nothing reads and writes nothing and gives neutral values.
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/Script/ScriptTypeNames.h"

#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <angelscript.h>

#include <cstring>
#include <string>

namespace foundation::script {

using namespace AngelScript;

namespace {

using angelscript_detail::kCategory;
constexpr const char* kMethodFailed = "reflected method invocation failed";
// Raised for every way a write can fail: the ReadOnly flag, a property with no setter, and a
// setter that refuses the value.
constexpr const char* kReadOnly = "property is read-only";
constexpr const char* kOperatorFailed = "reflected operator invocation failed";
// Covers a constructor without an invoke function, one that fails, one whose value does not fit
// the class, and a box that could not be made.
constexpr const char* kConstructorFailed = "reflected constructor failed";

using angelscript_detail::ViewOfText;

using angelscript_detail::IsIdentifier;
using angelscript_detail::IsEnumType;

// A delegate member may be reflected as the interface itself or as a RefPtr to it. Both count as
// the same script type, so AppendDeclType spells them alike.
bool IsDelegateType(core::TypeInfo const* type) noexcept
{
    return type == &IScriptDelegate::StaticType() || type == &core::TypeOf<core::RefPtr<IScriptDelegate>>();
}

// Compares whole declaration texts, so overloads that differ in one parameter type both pass. The
// library treats a second identical registration as a configuration error, which is why duplicates
// are looked for before anything is registered.
bool IsUsedDecl(Array<std::string> const& used, std::string const& declaration)
{
    for (std::string const& known : used)
        if (known == declaration)
            return true;
    return false;
}

// Setting the exception does not leave the C++ function: the script stops only once the dispatcher
// has returned to the engine. A dispatcher must therefore still finish its own work, such as
// setting a return value, after calling this. With no script running on this thread there is no
// active context and the text is dropped.
void SetScriptException(const char* text)
{
    if (asIScriptContext* context = asGetActiveContext())
        context->SetException(text);
}

// The auxiliary pointer is the record given at registration. The reference counting behaviours and
// opAssign are registered without one, so their dispatchers must not call this.
Binding const& BindingOf(asIScriptGeneric* generic)
{
    return *static_cast<Binding const*>(generic->GetAuxiliary());
}

// The object is null for functions registered without one, namely factories and static methods, so
// those paths have to do without a box.
BoxedVariant* BoxOf(asIScriptGeneric* generic) { return static_cast<BoxedVariant*>(generic->GetObject()); }

using angelscript_detail::ParamType;

// The converted arguments of one call: at most kMaxArgs, with no allocation for the list itself;
// only the slots in use are ever constructed.
class ArgValues
{
public:
    ArgValues() = default;
    ~ArgValues()
    {
        // Only the first m_count slots hold a constructed Variant; the rest is raw storage that
        // must not be destroyed.
        for (uint32_t i = 0; i < m_count; ++i)
            At(i).~Variant();
    }
    // The storage is plain bytes, so a default copy would duplicate Variants bit by bit and both
    // copies would then destroy the same contents.
    ArgValues(const ArgValues&) = delete;
    ArgValues& operator=(const ArgValues&) = delete;

    // Neither this nor Emplace checks for room: the caller must hold the number of values to
    // kMaxArgs, which is what CappedArgCount is for. The count goes up only after construction, so
    // the destructor sees finished values only.
    void Push(Variant&& value)
    {
        ::new (static_cast<void*>(m_storage + m_count * sizeof(Variant))) Variant(static_cast<Variant&&>(value));
        ++m_count;
    }
    // Constructs the next value straight from what `make` returns, without a move.
    template <typename Make>
    void Emplace(Make&& make)
    {
        ::new (static_cast<void*>(m_storage + m_count * sizeof(Variant))) Variant(make());
        ++m_count;
    }
    uint32_t Count() const noexcept { return m_count; }
    Span<Variant const> View() const noexcept
    {
        // The span points into this object, so it must not outlive it, and it shows only the
        // values present when it was taken.
        return Span<Variant const>(reinterpret_cast<Variant const*>(m_storage), m_count);
    }

private:
    Variant& At(uint32_t i) noexcept { return *reinterpret_cast<Variant*>(m_storage + i * sizeof(Variant)); }

    alignas(Variant) unsigned char m_storage[kMaxArgs * sizeof(Variant)];
    uint32_t m_count = 0;
};

// The first argument's address; the others lie at the binding's offsets from it.
const unsigned char* PrimitiveArgBase(asIScriptGeneric* generic, uint32_t count)
{
    // With no arguments there is no address to ask for, so the base is null and the callers' loops
    // do not run.
    return count > 0 ? static_cast<const unsigned char*>(generic->GetAddressOfArg(0)) : nullptr;
}

void ReadArgs(asIScriptGeneric* generic, Binding const& binding, core::ParamInfo const* params, uint32_t paramCount,
              uint32_t count, ArgValues& out)
{
    // When every parameter is a plain number or bool, the values are read straight from the
    // argument memory at offsets worked out once in MakeBinding, instead of asking the engine
    // about each argument.
    if (binding.primitiveArgs)
    {
        const unsigned char* base = PrimitiveArgBase(generic, count);
        for (uint32_t i = 0; i < count; ++i)
            out.Emplace([&] {
                // Offsets count 4-byte units. For parameters (int, double, bool) argUnits holds 0,
                // 1 and 3, so the values are read at base + 0, base + 4 and base + 12.
                return ExactPrimitiveValue(base ? base + 4u * binding.argUnits[i] : nullptr, ParamType(params, paramCount, i));
            });
    }
    else
        for (uint32_t i = 0; i < count; ++i)
            out.Emplace([&] { return binding.manager->ValueFromArg(generic, i, ParamType(params, paramCount, i)); });
    // This must come after the last value is read, since a release may drop the last reference to
    // a box that is still being read. ReleaseHandleArgs goes through the engine's full argument
    // list, so handles beyond the kMaxArgs cap are given up too.
    if (binding.releasesHandles)
        ReleaseHandleArgs(generic, binding.manager);
}

// Writes the numbers of a primitive-argument call into the binding's slots, each of which keeps the
// type its first call gave it; the caller has marked them busy.
Span<Variant const> ReadArgsIntoSlots(asIScriptGeneric* generic, Binding const& binding, core::ParamInfo const* params,
                                      uint32_t paramCount, uint32_t count)
{
    PrimitiveArgSlots& slots = *binding.argSlots;
    const unsigned char* base = PrimitiveArgBase(generic, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        Variant& slot = slots.values[i];
        const unsigned char* address = base ? base + 4u * binding.argUnits[i] : nullptr;
        // The first call fills an empty slot with a Variant of the parameter's type. Later calls
        // overwrite only the bytes inside it: after f(5) on an int parameter, f(7) copies four
        // bytes into the same Variant. This holds only because a slot always serves the same
        // parameter of the same binding.
        if (!address || slot.IsEmpty())
            slot = ExactPrimitiveValue(address, ParamType(params, paramCount, i));
        else if (binding.boolArgs & (1u << i))
            *static_cast<unsigned char*>(slot.Data()) = *address != 0 ? 1 : 0;
        else
            std::memcpy(slot.Data(), address, slot.Ops()->size);
    }
    return Span<Variant const>(slots.values, count);
}

// Marks a binding's argument slots in use for one call, when they are free.
class ArgSlotsClaim
{
public:
    // The slots are missing when the binding has a non-primitive parameter, has no parameters, or
    // their allocation failed. They are busy when the engine function being called has run script
    // that calls the same method again. In each case the claim is not held and the caller uses its
    // own ArgValues, so an inner call cannot overwrite the outer call's arguments.
    explicit ArgSlotsClaim(Binding const& binding) noexcept
        : m_slots(binding.argSlots && !binding.argSlots->busy ? binding.argSlots : nullptr)
    {
        if (m_slots)
            m_slots->busy = true;
    }
    ~ArgSlotsClaim()
    {
        // Only the claim that took the slots frees them. A nested claim that found them busy has a
        // null pointer and leaves the outer call's mark alone.
        if (m_slots)
            m_slots->busy = false;
    }
    ArgSlotsClaim(const ArgSlotsClaim&) = delete;
    ArgSlotsClaim& operator=(const ArgSlotsClaim&) = delete;
    bool Held() const noexcept { return m_slots != nullptr; }

private:
    PrimitiveArgSlots* m_slots;
};

// Argument count of a call, capped at kMaxArgs; `warn` logs the excess.
template <typename Warn>
uint32_t CappedArgCount(asIScriptGeneric* generic, Warn&& warn)
{
    // A negative count is taken as no arguments. The callers index argUnits and their storage with
    // the result, so it must not go past kMaxArgs.
    const int given = generic->GetArgCount();
    const uint32_t count = given < 0 ? 0u : static_cast<uint32_t>(given);
    if (count <= kMaxArgs)
        return count;
    warn(count);
    return kMaxArgs;
}

// The value a bound member was called on. The thunks take it to be of the member's class, so a box
// holding anything else (a value a Variant-answering method gave under a promised type) gives none.
core::Instance SelfOf(asIScriptGeneric* generic, Binding const& binding)
{
    // An empty instance comes back for a missing box and for a value of the wrong class, and the
    // instance made from a live reference may itself have a null pointer. Callers therefore test
    // Pointer() before they use the result.
    BoxedVariant* box = BoxOf(generic);
    const BoxSite site{BoxSite::Kind::Self, generic->GetFunction()};
    if (!box || !binding.manager->HoldsDeclared(site, binding.type, box->value))
        return core::Instance();
    return core::ToInstance(box->value);
}

// --- dispatchers -----------------------------------------------------------------------------------

void AddRefDispatch(asIScriptGeneric* generic) { AddRefBox(BoxOf(generic)); }

void ReleaseDispatch(asIScriptGeneric* generic) { ReleaseBox(BoxOf(generic)); }

// Runs for a value assignment between two objects, not for a handle assignment. It replaces the
// value inside the existing box, so every handle to that box sees the change.
void AssignDispatch(asIScriptGeneric* generic)
{
    BoxedVariant* self = BoxOf(generic);
    auto* other = static_cast<BoxedVariant*>(generic->GetArgObject(0));
    if (self && other && self != other)
        self->value = other->value;
    // opAssign is declared to return a reference, not a handle, so no reference count is added for
    // the returned object.
    generic->SetReturnAddress(self);
}

void FactoryDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    core::ConstructorInfo const& constructor = *binding.constructor;
    ArgValues args;
    const uint32_t count = CappedArgCount(generic, [](uint32_t given) {
        core::Logf(core::LogLevel::Warning, kCategory, u8"reflected factory call has {} args; only {} are marshaled",
                   given, kMaxArgs);
    });
    ReadArgs(generic, binding, constructor.params, constructor.paramCount, count, args);
    // A constructor without an invoke function is treated as a failed call, so it ends in the same
    // exception as one that ran and failed.
    Result<Variant> made = constructor.invoke ? constructor.invoke(args.View()) : Result<Variant>(ErrorCode::NotSupported);
    // A value of another class would reach the class's members as the wrong object: the
    // constructor has failed to make one of its class.
    const bool fits =
        made && binding.manager->HoldsDeclared({BoxSite::Kind::Made, generic->GetFunction()}, binding.type, made.Value());
    BoxedVariant* box = fits ? NewBox(static_cast<Variant&&>(made.Value())) : nullptr;
    if (!box)
        SetScriptException(kConstructorFailed);
    // The factory hands its one reference to the engine.
    generic->SetReturnAddress(box);
}

// Whether finding the value the script called on named a fault for the script (a reference kept
// past its scene); then it is the script's exception.
bool RaiseFaultOfSelf()
{
    // Taking the fault also decides the outcome: with none named, a missing object stays silent
    // and the script goes on with the neutral value its caller has set.
    const char* fault = TakeScriptCallFault();
    if (fault)
        SetScriptException(fault);
    return fault != nullptr;
}

void PropertyGetDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    const core::Instance instance = SelfOf(generic, binding);
    // An empty Variant makes SetGenericReturn write the neutral value for the declared return
    // type. The fault is looked at afterwards, so the return is filled in whether or not an
    // exception follows.
    if (!instance.Pointer() || !binding.property->get)
    {
        binding.manager->SetGenericReturn(generic, Variant());
        (void)RaiseFaultOfSelf();
        return;
    }
    binding.manager->SetGenericReturn(generic, binding.property->get(instance));
}

void PropertySetDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    core::PropertyInfo const& property = *binding.property;
    // The argument is read and its handles settled before the object is looked up, so the early
    // return below leaves nothing of the argument behind.
    const Variant value = binding.manager->ValueFromArg(generic, 0, property.type);
    ReleaseHandleArgs(generic, binding.manager);
    const core::Instance instance = SelfOf(generic, binding);
    if (!instance.Pointer())
    {
        (void)RaiseFaultOfSelf();
        return;
    }
    // BindType registers no setter for a property flagged ReadOnly; the flag is tested here again,
    // ahead of the setter, so the setter is not run for one.
    if (core::HasFlag(property.flags, core::PropertyFlags::ReadOnly) || !property.set ||
        !property.set(instance, value).IsOk())
        SetScriptException(kReadOnly);
}

void MethodDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    core::MethodInfo const& method = *binding.method;
    ArgValues args;
    const uint32_t count = CappedArgCount(generic, [&](uint32_t given) {
        core::Logf(core::LogLevel::Warning, kCategory, u8"reflected call to '{}' has {} args; only {} are marshaled",
                   core::EscapeForLog(ViewOfText(method.name)), given, kMaxArgs);
    });
    // The claim has to live until the dispatcher returns, because argView points into the slots
    // while the method runs.
    const ArgSlotsClaim slots(binding);
    Span<Variant const> argView;
    if (slots.Held())
        argView = ReadArgsIntoSlots(generic, binding, method.params, method.paramCount, count);
    else
    {
        ReadArgs(generic, binding, method.params, method.paramCount, count, args);
        argView = args.View();
    }
    core::Instance instance;
    // Static methods are registered as global functions and have no object, so they run with an
    // empty instance. For the others the arguments are already converted, and the method is not
    // run when the object cannot be resolved.
    if (!method.isStatic)
    {
        instance = SelfOf(generic, binding);
        if (!instance.Pointer())
        {
            binding.manager->SetGenericReturn(generic, Variant());
            (void)RaiseFaultOfSelf();
            return;
        }
    }
    Result<Variant> result = method.invoke ? method.invoke(instance, argView) : Result<Variant>(ErrorCode::NotSupported);
    // A fault the engine function named for its caller (a stale value, a cap reached) is the
    // script's exception.
    const char* fault = TakeScriptCallFault();
    // A named fault counts as a failure even when the call returned a result, and its text takes
    // the place of the general one. The return is still set to the neutral value, so the result
    // does not reach the script.
    if (!result || fault)
    {
        binding.manager->SetGenericReturn(generic, Variant());
        SetScriptException(fault ? fault : kMethodFailed);
        return;
    }
    // The quick path writes a plain number directly. When the result does not have exactly the
    // type that path needs, it declines and the general conversion does the work.
    if (!binding.primitiveReturn || !SetExactPrimitiveReturn(generic, result.Value()))
        binding.manager->SetGenericReturn(generic, result.Value());
}

void OperatorDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    core::MethodInfo const& method = *binding.method;
    BoxedVariant* self = BoxOf(generic);
    ArgValues args;
    // Reflected operators are static functions that take both operands, while the script calls
    // them on the left one. The box's value becomes argument 0, and the script's own argument 0 is
    // converted as reflected parameter 1. For a + b the call gets {a, b}; for -a there is no
    // script argument and it gets {a}.
    args.Push(self ? Variant(self->value) : Variant());
    if (generic->GetArgCount() > 0)
    {
        args.Push(binding.manager->ValueFromArg(generic, 0, ParamType(method.params, method.paramCount, 1)));
        ReleaseHandleArgs(generic, binding.manager);
    }
    // The instance is empty because the reflected function is static. The left operand was pushed
    // as a copy of the box's Variant, so the box itself is written only further down, after the
    // result has been checked.
    Result<Variant> result = method.invoke ? method.invoke(core::Instance(), args.View()) : Result<Variant>(ErrorCode::NotSupported);
    const bool compound = binding.kind == BindingKind::CompoundOperator;
    // The compound form writes its result into the object every handle to it sees: a value of
    // another class fails as a failing operator does and leaves the object as it was.
    const bool done = result && (!compound || !self ||
                                 binding.manager->HoldsDeclared({BoxSite::Kind::Made, generic->GetFunction()},
                                                                binding.type, result.Value()));
    if (!done)
        SetScriptException(kOperatorFailed);
    // Both forms share this function. The plain form hands back a new value. The compound form,
    // declared as returning a reference, stores the result in the box and returns that same box
    // without adding a reference.
    if (compound)
    {
        if (done && self)
            self->value = static_cast<Variant&&>(result.Value());
        generic->SetReturnAddress(self);
        return;
    }
    binding.manager->SetGenericReturn(generic, result ? result.Value() : Variant());
}

asUINT UintArg(asIScriptGeneric* generic, asUINT index)
{
    // Reads 32 bits, which fits the index parameters only because RegisterContainerMethods
    // declares them as uint.
    return static_cast<asUINT>(generic->GetArgDWord(index));
}

void ContainerDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    AngelScriptManager const& manager = *binding.manager;
    core::PropertyInfo const& property = *binding.property;
    core::ContainerInfo const& info = *property.type->container;
    BoxedVariant* box = BoxOf(generic);
    // The binding's type is the class that owns the container, so the box is checked against the
    // owner; the container is then found inside it through the property's address function.
    const core::Instance owner = SelfOf(generic, binding);
    void* address = (owner.Pointer() && property.address) ? property.address(owner) : nullptr;
    const core::Instance container(address, property.type);
    // Without an address the count is 0, so a box that resolves to nothing looks like an empty
    // container, and the index test in ContainerAt fails for every index.
    const uint64_t count = (address && info.size) ? info.size(container) : 0;

    switch (binding.kind)
    {
    case BindingKind::ContainerCount: generic->SetReturnDWord(static_cast<asDWORD>(count)); return;
    case BindingKind::ContainerAt:
    {
        const uint64_t index = UintArg(generic, 0);
        manager.SetGenericReturn(generic, (address && index < count)
                                              ? ContainerElementVariant(info, container, index, box->value)
                                              : Variant());
        return;
    }
    case BindingKind::ContainerAdd:
    {
        core::Instance added;
        // The same bit decides in RegisterContainerMethods whether the add method takes a string.
        // The two tests must stay in step, or this would read an argument the script was not asked
        // for.
        if ((info.kind & 1u) != 0)
        {
            const Variant name = manager.ValueFromArg(generic, 0, &core::TypeOf<String>());
            ReleaseHandleArgs(generic, &manager);
            // The name picks the class to create, by display name or by type name. An unknown name
            // leaves `derived` null, so nothing is inserted and the script gets the neutral value.
            core::TypeInfo const* derived =
                (address && info.elementType && name.Is<String>())
                    ? ResolveElementType(*info.elementType, static_cast<String const*>(name.Data())->GetView())
                    : nullptr;
            if (derived && info.insertNew)
            {
                // Inserting at `count` appends. With three elements the new one goes to index 3,
                // and that same old count is then used to fetch it for the return value.
                added = info.insertNew(container, count, *derived);
                ++core::ReflectionMutationGenerationRef();
            }
        }
        else if (address && info.emplaceDefault)
        {
            added = info.emplaceDefault(container, count);
            ++core::ReflectionMutationGenerationRef();
        }
        manager.SetGenericReturn(generic, added.Pointer() ? ContainerElementVariant(info, container, count, box->value)
                                                          : Variant());
        return;
    }
    case BindingKind::ContainerRemoveAt:
        if (address && info.removeAt)
            (void)info.removeAt(container, UintArg(generic, 0));
        // The counter shared by all reflected containers moves on after a change, as it does after
        // an add.
        ++core::ReflectionMutationGenerationRef();
        return;
    case BindingKind::ContainerMove:
        if (address && info.move)
            (void)info.move(container, UintArg(generic, 0), UintArg(generic, 1));
        ++core::ReflectionMutationGenerationRef();
        return;
    default: return;
    }
}

void NestedGetDispatch(asIScriptGeneric* generic)
{
    Binding const& binding = BindingOf(generic);
    BoxedVariant* box = BoxOf(generic);
    const core::Instance owner = SelfOf(generic, binding);
    // The getter passes on the address of the member itself rather than a copy, together with the
    // owner's value from the box. A null owner or a property without an address function gives the
    // neutral value instead.
    void* address = (owner.Pointer() && binding.property->address) ? binding.property->address(owner) : nullptr;
    binding.manager->SetGenericReturn(generic, address ? Variant::Borrow(address, binding.property->type, box->value)
                                                       : Variant());
}

struct OperatorNames
{
    const char* plain;
    const char* compound;
};

// These are the method names the library looks for when it compiles an operator. A null name means
// there is no such form: negation and equality have no compound version, and an operator outside
// the list is not bound at all.
OperatorNames NamesOf(core::MethodOperator op) noexcept
{
    switch (op)
    {
    case core::MethodOperator::Add: return {"opAdd", "opAddAssign"};
    case core::MethodOperator::Sub: return {"opSub", "opSubAssign"};
    case core::MethodOperator::Mul: return {"opMul", "opMulAssign"};
    case core::MethodOperator::Div: return {"opDiv", "opDivAssign"};
    case core::MethodOperator::Neg: return {"opNeg", nullptr};
    case core::MethodOperator::Equals: return {"opEquals", nullptr};
    default: return {nullptr, nullptr};
    }
}

} // namespace

// --- free helpers ------------------------------------------------------------------------------------

const char* PrimitiveDeclName(core::TypeInfo const* type) noexcept
{
    using core::TypeOf;
    // Null is accepted and gives null, so callers can pass on a type they did not find. Types are
    // told apart by the address of their TypeInfo.
    if (!type)
        return nullptr;
    if (type == &TypeOf<float>())
        return "float";
    if (type == &TypeOf<double>())
        return "double";
    if (type == &TypeOf<bool>())
        return "bool";
    if (type == &TypeOf<int32_t>())
        return "int";
    if (type == &TypeOf<int64_t>())
        return "int64";
    if (type == &TypeOf<uint32_t>())
        return "uint";
    if (type == &TypeOf<uint64_t>())
        return "uint64";
    if (type == &TypeOf<int16_t>())
        return "int16";
    if (type == &TypeOf<uint16_t>())
        return "uint16";
    if (type == &TypeOf<int8_t>())
        return "int8";
    if (type == &TypeOf<uint8_t>())
        return "uint8";
    // String is in the list because it has a built-in script name, which also keeps DeclareType
    // from making it a class. Callers that want only raw numbers must exclude it themselves, as
    // MakeBinding does.
    if (type == &TypeOf<String>())
        return "string";
    return nullptr;
}

void ReleaseHandleArgs(asIScriptGeneric* generic, AngelScriptManager const* manager)
{
    // The declared parameter decides, not the value: only handles passed by value are the callee's
    // to release; a value behind "?&in" or "&in" still belongs to the caller.
    asIScriptFunction* function = generic ? generic->GetFunction() : nullptr;
    if (!function || !manager)
        return;
    // Uses the engine's own count, not the capped one, so every handle passed is looked at.
    const int count = generic->GetArgCount();
    for (int i = 0; i < count; ++i)
    {
        int typeId = 0;
        asDWORD flags = 0;
        // Skips a parameter that cannot be described, one that is no handle, and one passed by
        // reference. For Node@ the handle is released; for Node@ &in it is left alone.
        if (function->GetParam(static_cast<asUINT>(i), &typeId, &flags) < 0 || (typeId & asTYPEID_OBJHANDLE) == 0 ||
            (flags & (asTM_INREF | asTM_OUTREF)) != 0)
            continue;
        void* object = generic->GetArgObject(static_cast<asUINT>(i));
        if (!object)
            continue;
        core::TypeInfo const* declared = manager->TypeInfoForTypeId(typeId);
        // Enums are kept in the same table of declared types as classes but are plain numbers in
        // script, so only a declared type that is no enum has a box behind its handle.
        if (declared && !IsEnumType(declared))
        {
            ReleaseBox(static_cast<BoxedVariant*>(object));
            continue;
        }
        asITypeInfo* type = manager->Engine()->GetTypeInfoById(typeId);
        // A handle to a function is a library object with its own reference count, not a box, so
        // it is released through its own interface.
        if (type && type->GetFuncdefSignature())
            static_cast<asIScriptFunction*>(object)->Release();
    }
}

core::TypeInfo const* ResolveElementType(core::TypeInfo const& base, StringView name)
{
    Array<core::TypeInfo const*> candidates;
    core::EnumerateDerived(base, candidates);
    // Display names are tried on all candidates before any type name. If one class has the display
    // name "Light" and another is called Light, the first is chosen.
    for (core::TypeInfo const* candidate : candidates)
        for (uint32_t i = 0; i < candidate->attributeCount; ++i)
        {
            core::Attribute const& attribute = candidate->attributes[i];
            if (attribute.name && std::strcmp(attribute.name, "displayName") == 0 && attribute.value.Is<String>() &&
                static_cast<String const*>(attribute.value.Data())->GetView() == name)
                return candidate;
        }
    for (core::TypeInfo const* candidate : candidates)
        if (ViewOfText(candidate->name) == name)
            return candidate;
    return nullptr;
}

Variant ContainerElementVariant(core::ContainerInfo const& container, core::Instance const& instance, uint64_t index,
                                Variant const& owner)
{
    // A value the container can hand out directly is preferred. An empty answer is not final: the
    // element may still be reachable by address.
    if (container.getAt)
    {
        Variant element = container.getAt(instance, index);
        if (!element.IsEmpty())
            return element;
    }
    if (container.elementAt)
    {
        const core::Instance element = container.elementAt(instance, index);
        // The element's own type is used when it is known, since it may be more specific than the
        // declared element type. The owner's value goes along with the borrowed pointer, which
        // refers to memory inside that owner.
        if (element.Pointer())
            return Variant::Borrow(element.Pointer(), element.Type() ? element.Type() : container.elementType, owner);
    }
    return Variant();
}

// --- declaration text ----------------------------------------------------------------------------------

bool AngelScriptManager::AppendDeclType(std::string& text, core::TypeInfo const* type, bool asParameter,
                                        bool onObject) const
{
    if (!type)
        return false;
    // The order of the tests matters. String comes before the primitives because PrimitiveDeclName
    // knows it too, and would lose the "const string &in" form. Enums come before declared types
    // because they are declared as well, and would otherwise be written as handles.
    if (IsDelegateType(type))
    {
        text += asParameter ? "?&in" : "ScriptDelegate@";
        return true;
    }
    if (type == &core::TypeOf<Variant>())
    {
        // A Variant can be accepted as any type, but the library has no such return type. A method
        // returning one, or a property of that type, therefore cannot be spelled and is left out
        // by BindType.
        if (!asParameter)
            return false;
        text += "?&in";
        return true;
    }
    if (type == &core::TypeOf<String>())
    {
        text += asParameter ? "const string &in" : "string";
        return true;
    }
    if (const char* primitive = PrimitiveDeclName(type))
    {
        text += primitive;
        return true;
    }
    if (type->container)
    {
        // The element is spelled in its non-parameter form and built in a separate string, so
        // `text` is untouched on failure. An array of int becomes "const array<int> &in" as a
        // parameter and "array<int>@" otherwise; an array of a class Node becomes "array<Node@>@".
        std::string element;
        if (!type->container->elementType || !AppendDeclType(element, type->container->elementType, false))
            return false;
        text += asParameter ? "const array<" : "array<";
        text += element;
        text += asParameter ? "> &in" : ">@";
        return true;
    }
    if (IsEnumType(type))
    {
        // The name is written whether or not the enum has been declared, so DeclareEnum must have
        // run for it before a member using it is registered.
        text += ScriptTypeName(*type);
        return true;
    }
    if (IsDeclared(type))
    {
        // The library checks an object method's object before the dispatcher runs and, finding it
        // null, drops the call without releasing the handles passed by value. Passed by reference,
        // a handle stays in the caller's variables, which the library cleans up either way.
        text += ScriptTypeName(*type);
        text += (asParameter && onObject) ? "@ &in" : "@";
        return true;
    }
    return false;
}

bool AngelScriptManager::AppendParams(std::string& text, core::ParamInfo const* params, uint32_t count,
                                      bool withNames, bool onObject) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ", ";
        // On failure the parameters written so far stay in `text`, so the caller has to throw the
        // string away.
        if (!AppendDeclType(text, ParamType(params, count, i), true, onObject))
            return false;
        if (withNames && params[i].name && *params[i].name)
        {
            text += " ";
            text += params[i].name;
        }
    }
    return true;
}

Binding* AngelScriptManager::MakeBinding(Binding const& binding)
{
    // The caller's record is copied, and only the copy gets the facts about the arguments that the
    // dispatchers rely on. Working them out once here saves doing it on each call.
    Binding* made = MemoryAllocator().New<Binding>(binding);
    if (made && (binding.kind == BindingKind::Method || binding.kind == BindingKind::Factory))
    {
        core::ParamInfo const* params = binding.method ? binding.method->params : binding.constructor->params;
        const uint32_t count = binding.method ? binding.method->paramCount : binding.constructor->paramCount;
        // Object methods take their handles by reference (see AppendDeclType).
        const bool handlesByValue = !binding.method || binding.method->isStatic;
        made->releasesHandles = false;
        made->primitiveArgs = true;
        uint32_t units = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            core::TypeInfo const* type = ParamType(params, count, i);
            // One by-value handle is enough to set the flag. It must agree with what
            // AppendDeclType wrote: marking too few would leak the caller's references, which are
            // the callee's to release.
            made->releasesHandles |= handlesByValue && IsDeclared(type) && !IsEnumType(type);
            // A single parameter that is no plain number switches the quick path off for the whole
            // binding, since the offsets depend on every argument before them being one.
            made->primitiveArgs &= PrimitiveDeclName(type) != nullptr && type != &core::TypeOf<String>();
            if (made->primitiveArgs && i < kMaxArgs)
            {
                made->argUnits[i] = static_cast<uint8_t>(units);
                // A value of up to four bytes takes one whole unit; an eight-byte one takes (8 +
                // 3) / 4 = 2. An int8 followed by an int64 and a float thus start at units 0, 1
                // and 3.
                units += type->size <= 4 ? 1 : (type->size + 3) / 4;
                // Bit i stands for argument i. The shift is defined only up to bit 31, so kMaxArgs
                // must not be raised past 32 without changing this mask.
                if (type == &core::TypeOf<bool>())
                    made->boolArgs |= 1u << i;
            }
        }
        // A null result is acceptable here: ArgSlotsClaim then never holds the slots and each call
        // builds its own list.
        if (made->primitiveArgs && binding.kind == BindingKind::Method && count > 0)
            made->argSlots = MemoryAllocator().New<PrimitiveArgSlots>();
        core::TypeInfo const* returns = (binding.method && binding.method->returnType) ? binding.method->returnType() : nullptr;
        made->primitiveReturn = PrimitiveDeclName(returns) != nullptr && returns != &core::TypeOf<String>();
    }
    if (made)
        m_bindings.PushBack(made);
    return made;
}

// --- declaring -------------------------------------------------------------------------------------------

void AngelScriptManager::DeclareType(core::TypeInfo const& type)
{
    // Declares only the name. All classes need this step before BindType runs on any of them,
    // because AppendDeclType refuses a class that is not declared and the member using it would
    // then be skipped.
    const char* name = ScriptTypeName(type);
    if (!m_engine || !IsIdentifier(name) || PrimitiveDeclName(&type))
        return;
    if (IsEnumType(&type))
    {
        DeclareEnum(type);
        return;
    }
    // Containers are spelled as array<...> and need no type of their own. A second declaration of
    // the same class does nothing.
    if (type.container || IsDeclared(&type))
        return;
    const int result = m_engine->RegisterObjectType(name, 0, asOBJ_REF);
    if (result < 0)
    {
        core::Logf(core::LogLevel::Debug, kCategory, u8"AngelScript: could not declare reflected type '{}' ({})",
                   ViewOfText(name), result);
        return;
    }
    // A successful registration returns the type id, which is what later lets TypeInfoForTypeId
    // lead from an argument back to its reflected type.
    AddDeclaredType(&type, result);
}

void AngelScriptManager::DeclareEnum(core::TypeInfo const& type)
{
    // Calling this again for the same enum does nothing, so DeclareReferencedEnums can meet it in
    // many classes.
    if (!m_engine || IsDeclared(&type))
        return;
    const char* name = ScriptTypeName(type);
    // The library's 2.35 enums are always 32-bit; it takes no underlying type.
    const int result = m_engine->RegisterEnum(name);
    if (result < 0)
    {
        core::Logf(core::LogLevel::Debug, kCategory, u8"AngelScript: could not declare enum '{}' ({})",
                   core::EscapeForLog(ViewOfText(name)), result);
        return;
    }
    // The result of each value is ignored, so a refused one does not keep the rest of the enum
    // from being declared.
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
        (void)m_engine->RegisterEnumValue(name, type.enumerators[i].name, static_cast<int32_t>(type.enumerators[i].value));
    AddDeclaredType(&type, result);
}

void AngelScriptManager::DeclareReferencedEnums(core::TypeInfo const& type)
{
    // IsEnumType also filters what is passed in, so members of other types fall through without
    // effect.
    const auto declare = [this](core::TypeInfo const* member) {
        if (IsEnumType(member))
            DeclareEnum(*member);
    };
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        declare(type.properties[i].type);
    for (uint32_t i = 0; i < type.methodCount; ++i)
        for (uint32_t p = 0; p < type.methods[i].paramCount; ++p)
            declare(ParamType(type.methods[i].params, type.methods[i].paramCount, p));
    for (uint32_t i = 0; i < type.constructorCount; ++i)
        for (uint32_t p = 0; p < type.constructors[i].paramCount; ++p)
            declare(ParamType(type.constructors[i].params, type.constructors[i].paramCount, p));
}

// --- binding ---------------------------------------------------------------------------------------------

int AngelScriptManager::RegisterBoundMethod(const char* typeName, std::string const& declaration, void (*dispatcher)(asIScriptGeneric*),
                                            Binding const& binding)
{
    // Running out of memory is reported with a negative library code, so callers can use the same
    // >= 0 test for it and for a refused declaration.
    Binding* record = MakeBinding(binding);
    if (!record)
        return asOUT_OF_MEMORY;
    return m_engine->RegisterObjectMethod(typeName, declaration.c_str(), asFUNCTION(dispatcher), asCALL_GENERIC, record);
}

void AngelScriptManager::BindType(core::TypeInfo const& type)
{
    // Does nothing for a type whose declaration was refused, as there is no script type to attach
    // members to. Enums are in the declared table but have no members to bind.
    if (!m_engine || IsEnumType(&type) || !IsDeclared(&type))
        return;
    const char* name = ScriptTypeName(type);
    const std::string n(name);
    // The library needs these two on every counted reference type. They act on the box, not on the
    // reflected object inside it.
    m_engine->RegisterObjectBehaviour(name, asBEHAVE_ADDREF, "void f()", asFUNCTION(AddRefDispatch), asCALL_GENERIC);
    m_engine->RegisterObjectBehaviour(name, asBEHAVE_RELEASE, "void f()", asFUNCTION(ReleaseDispatch), asCALL_GENERIC);
    m_engine->RegisterObjectMethod(name, (n + "& opAssign(const " + n + "&in)").c_str(), asFUNCTION(AssignDispatch),
                                   asCALL_GENERIC);

    // Factories, instance methods and operators share one list; static methods have their own
    // because they live in a namespace, where the same text does not clash with an instance
    // method.
    Array<std::string> instanceDecls;
    Array<std::string> staticDecls;
    for (uint32_t i = 0; i < type.constructorCount; ++i)
    {
        core::ConstructorInfo const& constructor = type.constructors[i];
        std::string declaration = n + "@ f(";
        // A constructor with a parameter that cannot be spelled is left out, and the others are
        // still bound.
        if (!AppendParams(declaration, constructor.params, constructor.paramCount, false))
            continue;
        // A one-argument factory would otherwise convert implicitly wherever its type is expected
        // (a string passed for a Guid would become one): a script names the type it builds.
        declaration += constructor.paramCount == 1 ? ") explicit" : ")";
        if (IsUsedDecl(instanceDecls, declaration))
            continue;
        Binding* record = MakeBinding(Binding{BindingKind::Factory, this, &type, &constructor, nullptr, nullptr});
        // The text counts as used only once the engine has taken it, so a refused overload does
        // not block a later one with the same text.
        if (record && m_engine->RegisterObjectBehaviour(name, asBEHAVE_FACTORY, declaration.c_str(),
                                                        asFUNCTION(FactoryDispatch), asCALL_GENERIC, record) >= 0)
            instanceDecls.PushBack(static_cast<std::string&&>(declaration));
    }

    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        core::PropertyInfo const& property = type.properties[i];
        if (!IsIdentifier(property.name))
            continue;
        // Nested members get no setter: a container is reached through a group of methods, any
        // other member through a getter that leads to it in place.
        if (core::HasFlag(property.flags, core::PropertyFlags::Nested))
        {
            if (property.type && property.type->container)
                RegisterContainerMethods(name, type, property);
            else if (property.type)
                RegisterNestedGetter(name, type, property);
            continue;
        }
        std::string getter;
        if (!AppendDeclType(getter, property.type, false))
            continue;
        // The "property" suffix lets a script use plain field syntax. A float named speed gives
        // "float get_speed() property" and "void set_speed(float) property", used as object.speed.
        getter += std::string(" get_") + property.name + "() property";
        RegisterBoundMethod(name, getter, PropertyGetDispatch,
                            Binding{BindingKind::PropertyGet, this, &type, nullptr, &property, nullptr});
        if (core::HasFlag(property.flags, core::PropertyFlags::ReadOnly))
            continue;
        std::string setter = std::string("void set_") + property.name + "(";
        // The type is spelled again in its parameter form, which may differ from the getter's: a
        // class Node is returned as "Node@" but taken as "Node@ &in". A type that cannot be
        // spelled as a parameter leaves a property that can only be read.
        if (!AppendDeclType(setter, property.type, true, true))
            continue;
        setter += ") property";
        RegisterBoundMethod(name, setter, PropertySetDispatch,
                            Binding{BindingKind::PropertySet, this, &type, nullptr, &property, nullptr});
    }

    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        core::MethodInfo const& method = type.methods[i];
        if (!IsIdentifier(method.name))
            continue;
        core::TypeInfo const* returnType = method.returnType ? method.returnType() : nullptr;
        std::string declaration;
        // A method without a return type becomes void, whereas one with a type that has no script
        // spelling is skipped altogether.
        if (!returnType)
            declaration = "void";
        else if (!AppendDeclType(declaration, returnType, false))
            continue;
        declaration += " ";
        // Scripts see the overloaded name when there is one, so reflected methods with different
        // names can become overloads of a single script name, told apart by their parameters.
        declaration += (method.overloadedName && *method.overloadedName) ? method.overloadedName : method.name;
        declaration += "(";
        if (!AppendParams(declaration, method.params, method.paramCount, false, !method.isStatic))
            continue;
        declaration += ")";
        Array<std::string>& used = method.isStatic ? staticDecls : instanceDecls;
        if (!IsUsedDecl(used, declaration))
        {
            Binding* record = MakeBinding(Binding{BindingKind::Method, this, &type, nullptr, nullptr, &method});
            int result = asOUT_OF_MEMORY;
            if (record && method.isStatic)
            {
                // A static method of Node is called as Node::name(...). The default namespace is
                // engine-wide state, so it is set back right after the call whether it succeeded
                // or not; otherwise later registrations would land in this class's namespace.
                m_engine->SetDefaultNamespace(name);
                result = m_engine->RegisterGlobalFunction(declaration.c_str(), asFUNCTION(MethodDispatch), asCALL_GENERIC,
                                                          record);
                m_engine->SetDefaultNamespace("");
            }
            else if (record)
                result = m_engine->RegisterObjectMethod(name, declaration.c_str(), asFUNCTION(MethodDispatch),
                                                        asCALL_GENERIC, record);
            if (result >= 0)
                used.PushBack(static_cast<std::string&&>(declaration));
        }
        // A static operator method is offered twice: by name in the class's namespace, and as an
        // operator on the object. This is reached even if the named form was a duplicate, but not
        // if its signature could not be spelled.
        RegisterOperator(name, type, method, instanceDecls);
    }
}

void AngelScriptManager::RegisterContainerMethods(const char* scriptName, core::TypeInfo const& owner,
                                                  core::PropertyInfo const& property)
{
    const std::string p(property.name);
    core::ContainerInfo const& container = *property.type->container;
    const auto bind = [&](BindingKind kind, std::string const& declaration) {
        // The record carries the owner, not the container's type, because SelfOf checks the box
        // against it and the box holds the owner.
        RegisterBoundMethod(scriptName, declaration, ContainerDispatch, Binding{kind, this, &owner, nullptr, &property, nullptr});
    };
    bind(BindingKind::ContainerCount, "uint " + p + "_count()");
    std::string element;
    // For an int container named items this gives "int items_at(uint)" and "int items_add()", or
    // "int items_add(const string &in)" when the bit is set. If the element type cannot be
    // spelled, these two are left out while counting, removing and moving remain.
    if (container.elementType && AppendDeclType(element, container.elementType, false))
    {
        bind(BindingKind::ContainerAt, element + " " + p + "_at(uint)");
        bind(BindingKind::ContainerAdd, element + " " + p + ((container.kind & 1u) ? "_add(const string &in)" : "_add()"));
    }
    bind(BindingKind::ContainerRemoveAt, "void " + p + "_removeAt(uint)");
    bind(BindingKind::ContainerMove, "void " + p + "_move(uint, uint)");
}

void AngelScriptManager::RegisterNestedGetter(const char* scriptName, core::TypeInfo const& owner,
                                              core::PropertyInfo const& property)
{
    std::string declaration;
    // A member whose type is not declared gets no getter, so the script cannot reach it.
    if (!AppendDeclType(declaration, property.type, false))
        return;
    declaration += std::string(" get_") + property.name + "() property";
    RegisterBoundMethod(scriptName, declaration, NestedGetDispatch,
                        Binding{BindingKind::NestedGet, this, &owner, nullptr, &property, nullptr});
}

void AngelScriptManager::RegisterOperator(const char* scriptName, core::TypeInfo const& owner,
                                          core::MethodInfo const& method, Array<std::string>& used)
{
    const OperatorNames names = NamesOf(method.op);
    // Only static functions qualify, since OperatorDispatch passes both operands as arguments and
    // an empty instance.
    if (!names.plain || !method.isStatic)
        return;
    const bool unary = method.op == core::MethodOperator::Neg;
    // The operand count must match the operator, and the first parameter must be this very class,
    // because the operator is registered on the left operand. A function taking (float, Vec3) is
    // therefore not bound on Vec3.
    if (method.paramCount != (unary ? 1u : 2u) || ParamType(method.params, method.paramCount, 0) != &owner)
        return;
    std::string operand;
    if (!unary && !AppendDeclType(operand, ParamType(method.params, method.paramCount, 1), true, true))
        return;
    core::TypeInfo const* returnType = method.returnType ? method.returnType() : nullptr;
    std::string declaration;
    if (!AppendDeclType(declaration, returnType, false))
        return;
    // For an addition of two Vec3 giving a Vec3, the result is "Vec3@ opAdd(Vec3@ &in)". The
    // operand is spelled as for an object method, so its handle is passed by reference.
    declaration += std::string(" ") + names.plain + "(" + operand + ")";
    if (!IsUsedDecl(used, declaration) &&
        RegisterBoundMethod(scriptName, declaration, OperatorDispatch,
                            Binding{BindingKind::Operator, this, &owner, nullptr, nullptr, &method}) >= 0)
        used.PushBack(static_cast<std::string&&>(declaration));
    // The compound form stores the result back into the left object, so it exists only where the
    // operator returns the class itself. A dot product written as a multiplication that returns
    // float gets opMul but no opMulAssign.
    if (!names.compound || returnType != &owner)
        return;
    std::string compound = std::string(scriptName) + "& " + names.compound + "(" + operand + ")";
    if (!IsUsedDecl(used, compound) &&
        RegisterBoundMethod(scriptName, compound, OperatorDispatch,
                            Binding{BindingKind::CompoundOperator, this, &owner, nullptr, nullptr, &method}) >= 0)
        used.PushBack(static_cast<std::string&&>(compound));
}

} // namespace foundation::script
