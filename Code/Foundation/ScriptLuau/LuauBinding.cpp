// The closures of the Luau binding (LuauBindingRecords.h): method calls through their plans or
// converted arguments, container operations, property reads and writes, operators and
// constructors, and the debug names of the closures.
#include "Foundation/ScriptLuau/LuauBindingRecords.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Script/ScriptContext.h"

#include <cstring>
#include <new>

namespace foundation::script::binding {

namespace {

constexpr const char* kNoBoundSelf = "method called without a bound self (use ':')";
constexpr const char* kInvocationFailed = "reflected method invocation failed";
constexpr const char* kNoOverload = "no overload of this method takes that many arguments";
constexpr const char* kContainerNoSelf = "container op called without a bound self (use ':')";
constexpr const char* kNoSuchProperty = "no such reflected property";
constexpr const char* kReadOnly = "property is read-only";
constexpr const char* kLeftOperand = "the left operand of this operator is not the type that defines it";
constexpr const char* kNoOperator = "no operator of this type takes that right operand";
constexpr const char* kOperatorFailed = "reflected operator invocation failed";
constexpr const char* kNoConstructor = "no matching reflected constructor";

// --- helpers ---------------------------------------------------------------------------------

LuauScriptContext& ContextUpvalue(lua_State* L) { return *Upvalue<LuauScriptContext>(L, 2); }

bool SelfMatches(const Variant& self, const TypeInfo& declaring) noexcept
{
    return core::IsSameOrDerived(self.Type(), declaring);
}

// The converted arguments of one call; the first few live in the frame.
class Arguments
{
public:
    Arguments() = default;
    ~Arguments()
    {
        for (uint32_t i = 0; i < m_inline; ++i)
            Slot(i)->~Variant();
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    // Builds the argument in place from `make()`, the common case without a move.
    template <typename Make>
    void Emplace(Make&& make)
    {
        if (m_spill.IsEmpty() && m_inline < kInline)
        {
            ::new (Slot(m_inline)) Variant(make());
            ++m_inline;
        }
        else
            Add(make());
    }

    void Add(Variant&& value)
    {
        if (m_spill.IsEmpty() && m_inline < kInline)
            ::new (Slot(m_inline++)) Variant(static_cast<Variant&&>(value));
        else
        {
            if (m_spill.IsEmpty())
                for (uint32_t i = 0; i < m_inline; ++i)
                    m_spill.PushBack(*Slot(i));
            m_spill.PushBack(static_cast<Variant&&>(value));
        }
    }
    core::Span<const Variant> View() const
    {
        if (!m_spill.IsEmpty())
            return core::Span<const Variant>(m_spill.Data(), m_spill.Size());
        return core::Span<const Variant>(reinterpret_cast<const Variant*>(m_storage), m_inline);
    }

private:
    static constexpr uint32_t kInline = 6;
    Variant* Slot(uint32_t i) { return reinterpret_cast<Variant*>(m_storage) + i; }

    alignas(Variant) unsigned char m_storage[kInline * sizeof(Variant)];
    uint32_t m_inline = 0;
    Array<Variant> m_spill;
};

void ConvertArguments(lua_State* L, LuauScriptContext& context, int first, const MethodInfo* shape, Arguments& out)
{
    const int top = luavm::GetTop(L);
    for (int i = first; i <= top; ++i)
    {
        const TypeInfo* expected = shape ? ParamType(*shape, uint32_t(i - first)) : nullptr;
        out.Emplace([&] { return context.ToVariantForParam(L, i, expected); });
    }
}

// The self of an instance method (argument 1), checked against the declaring type; statics have
// none. False with `error` set when it is missing or of another type.
bool TakeSelf(lua_State* L, const MethodInfo& method, const TypeInfo& declaring, Variant*& boxed, const char*& error)
{
    boxed = nullptr;
    if (method.isStatic)
        return true;
    boxed = ToBoxed(L, 1);
    if (boxed && SelfMatches(*boxed, declaring))
        return true;
    error = kNoBoundSelf;
    return false;
}

// Calls the method on `boxed` (null for statics) with converted arguments; the number of results,
// or -1 with `error` set.
int CallAndPush(lua_State* L, LuauScriptContext* context, const MethodInfo& method, Variant* boxed,
                core::Span<const Variant> arguments, const char*& error)
{
    ScriptCallScope scope(context);
    Instance self;
    if (boxed)
    {
        self = core::ToInstance(*boxed);
        // A reference whose object is gone: nothing is called through it.
        if (self.IsEmpty())
            return 0;
    }
    const core::Result<Variant> result = method.invoke(self, arguments);
    if (!result.HasValue())
    {
        error = kInvocationFailed;
        return -1;
    }
    if (result.Value().IsEmpty())
        return 0;
    context->PushVariant(L, result.Value());
    return 1;
}

// Converts every script argument into a new Variant and calls.
int InvokeConverted(lua_State* L, LuauScriptContext* context, const MethodInfo& method, Variant* boxed,
                    const char*& error)
{
    Arguments arguments;
    ConvertArguments(L, *context, method.isStatic ? 1 : 2, &method, arguments);
    return CallAndPush(L, context, method, boxed, arguments.View(), error);
}

// Calls the method with the script arguments; the number of results, or -1 with `error` set.
int InvokeReflected(lua_State* L, LuauScriptContext* context, const MethodInfo& method, const TypeInfo& declaring,
                    const char*& error)
{
    Variant* boxed = nullptr;
    if (!TakeSelf(L, method, declaring, boxed, error))
        return -1;
    return InvokeConverted(L, context, method, boxed, error);
}

// Marks kept slots (a plan's, a property's) in use for one call.
class SlotsClaim
{
public:
    explicit SlotsClaim(bool& busy) noexcept : m_busy(busy) { m_busy = true; }
    ~SlotsClaim() { m_busy = false; }
    SlotsClaim(const SlotsClaim&) = delete;
    SlotsClaim& operator=(const SlotsClaim&) = delete;

private:
    bool& m_busy;
};

// --- calls through plans -------------------------------------------------------------------------

bool FitKinds(const ArgKind* kinds, const double* numbers, uint32_t count) noexcept
{
    for (uint32_t i = 0; i < count; ++i)
        if (!FitsKind(kinds[i], numbers[i]))
            return false;
    return true;
}

// The slot holds a value of the kind's type (made by NumberFor), so only its bytes change.
void StoreNumber(ArgKind kind, Variant& slot, double number)
{
    if (kind == ArgKind::F64)
    {
        *static_cast<double*>(slot.Data()) = number;
        return;
    }
    WithNumericType(kind, [&slot, number](auto zero) {
        using T = decltype(zero);
        *static_cast<T*>(slot.Data()) = core::detail::NumberTo<T>(number);
    });
}

// As PushVariant pushes a value of that kind held as `value`, as the native function's first result;
// the number of results.
int PushNumberOfKind(lua_State* L, ArgKind kind, double value)
{
    if (kind == ArgKind::None)
        return 0;
    if (kind == ArgKind::Bool)
        luavm::PushBoolean(L, value != 0.0);
    else
        luavm::PushResultNumber(L, value);
    return 1;
}

// Writes the script arguments into the plan's slots; false when the count or a kind differs.
bool FillSlots(lua_State* L, CallPlan& plan, int first)
{
    double numbers[kMaxPlannedArgs];
    if (!luavm::NumberArguments(L, first, plan.shape.count, plan.shape.booleans, numbers) ||
        !FitKinds(plan.kinds, numbers, plan.shape.count))
        return false;
    for (uint32_t i = 0; i < plan.shape.count; ++i)
    {
        if (plan.kinds[i] == ArgKind::Bool)
            *static_cast<bool*>(plan.slots[i].Data()) = numbers[i] != 0.0;
        else
            StoreNumber(plan.kinds[i], plan.slots[i], numbers[i]);
    }
    return true;
}

// Calls `call(self)` (self null for statics) for the plan's method and pushes its number as the
// plan's result says: the number of results, or -1 when the self does not suit (nothing was
// called; the caller takes the Variant path, which raises what is wrong).
template <typename Call>
[[gnu::always_inline]] inline int CallOnSelf(lua_State* L, const CallPlan& plan, Call&& call)
{
    Variant* boxed = nullptr;
    if (!plan.method->isStatic)
    {
        boxed = ToBoxed(L, 1);
        if (!boxed || !SelfMatches(*boxed, *plan.declaring))
            return -1;
    }
    ScriptCallScope scope(plan.context);
    void* self = nullptr;
    if (boxed)
    {
        self = core::ToAddress(*boxed);
        // A reference whose object is gone: nothing is called through it.
        if (!self)
            return 0;
    }
    return PushNumberOfKind(L, plan.result, call(self));
}

// The call through the plan's number thunk with the arguments read as its shape says, flat in the
// thunk's frame.
[[gnu::always_inline]] inline int CallWithNumbers(lua_State* L, const CallPlan& plan, const double* arguments)
{
    return CallOnSelf(L, plan, [&](void* self) { return plan.numbers(self, arguments); });
}

// The call through the plan's text thunk once every argument is of its parameter's kind (a string
// for a text) and every number fits; -1 when they or the self do not.
int CallByTexts(lua_State* L, const CallPlan& plan)
{
    core::TextCallArgument arguments[kMaxPlannedArgs];
    if (!luavm::TextArguments(L, plan.shape.first, plan.shape.count, plan.shape.booleans, plan.textParameters,
                              arguments))
        return -1;
    for (uint32_t i = 0; i < plan.shape.count; ++i)
        if (plan.kinds[i] != ArgKind::Text && !FitsKind(plan.kinds[i], arguments[i].number))
            return -1;
    return CallOnSelf(L, plan, [&](void* self) { return plan.texts(self, arguments); });
}

// CallWithNumbers once the arguments suit; -1 when they or the self do not.
int CallByNumbers(lua_State* L, const CallPlan& plan)
{
    double arguments[kMaxPlannedArgs];
    if (!luavm::NumberArguments(L, plan.shape.first, plan.shape.count, plan.shape.booleans, arguments) ||
        !FitKinds(plan.kinds, arguments, plan.shape.count))
        return -1;
    return CallWithNumbers(L, plan, arguments);
}

// The plan's Variant paths, once its number thunk (if any) did not apply.
int InvokePlannedByVariants(lua_State* L, CallPlan& plan, const char*& error)
{
    const MethodInfo& method = *plan.method;
    Variant* boxed = nullptr;
    if (!TakeSelf(L, method, *plan.declaring, boxed, error))
        return -1;
    const int first = method.isStatic ? 1 : 2;
    if (!plan.slots || plan.busy || !FillSlots(L, plan, first))
        return InvokeConverted(L, plan.context, method, boxed, error);
    const SlotsClaim claim(plan.busy);
    return CallAndPush(L, plan.context, method, boxed, core::Span<const Variant>(plan.slots, plan.shape.count),
                       error);
}

// The plan's text thunk, then its Variant paths.
int InvokePlannedFromTexts(lua_State* L, CallPlan& plan, const char*& error)
{
    if (plan.texts)
    {
        const int results = CallByTexts(L, plan);
        if (results >= 0)
            return results;
    }
    return InvokePlannedByVariants(L, plan, error);
}

int InvokePlanned(lua_State* L, CallPlan& plan, const char*& error)
{
    if (plan.numbers)
    {
        const int results = CallByNumbers(L, plan);
        if (results >= 0)
            return results;
    }
    return InvokePlannedFromTexts(L, plan, error);
}

// Raises the call's error, or the fault an engine function named for its caller (a stale value, a
// cap reached); the engine call and its scope have ended by then.
int Finish(lua_State* L, int results, const char* error)
{
    if (results < 0)
        luavm::RaiseErrorAt(L, error);
    if (const char* fault = TakeScriptCallFault())
        luavm::RaiseErrorAt(L, fault);
    return results;
}

} // namespace

// --- thunks ----------------------------------------------------------------------------------

template <Site S>
int MethodThunk(lua_State* L)
{
    double numbers[kMaxPlannedArgs];
    bool suits = false;
    auto* plan = static_cast<CallPlan*>(luavm::UpvalueWithNumbers(L, 4, numbers, suits));
    if (suits && (!plan->ranged || FitKinds(plan->kinds, numbers, plan->shape.count)))
    {
        const int results = CallWithNumbers(L, *plan, numbers);
        if (results >= 0)
            return Finish(L, results, nullptr);
    }
    const char* error = nullptr;
    int results = 0;
    if (plan)
        results = InvokePlannedFromTexts(L, *plan, error);
    else if (CallPlan* made = MakeDeferredPlan(L))
        results = InvokePlannedFromTexts(L, *made, error);
    else
        results = InvokeReflected(L, Upvalue<LuauScriptContext>(L, 2), *Upvalue<const MethodInfo>(L, 1),
                                  *Upvalue<const TypeInfo>(L, 3), error);
    return Finish(L, results, error);
}

namespace {

int InvokeFamily(lua_State* L, const char*& error)
{
    const auto* family = Upvalue<const FamilyPlan>(L, 5);
    int count = luavm::GetTop(L) - (family && family->isStatic ? 0 : 1);
    if (count < 0)
        count = 0;
    if (family && count <= int(kMaxPlannedArgs))
    {
        const FamilyPlan::Member& member = family->byCount[count];
        if (member.plan)
            return InvokePlanned(L, *member.plan, error);
        if (member.method)
            return InvokeReflected(L, Upvalue<LuauScriptContext>(L, 2), *member.method, *member.declaring, error);
        error = kNoOverload;
        return -1;
    }
    const char* name = luavm::ToText(L, luavm::UpvalueIndex(3), nullptr);
    const bool isStatic = luavm::ToBoolean(L, luavm::UpvalueIndex(4));
    count = luavm::GetTop(L) - (isStatic ? 0 : 1);
    if (count < 0)
        count = 0;
    const TypeInfo* declaring = nullptr;
    if (const MethodInfo* method =
            FamilyMember(*Upvalue<const TypeInfo>(L, 1), isStatic, name, uint32_t(count), declaring))
        return InvokeReflected(L, Upvalue<LuauScriptContext>(L, 2), *method, *declaring, error);
    error = kNoOverload;
    return -1;
}

} // namespace

template <Site S>
int ArityMethodThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = InvokeFamily(L, error);
    return Finish(L, results, error);
}

namespace {

Variant ContainerElementForScript(const core::ContainerInfo& container, Instance const& instance, uint64_t index,
                                  const Variant& root)
{
    Variant value = container.getAt ? container.getAt(instance, index) : Variant();
    if (value.IsEmpty() && container.elementAt)
    {
        const Instance element = container.elementAt(instance, index);
        return Variant::Borrow(element.Pointer(), element.Type() ? element.Type() : container.elementType, root);
    }
    return value;
}

const TypeInfo* ResolveContainerElementType(const TypeInfo& base, core::StringView name)
{
    Array<const TypeInfo*> derived;
    core::EnumerateDerived(base, derived);
    for (const TypeInfo* type : derived)
    {
        for (uint32_t a = 0; a < type->attributeCount; ++a)
        {
            const core::Attribute& attribute = type->attributes[a];
            if (!attribute.name || std::strcmp(attribute.name, "displayName") != 0)
                continue;
            if (attribute.value.Is<const char*>())
            {
                const char* text = *static_cast<const char* const*>(attribute.value.Data());
                if (text && core::StringView(reinterpret_cast<const char8_t*>(text)) == name)
                    return type;
            }
            else if (attribute.value.Is<String>() &&
                     static_cast<const String*>(attribute.value.Data())->GetView() == name)
                return type;
            break;
        }
    }
    for (const TypeInfo* type : derived)
        if (type->name && core::StringView(reinterpret_cast<const char8_t*>(type->name)) == name)
            return type;
    return nullptr;
}

// The nil that operations answering "nothing" return.
int PushNothing(lua_State* L)
{
    luavm::PushNil(L);
    return 1;
}

bool IntegerArgument(lua_State* L, int index, int64_t& out)
{
    if (luavm::TypeAt(L, index) != luavm::ValueType::Number)
        return false;
    out = core::detail::TruncateToInt64(luavm::ToNumber(L, index));
    return true;
}

int RunContainerOp(lua_State* L, const char*& error)
{
    const PropertyInfo& property = *Upvalue<const PropertyInfo>(L, 1);
    LuauScriptContext& context = ContextUpvalue(L);
    const int op = int(luavm::ToNumber(L, luavm::UpvalueIndex(3)));
    const TypeInfo& declaring = *Upvalue<const TypeInfo>(L, 4);
    Variant* boxed = ToBoxed(L, 1);
    if (!boxed || !SelfMatches(*boxed, declaring))
    {
        error = kContainerNoSelf;
        return -1;
    }
    Variant element;
    {
        ScriptCallScope scope(&context);
        const Instance self = core::ToInstance(*boxed);
        const core::ContainerInfo* container = property.type ? property.type->container : nullptr;
        if (self.IsEmpty() || !container || !property.address || !container->size)
            return PushNothing(L);
        void* address = property.address(self);
        if (!address)
            return PushNothing(L);
        const Instance instance(address, property.type);
        const uint64_t count = container->size(instance);
        int64_t a = 0;
        int64_t b = 0;
        switch (op)
        {
        case 0: luavm::PushNumber(L, double(count)); return 1;
        case 1:
            if (!IntegerArgument(L, 2, a) || a < 0 || uint64_t(a) >= count)
                return PushNothing(L);
            element = ContainerElementForScript(*container, instance, uint64_t(a), *boxed);
            break;
        case 2:
        {
            Instance added;
            if (container->kind & 1u)
            {
                const char* name = luavm::TypeAt(L, 2) == luavm::ValueType::String ? luavm::ToText(L, 2, nullptr)
                                                                                    : nullptr;
                const TypeInfo* type =
                    name && container->elementType
                        ? ResolveContainerElementType(*container->elementType,
                                                      core::StringView(reinterpret_cast<const char8_t*>(name)))
                        : nullptr;
                if (!type || !container->insertNew)
                    return PushNothing(L);
                added = container->insertNew(instance, count, *type);
            }
            else
            {
                if (!container->emplaceDefault)
                    return PushNothing(L);
                added = container->emplaceDefault(instance, count);
            }
            ++core::ReflectionMutationGenerationRef();
            if (added.IsEmpty())
                return PushNothing(L);
            element = ContainerElementForScript(*container, instance, count, *boxed);
            break;
        }
        case 3:
            if (container->removeAt && IntegerArgument(L, 2, a) && a >= 0)
            {
                (void)container->removeAt(instance, uint64_t(a));
                ++core::ReflectionMutationGenerationRef();
            }
            return 0;
        case 4:
            if (container->move && IntegerArgument(L, 2, a) && IntegerArgument(L, 3, b) && a >= 0 && b >= 0)
            {
                (void)container->move(instance, uint64_t(a), uint64_t(b));
                ++core::ReflectionMutationGenerationRef();
            }
            return 0;
        default: return 0;
        }
    }
    context.PushVariant(L, element);
    return 1;
}

} // namespace

int ContainerOpThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = RunContainerOp(L, error);
    return Finish(L, results, error);
}

namespace {

// The record of the property named by the key at index 2 (a number key by its text form) in the
// property index (upvalue 4), or null.
PropertyRecord* FindProperty(lua_State* L)
{
    const void* name = luavm::KeyIdentity(L, 2);
    if (!name && luavm::TypeAt(L, 2) == luavm::ValueType::Number && luavm::ToText(L, 2, nullptr))
        name = luavm::StringIdentity(L, 2); // the number now reads as its text in its slot
    return name ? Upvalue<const PropertyIndex>(L, 4)->Find(name) : nullptr;
}


// A read inside a call scope: a resolving value is found here, and one that is gone reads as
// nothing (or names the script's fault, which the caller raises once the scope has ended).
[[gnu::noinline]] int ReadPropertyInScope(lua_State* L, const PropertyRecord* record, Variant* boxed)
{
    const PropertyInfo* property = record->property;
    LuauScriptContext& context = *record->context;
    ScriptCallScope scope(&context);
    const Instance self = core::ToInstance(*boxed);
    if (record->numberGet && !self.IsEmpty())
        return PushNumberOfKind(L, record->kind, property->getNumber(self.Pointer()));
    const Variant value = self.IsEmpty() ? Variant() : property->get(self);
    context.PushVariant(L, value);
    return 1;
}

} // namespace

int IndexThunk(lua_State* L)
{
    const PropertyRecord* record = nullptr;
    if (const void* name = luavm::KeyIdentity(L, 2))
        record = Upvalue<const PropertyIndex>(L, 4)->Find(name);
    if (!record || record->hidden)
    {
        record = static_cast<const PropertyRecord*>(luavm::RawGetUpvaluePointer(L, 3, 2));
        // Else nil, or a method, a static or a container operation, is pushed.
        if (!record)
            return 1;
    }
    const PropertyInfo* property = record->property;
    Variant* boxed = ToBoxed(L, 1);
    const TypeInfo* type = record->type;
    if (!boxed || IsContainerProperty(*property) || !property->get ||
        (boxed->Type() != type && !SelfMatches(*boxed, *type)))
    {
        luavm::PushNil(L);
        return 1;
    }
    // A stored member of a value found without a resolver is read without entering engine code,
    // so without a call scope.
    if (record->numberGet && property->address && !boxed->IsResolving())
    {
        const void* self = core::ToAddress(*boxed);
        return self ? PushNumberOfKind(L, record->kind, property->getNumber(self)) : PushNothing(L);
    }
    return Finish(L, ReadPropertyInScope(L, record, boxed), nullptr);
}

namespace {

// A write that is not a number into a stored member: inside a call scope, through the setter.
[[gnu::noinline]] const char* AssignPropertyInScope(lua_State* L, PropertyRecord* record, Variant* boxed)
{
    const PropertyInfo* property = record->property;
    LuauScriptContext& context = *record->context;
    ScriptCallScope scope(&context);
    const Instance self = core::ToInstance(*boxed);
    if (self.IsEmpty())
        return nullptr;
    if (core::HasFlag(property->flags, core::PropertyFlags::ReadOnly) || !property->set)
        return kReadOnly;
    double number = 0.0;
    if (property->setNumber && record->kind < ArgKind::Bool && luavm::NumberAt(L, 3, number))
    {
        property->setNumber(self.Pointer(), number);
        return nullptr;
    }
    // A number for a numeric property is written into the property's slot, unless a write of it is
    // in progress (a setter that runs script code).
    if (record->slot && !record->busy && luavm::NumberAt(L, 3, number))
    {
        const SlotsClaim claim(record->busy);
        StoreNumber(record->kind, *record->slot, number);
        return property->set(self, *record->slot).IsOk() ? nullptr : kReadOnly;
    }
    const Variant value = context.ToVariantForParam(L, 3, property->type);
    return property->set(self, value).IsOk() ? nullptr : kReadOnly;
}

const char* AssignProperty(lua_State* L)
{
    PropertyRecord* record = FindProperty(L);
    Variant* boxed = ToBoxed(L, 1);
    if (!record || !boxed || (boxed->Type() != record->type && !SelfMatches(*boxed, *record->type)))
        return kNoSuchProperty;
    // A number into a stored member (as IndexThunk reads one) needs no call scope either.
    double number = 0.0;
    if (record->storedNumberSet && !boxed->IsResolving() && luavm::NumberAt(L, 3, number))
    {
        if (void* self = core::ToAddress(*boxed))
            record->property->setNumber(self, number);
        return nullptr;
    }
    const char* error = AssignPropertyInScope(L, record, boxed);
    const char* fault = TakeScriptCallFault();
    return fault ? fault : error;
}

} // namespace

int NewIndexThunk(lua_State* L)
{
    if (const char* error = AssignProperty(L))
        luavm::RaiseErrorAt(L, error);
    return 0;
}

namespace {

// Whether argument 2 suits the operator's right operand type.
bool AcceptsRightOperand(lua_State* L, const TypeInfo* type)
{
    if (!type)
        return false;
    if (const Variant* boxed = ToBoxed(L, 2))
        return boxed->Type() == type;
    return luavm::TypeAt(L, 2) == luavm::ValueType::Number &&
           (type == &core::TypeOf<float>() || type == &core::TypeOf<double>());
}

int RunOperator(lua_State* L, const char*& error)
{
    const TypeInfo& type = *Upvalue<const TypeInfo>(L, 1);
    LuauScriptContext& context = ContextUpvalue(L);
    const auto op = static_cast<core::MethodOperator>(int(luavm::ToNumber(L, luavm::UpvalueIndex(3))));
    const Variant* left = ToBoxed(L, 1);
    if (!left || left->Type() != &type)
    {
        error = kLeftOperand;
        return -1;
    }
    const MethodInfo* chosen = nullptr;
    for (uint32_t m = 0; m < type.methodCount && !chosen; ++m)
    {
        const MethodInfo& method = type.methods[m];
        if (method.op != op || !method.isStatic || ParamType(method, 0) != &type)
            continue;
        if (op == core::MethodOperator::Neg ? method.paramCount == 1
                                            : method.paramCount == 2 && AcceptsRightOperand(L, ParamType(method, 1)))
            chosen = &method;
    }
    if (!chosen)
    {
        error = kNoOperator;
        return -1;
    }
    Arguments arguments;
    arguments.Add(Variant(*left));
    if (chosen->paramCount == 2)
        arguments.Add(context.ToVariantForParam(L, 2, ParamType(*chosen, 1)));
    core::Result<Variant> result = core::ErrorCode::InvalidArgument;
    {
        ScriptCallScope scope(&context);
        result = chosen->invoke(Instance(), arguments.View());
    }
    if (!result.HasValue())
    {
        error = kOperatorFailed;
        return -1;
    }
    context.PushVariant(L, result.Value());
    return 1;
}

} // namespace

int OperatorThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = RunOperator(L, error);
    return Finish(L, results, error);
}

namespace {

int Construct(lua_State* L)
{
    const TypeInfo& type = *Upvalue<const TypeInfo>(L, 1);
    LuauScriptContext& context = ContextUpvalue(L);
    const uint32_t count = uint32_t(luavm::GetTop(L));
    const core::ConstructorInfo* shape = nullptr;
    for (uint32_t c = 0; c < type.constructorCount && !shape; ++c)
        if (type.constructors[c].paramCount == count)
            shape = &type.constructors[c];
    Arguments arguments;
    for (uint32_t i = 0; i < count; ++i)
    {
        const TypeInfo* expected = shape && shape->params[i].type ? shape->params[i].type() : nullptr;
        arguments.Add(context.ToVariantForParam(L, int(i + 1), expected));
    }
    core::Result<Variant> made = core::ErrorCode::NotFound;
    {
        ScriptCallScope scope(&context);
        for (uint32_t c = 0; c < type.constructorCount && !made.HasValue(); ++c)
            if (type.constructors[c].paramCount == count && type.constructors[c].invoke)
                made = type.constructors[c].invoke(arguments.View());
    }
    if (!made.HasValue())
        return -1;
    context.PushVariant(L, made.Value());
    return 1;
}

} // namespace

int ConstructorThunk(lua_State* L)
{
    const int results = Construct(L);
    return Finish(L, results, kNoConstructor);
}

template int MethodThunk<Site::Methods>(lua_State* L);
template int MethodThunk<Site::Class>(lua_State* L);
template int ArityMethodThunk<Site::Methods>(lua_State* L);
template int ArityMethodThunk<Site::Class>(lua_State* L);

namespace {

struct DebugName
{
    luavm::NativeFunction function;
    const char* name;
};

const DebugName kDebugNames[] = {
    {&MethodThunk<Site::Methods>, "reflected_method"},
    {&ArityMethodThunk<Site::Methods>, "reflected_method_family"},
    {&MethodThunk<Site::Class>, "reflected_static"},
    {&ArityMethodThunk<Site::Class>, "reflected_static_family"},
    {&ContainerOpThunk, "reflected_container_op"},
    {&IndexThunk, "reflected_index"},
    {&NewIndexThunk, "reflected_newindex"},
    {&OperatorThunk, "reflected_operator"},
    {&ConstructorThunk, "reflected_new"},
};

} // namespace

} // namespace foundation::script::binding

namespace foundation::script {

const char* LuauBindingDebugName(lua_State* L, int index)
{
    const luavm::NativeFunction function = luavm::ToNativeFunction(L, index);
    if (!function)
        return nullptr;
    for (const binding::DebugName& entry : binding::kDebugNames)
        if (entry.function == function)
            return entry.name;
    return nullptr;
}

} // namespace foundation::script
