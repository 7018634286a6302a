// The Luau binding of reflected types: per bound type a class table (global), a methods table and
// a metatable (registry, keyed by the type's record), whose closures reach methods, properties,
// container operations, operators and constructors through the reflection records; and the
// conversions of values between Variant and Luau.
//
// Thunks keep nothing that needs destroying in the frame that raises: the work runs in a callee
// that returns the error text, and the thunk raises once that callee has returned. Every call into
// engine code runs inside a ScriptCallScope of the context. A member reached through one type's
// tables runs only on a self whose type is the declaring type or derives from it.
//
// What calls look up is worked out when a type is bound and kept in userdata blocks of the state
// (so the context's memory accounting sees them): a call plan per method whose parameters are all
// numbers or bools, the members of each overload family by argument count, and a per-type index of
// property records keyed by the identity of the name's interned string.
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>
#include <cstring>
#include <new>

namespace foundation::script {

using core::Instance;
using core::MethodInfo;
using core::PropertyInfo;
using core::TypeInfo;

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

// Registry key of the metatable of values whose type has no binding of its own: it only destroys.
const char kPlainMetatableKey = 0;
constexpr uint64_t kMaxContainerOpPrefix = 150;
// Script lists converted for a container parameter: each element costs a Variant of engine memory,
// outside the script's memory budget.
constexpr uint64_t kMaxConvertedElements = uint64_t(1) << 20;

// Which table a closure sits in decides its debug name; the code is shared.
enum class Site
{
    Methods,
    Class,
};

// --- helpers ---------------------------------------------------------------------------------

Variant* ToBoxed(lua_State* L, int index)
{
    return static_cast<Variant*>(luavm::ToUserdataOfSize(L, index, sizeof(Variant)));
}

template <typename T>
T* Upvalue(lua_State* L, int n)
{
    return static_cast<T*>(luavm::UpvaluePointer(L, n));
}

LuauScriptContext& ContextUpvalue(lua_State* L) { return *Upvalue<LuauScriptContext>(L, 2); }

bool SelfMatches(const Variant& self, const TypeInfo& declaring) noexcept
{
    return core::IsSameOrDerived(self.Type(), declaring);
}

const TypeInfo* ParamType(const MethodInfo& method, uint32_t index)
{
    if (index >= method.paramCount || !method.params[index].type)
        return nullptr;
    return method.params[index].type();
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

// --- call plans ------------------------------------------------------------------------------
// A method whose parameters are all numbers or bools gets, when it is bound, a plan. When the
// method has a number thunk and a result the script receives as a number or boolean (or none),
// a call whose arguments are all of their parameter's kind (numbers, or booleans for bool
// parameters) in the right count goes through the thunk with the numbers read in the frame.
// Otherwise the plan keeps one Variant per parameter, made of the parameter's type and kept
// for the closure's life, into which such a call writes its arguments; a call of the same method
// while one is running (re-entry from the engine side) converts into fresh Variants. A method
// that also takes texts gets a plan only with a text thunk and such a result: a call whose texts
// are strings goes through the thunk with each text read in place. Any other call converts into
// fresh Variants as before, so what the method receives and every failure text stay the same.

constexpr uint32_t kMaxPlannedArgs = 8;

// The number kinds a parameter can have, in the order NumberFor tests them.
enum class ArgKind : uint8_t
{
    F64,
    F32,
    I32,
    I64,
    U32,
    U64,
    I8,
    U8,
    I16,
    U16,
    Bool,
    Enum,
    Other,
    Text, // a String parameter of a method with a text thunk
    None, // a void result
};

struct CallPlan
{
    // First, for UpvalueWithNumbers: read when the plan calls through the number thunk.
    luavm::NumberShape shape; // bit i of booleans: parameter i is a bool
    const MethodInfo* method;
    const TypeInfo* declaring;
    LuauScriptContext* context;
    Variant* slots; // `shape.count` Variants in the plan's own block; null with a number thunk
    bool busy;
    ArgKind kinds[kMaxPlannedArgs];
    uint8_t textParameters;       // bit i: parameter i is a text
    ArgKind result;               // of the result, for either thunk
    core::NumberInvokeFn numbers; // the method's number thunk when the plan calls through it
    core::TextInvokeFn texts;     // the method's text thunk, for a plan with text parameters
};
static_assert(kMaxPlannedArgs <= 8, "textParameters holds a bit per parameter");

// Blocks of plans and indexes are laid out at this alignment inside their userdata.
constexpr uintptr_t kPlanAlignment = alignof(Variant);

constexpr uint64_t RoundUpToPlanAlignment(uint64_t size)
{
    return (size + kPlanAlignment - 1) & ~uint64_t(kPlanAlignment - 1);
}

unsigned char* AlignForPlan(void* block)
{
    return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(block) + kPlanAlignment - 1) &
                                            ~(kPlanAlignment - 1));
}

// What a property read or write needs in one place: the first property of each name in T, then
// its bases.
struct PropertyRecord
{
    const PropertyInfo* property;
    const TypeInfo* type; // the bound type
    LuauScriptContext* context;
    const void* name;     // the identity of the name's string, a key of the methods table
    Variant* slot;        // for a numeric property without a number setter: a Variant of its type
                          // that writes of numbers fill
    ArgKind kind;         // of the property's type
    bool hidden;          // a method of that name wins on reads
    bool busy;            // the slot is in use by a write in progress
    bool numberGet;       // reads go through the number getter
    bool storedNumberSet; // numbers are written straight into the stored member (writable, numeric)
};

// A type's property records by the identity of their names, built when the type is bound: a
// lookup compares addresses, never texts. The names stay reachable as keys of the methods table,
// so no other string can take their identity meanwhile. Open addressing, at most half full.
struct PropertyIndex
{
    uint64_t mask;
    PropertyRecord** slots;

    static uint64_t Hash(const void* name) noexcept
    {
        return (uint64_t(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull) >> 32;
    }
    PropertyRecord* Find(const void* name) const noexcept
    {
        for (uint64_t i = Hash(name);; ++i)
        {
            PropertyRecord* record = slots[i & mask];
            if (!record || record->name == name)
                return record;
        }
    }
};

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

ArgKind ArgKindOf(const TypeInfo* type);
// Whether a script number, truncated toward zero, lies in the range of an integer kind (any number
// for the other kinds). A NaN or out-of-range argument for an integer parameter fails the call
// rather than wrap onto some valid value (an index 2^32 onto 0).
bool FitsKind(ArgKind kind, double number) noexcept;
bool FitKinds(const ArgKind* kinds, const double* numbers, uint32_t count) noexcept
{
    for (uint32_t i = 0; i < count; ++i)
        if (!FitsKind(kinds[i], numbers[i]))
            return false;
    return true;
}
// A number as a Variant of a numeric kind's type (F64 to U16).
Variant NumberOfKind(ArgKind kind, double number);
void StoreNumber(ArgKind kind, Variant& slot, double number);
int PushNumberOfKind(lua_State* L, ArgKind kind, double value);
bool PushesNumber(ArgKind kind) noexcept;
void PushCallPlan(lua_State* L, const MethodInfo& method, const TypeInfo& declaring, LuauScriptContext* context);
CallPlan* MakeDeferredPlan(lua_State* L);
void PushFamilyPlan(lua_State* L, const TypeInfo& type, bool isStatic, const char* name, LuauScriptContext* context);
const MethodInfo* FamilyMember(const TypeInfo& type, bool isStatic, const char* name, uint32_t count,
                               const TypeInfo*& declaring);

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

// --- thunks ----------------------------------------------------------------------------------

// Upvalues: the MethodInfo, the context, the declaring type, the call plan (nil without one, false
// for a plan made at the first call).
template <Site S>
int MethodThunk(lua_State* L)
{
    double numbers[kMaxPlannedArgs];
    bool suits = false;
    auto* plan = static_cast<CallPlan*>(luavm::UpvalueWithNumbers(L, 4, numbers, suits));
    if (suits && FitKinds(plan->kinds, numbers, plan->shape.count))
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

// The members of an arity family by argument count, resolved when the family is bound as the
// call-time walk resolves them; counts past the table are walked for at call time.
struct FamilyPlan
{
    struct Member
    {
        const MethodInfo* method; // null: no overload takes that many arguments
        const TypeInfo* declaring;
        CallPlan* plan; // null: the member converts into fresh Variants
    };
    bool isStatic;
    Member byCount[kMaxPlannedArgs + 1];
};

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

// Upvalues: the bound type, the context, the script-facing name, whether the family is static, the
// family's plan.
template <Site S>
int ArityMethodThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = InvokeFamily(L, error);
    return Finish(L, results, error);
}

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

// Upvalues: the PropertyInfo, the context, the operation number, the declaring type.
int ContainerOpThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = RunContainerOp(L, error);
    return Finish(L, results, error);
}

// The record of the property named by the key at index 2 (a number key by its text form) in the
// property index (upvalue 4), or null.
PropertyRecord* FindProperty(lua_State* L)
{
    const void* name = luavm::KeyIdentity(L, 2);
    if (!name && luavm::TypeAt(L, 2) == luavm::ValueType::Number && luavm::ToText(L, 2, nullptr))
        name = luavm::StringIdentity(L, 2); // the number now reads as its text in its slot
    return name ? Upvalue<const PropertyIndex>(L, 4)->Find(name) : nullptr;
}

bool IsContainerProperty(const PropertyInfo& property) noexcept
{
    return core::HasFlag(property.flags, core::PropertyFlags::Nested) && property.type && property.type->container;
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

// Upvalues: the bound type, the context, the methods table, the property index. The methods table
// also holds each property not hidden by a method as a light userdata of its record.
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

// Upvalues: the bound type, the context, the methods table, the property index.
int NewIndexThunk(lua_State* L)
{
    if (const char* error = AssignProperty(L))
        luavm::RaiseErrorAt(L, error);
    return 0;
}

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

// Upvalues: the bound type, the context, the operator number.
int OperatorThunk(lua_State* L)
{
    const char* error = nullptr;
    const int results = RunOperator(L, error);
    return Finish(L, results, error);
}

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

// Upvalues: the bound type, the context.
int ConstructorThunk(lua_State* L)
{
    const int results = Construct(L);
    return Finish(L, results, kNoConstructor);
}

void DestroyVariantUserdata(void* block)
{
    Variant* value = static_cast<Variant*>(block);
    value->~Variant();
    // Left a valid empty value: a collected block is never read again, but nothing breaks if it were.
    ::new (value) Variant();
}

int CollectThunk(lua_State* L)
{
    if (Variant* boxed = ToBoxed(L, 1))
        DestroyVariantUserdata(boxed);
    return 0;
}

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

// --- building --------------------------------------------------------------------------------

const char* OperatorMetamethod(core::MethodOperator op) noexcept
{
    switch (op)
    {
    case core::MethodOperator::Add: return "__add";
    case core::MethodOperator::Sub: return "__sub";
    case core::MethodOperator::Mul: return "__mul";
    case core::MethodOperator::Div: return "__div";
    case core::MethodOperator::Neg: return "__unm";
    case core::MethodOperator::Equals: return "__eq";
    default: return nullptr;
    }
}

bool HasKey(lua_State* L, int table, const char* key)
{
    luavm::PushString(L, core::StringView(reinterpret_cast<const char8_t*>(key)));
    luavm::RawGet(L, table);
    const bool present = luavm::TypeAt(L, -1) != luavm::ValueType::Nil;
    luavm::Pop(L, 1);
    return present;
}

uint32_t CountInChain(const TypeInfo& type, bool isStatic, const char* name)
{
    uint32_t count = 0;
    for (const TypeInfo* u = &type; u; u = u->base)
        for (uint32_t m = 0; m < u->methodCount; ++m)
            if (u->methods[m].name && u->methods[m].isStatic == isStatic &&
                std::strcmp(ScriptMethodName(u->methods[m]), name) == 0)
                ++count;
    return count;
}

// Fills the table at `table` with T's methods (statics only for the class table).
template <Site S>
void AddMethods(lua_State* L, int table, const TypeInfo& type, LuauScriptContext* context)
{
    for (const TypeInfo* u = &type; u; u = u->base)
    {
        for (uint32_t m = 0; m < u->methodCount; ++m)
        {
            const MethodInfo& method = u->methods[m];
            if (!method.name || (S == Site::Class && !method.isStatic))
                continue;
            const char* key = ScriptMethodName(method);
            if (key[0] == 0 || HasKey(L, table, key))
                continue;
            if (CountInChain(type, method.isStatic, key) >= 2)
            {
                luavm::PushLightUserdata(L, &type);
                luavm::PushLightUserdata(L, context);
                luavm::PushString(L, core::StringView(reinterpret_cast<const char8_t*>(key)));
                luavm::PushBoolean(L, method.isStatic);
                PushFamilyPlan(L, type, method.isStatic, key, context);
                luavm::PushClosure(L, &ArityMethodThunk<S>, 5);
            }
            else
            {
                luavm::PushLightUserdata(L, &method);
                luavm::PushLightUserdata(L, context);
                luavm::PushLightUserdata(L, u);
                PushCallPlan(L, method, *u, context);
                luavm::PushClosure(L, &MethodThunk<S>, 4);
            }
            luavm::RawSetField(L, table, key);
        }
    }
}

void AddContainerOps(lua_State* L, int table, const TypeInfo& type, LuauScriptContext* context)
{
    static const char* const kSuffixes[] = {"_count", "_at", "_add", "_removeAt", "_move"};
    for (const TypeInfo* u = &type; u; u = u->base)
    {
        for (uint32_t p = 0; p < u->propertyCount; ++p)
        {
            const PropertyInfo& property = u->properties[p];
            if (!property.name || !IsContainerProperty(property))
                continue;
            for (int op = 0; op < 5; ++op)
            {
                const core::StringView name(reinterpret_cast<const char8_t*>(property.name));
                String key(name.SubStr(0, name.Size() < kMaxContainerOpPrefix ? name.Size() : kMaxContainerOpPrefix));
                key.Append(reinterpret_cast<const char8_t*>(kSuffixes[op]));
                const char* text = reinterpret_cast<const char*>(key.CStr());
                if (HasKey(L, table, text))
                    continue;
                luavm::PushLightUserdata(L, &property);
                luavm::PushLightUserdata(L, context);
                luavm::PushNumber(L, op);
                luavm::PushLightUserdata(L, u);
                luavm::PushClosure(L, &ContainerOpThunk, 4);
                luavm::RawSetField(L, table, text);
            }
        }
    }
}

// Pushes T's property index (one block: the index, its slots, the records) and enters each record
// not hidden by a method in the methods table at `methods`, whose keys then hold the names.
void PushPropertyIndex(lua_State* L, int methods, const TypeInfo& type, LuauScriptContext* context)
{
    uint64_t total = 0;
    for (const TypeInfo* u = &type; u; u = u->base)
        total += u->propertyCount;
    uint64_t capacity = 2;
    while (capacity < total * 2)
        capacity *= 2;
    const uint64_t slotsAt = RoundUpToPlanAlignment(sizeof(PropertyIndex));
    const uint64_t recordsAt = RoundUpToPlanAlignment(slotsAt + capacity * sizeof(PropertyRecord*));
    const uint64_t valuesAt = RoundUpToPlanAlignment(recordsAt + total * sizeof(PropertyRecord));
    unsigned char* block = AlignForPlan(luavm::NewUserdata(L, valuesAt + total * sizeof(Variant) + kPlanAlignment - 1));
    auto* slots = reinterpret_cast<PropertyRecord**>(block + slotsAt);
    for (uint64_t i = 0; i < capacity; ++i)
        slots[i] = nullptr;
    auto* index = ::new (block) PropertyIndex{capacity - 1, slots};
    auto* records = reinterpret_cast<PropertyRecord*>(block + recordsAt);
    auto* values = reinterpret_cast<Variant*>(block + valuesAt);
    uint64_t count = 0;
    for (const TypeInfo* u = &type; u; u = u->base)
    {
        for (uint32_t p = 0; p < u->propertyCount; ++p)
        {
            const PropertyInfo& property = u->properties[p];
            if (!property.name || property.name[0] == 0)
                continue;
            PropertyRecord* record = &records[count];
            const bool hidden = HasKey(L, methods, property.name);
            if (!hidden)
            {
                luavm::PushLightUserdata(L, record);
                luavm::RawSetField(L, methods, property.name);
            }
            luavm::PushString(L, core::StringView(reinterpret_cast<const char8_t*>(property.name)));
            const void* name = luavm::StringIdentity(L, -1);
            luavm::Pop(L, 1);
            if (index->Find(name))
                continue; // a base's property of a name already taken
            const ArgKind kind = property.type ? ArgKindOf(property.type) : ArgKind::Other;
            // Only plain numbers live in the block, which has no finalizer.
            Variant* value = kind < ArgKind::Bool && !property.setNumber
                                 ? ::new (&values[count]) Variant(NumberOfKind(kind, 0.0))
                                 : nullptr;
            const bool numberGet = property.getNumber && PushesNumber(kind);
            const bool storedNumberSet = property.setNumber && property.address && kind < ArgKind::Bool &&
                                         property.set && !core::HasFlag(property.flags, core::PropertyFlags::ReadOnly);
            ::new (record)
                PropertyRecord{&property, &type, context, name, value, kind, hidden, false, numberGet, storedNumberSet};
            ++count;
            uint64_t i = PropertyIndex::Hash(name);
            while (slots[i & index->mask])
                ++i;
            slots[i & index->mask] = record;
        }
    }
}

void PushContainerTable(LuauScriptContext& context, lua_State* L, const Variant& value)
{
    const core::ContainerInfo& container = *value.Type()->container;
    const Instance instance = core::ToInstance(const_cast<Variant&>(value));
    const uint64_t count = instance.IsEmpty() || !container.size ? 0 : container.size(instance);
    luavm::CreateTable(L, count < (1u << 26) ? int(count) : 0, 0);
    for (uint64_t i = 0; i < count && container.getAt; ++i)
    {
        context.PushVariant(L, container.getAt(instance, i));
        luavm::RawSetIndex(L, -2, int(i + 1));
    }
}

// The numeric records, looked up once: conversion compares addresses on every argument.
struct NumericTypes
{
    const TypeInfo* f64 = &core::TypeOf<double>();
    const TypeInfo* f32 = &core::TypeOf<float>();
    const TypeInfo* i32 = &core::TypeOf<int32_t>();
    const TypeInfo* i64 = &core::TypeOf<int64_t>();
    const TypeInfo* u32 = &core::TypeOf<uint32_t>();
    const TypeInfo* u64 = &core::TypeOf<uint64_t>();
    const TypeInfo* i8 = &core::TypeOf<int8_t>();
    const TypeInfo* u8 = &core::TypeOf<uint8_t>();
    const TypeInfo* i16 = &core::TypeOf<int16_t>();
    const TypeInfo* u16 = &core::TypeOf<uint16_t>();
    const TypeInfo* boolean = &core::TypeOf<bool>();
};

const NumericTypes& Numeric()
{
    static const NumericTypes s_types;
    return s_types;
}

ArgKind ArgKindOf(const TypeInfo* type)
{
    const NumericTypes& n = Numeric();
    if (type == n.f64)
        return ArgKind::F64;
    if (type == n.f32)
        return ArgKind::F32;
    if (type->enumeratorCount != 0)
        return ArgKind::Enum;
    const TypeInfo* const integers[] = {n.i32, n.i64, n.u32, n.u64, n.i8, n.u8, n.i16, n.u16};
    for (uint32_t i = 0; i < 8; ++i)
        if (type == integers[i])
            return ArgKind(uint8_t(ArgKind::I32) + i);
    return type == n.boolean ? ArgKind::Bool : ArgKind::Other;
}

// Calls `visit(T{})` with the C++ type of a numeric kind (F64 to U16).
template <typename Visit>
decltype(auto) WithNumericType(ArgKind kind, Visit&& visit)
{
    switch (kind)
    {
    case ArgKind::F32: return visit(float{});
    case ArgKind::I32: return visit(int32_t{});
    case ArgKind::I64: return visit(int64_t{});
    case ArgKind::U32: return visit(uint32_t{});
    case ArgKind::U64: return visit(uint64_t{});
    case ArgKind::I8: return visit(int8_t{});
    case ArgKind::U8: return visit(uint8_t{});
    case ArgKind::I16: return visit(int16_t{});
    case ArgKind::U16: return visit(uint16_t{});
    default: return visit(double{});
    }
}

Variant NumberFor(double number, const TypeInfo* expected)
{
    const ArgKind kind = ArgKindOf(expected);
    if (kind == ArgKind::Enum)
    {
        const int64_t value = core::detail::TruncateToInt64(number);
        Variant exact = core::EnumVariantOf(*expected, value);
        return exact.IsEmpty() ? Variant::From(value) : exact;
    }
    if (kind == ArgKind::Bool || kind == ArgKind::Other)
        return Variant::From(number);
    if (!FitsKind(kind, number))
        return Variant(); // matches no parameter: the call fails with InvalidArgument
    return NumberOfKind(kind, number);
}

bool FitsKind(ArgKind kind, double number) noexcept
{
    // Open bounds one past each end, so everything that truncates into the range passes.
    auto within = [number](double below, double above) { return number > below && number < above; };
    switch (kind)
    {
    case ArgKind::I32: return within(-2147483649.0, 2147483648.0);
    case ArgKind::U32: return within(-1.0, 4294967296.0);
    case ArgKind::I64: return number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    case ArgKind::U64: return within(-1.0, 18446744073709551616.0);
    case ArgKind::I8: return within(-129.0, 128.0);
    case ArgKind::U8: return within(-1.0, 256.0);
    case ArgKind::I16: return within(-32769.0, 32768.0);
    case ArgKind::U16: return within(-1.0, 65536.0);
    default: return true;
    }
}

Variant NumberOfKind(ArgKind kind, double number)
{
    return WithNumericType(kind, [number](auto zero) {
        return Variant::From(core::detail::NumberTo<decltype(zero)>(number));
    });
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

// As PushVariant pushes a value of that kind held as `value`; the number of results.
int PushNumberOfKind(lua_State* L, ArgKind kind, double value)
{
    if (kind == ArgKind::None)
        return 0;
    if (kind == ArgKind::Bool)
        luavm::PushBoolean(L, value != 0.0);
    else
        luavm::PushNumber(L, value);
    return 1;
}

// Whether the script gets a value of that kind as a number or a boolean; values of the other
// integer kinds reach it as PushVariant makes them, so they keep the Variant path.
bool PushesNumber(ArgKind kind) noexcept
{
    switch (kind)
    {
    case ArgKind::Bool:
    case ArgKind::F64:
    case ArgKind::F32:
    case ArgKind::I32:
    case ArgKind::I64:
    case ArgKind::U32: return true;
    default: return false;
    }
}

// Whether the method's result suits PushNumberOfKind (`result` set).
bool PushableResult(const MethodInfo& method, ArgKind& result)
{
    const TypeInfo* type = method.returnType ? method.returnType() : nullptr;
    result = type ? ArgKindOf(type) : ArgKind::None;
    return result == ArgKind::None || PushesNumber(result);
}

// The method's number thunk when its result suits PushNumberOfKind (`result` set), else null.
core::NumberInvokeFn NumberThunkOf(const MethodInfo& method, ArgKind& result)
{
    return method.invokeNumbers && PushableResult(method, result) ? method.invokeNumbers : nullptr;
}

core::TextInvokeFn TextThunkOf(const MethodInfo& method, ArgKind& result)
{
    return method.invokeText && PushableResult(method, result) ? method.invokeText : nullptr;
}

// The bytes of the method's plan, with the kinds of its parameters; 0 when not every parameter is
// a number or a bool, or a text of a method whose text thunk serves. A plan that calls through a
// thunk keeps no Variants.
uint64_t CallPlanSize(const MethodInfo& method, ArgKind (&kinds)[kMaxPlannedArgs])
{
    if (!method.invoke || method.paramCount > kMaxPlannedArgs)
        return 0;
    ArgKind result = ArgKind::None;
    const bool texts = TextThunkOf(method, result) != nullptr;
    for (uint32_t i = 0; i < method.paramCount; ++i)
    {
        const TypeInfo* type = ParamType(method, i);
        kinds[i] = type ? ArgKindOf(type) : ArgKind::Other;
        if (texts && type == &core::TypeOf<String>())
            kinds[i] = ArgKind::Text;
        if (kinds[i] == ArgKind::Enum || kinds[i] == ArgKind::Other)
            return 0;
    }
    const uint64_t slots =
        texts || NumberThunkOf(method, result) ? 0 : uint64_t(method.paramCount) * sizeof(Variant);
    return RoundUpToPlanAlignment(sizeof(CallPlan)) + slots;
}

// Builds a plan at `at` (aligned for a Variant, CallPlanSize bytes). Its slots hold plain numbers,
// so the block it lives in needs no finalizer.
CallPlan* BuildCallPlan(unsigned char* at, const MethodInfo& method, const TypeInfo& declaring,
                        LuauScriptContext* context, const ArgKind (&kinds)[kMaxPlannedArgs])
{
    auto* plan = ::new (at) CallPlan{{false, method.isStatic ? 1 : 2, method.paramCount, 0}, &method, &declaring,
                                     context, nullptr, false, {}, 0, ArgKind::None, nullptr, nullptr};
    plan->texts = TextThunkOf(method, plan->result);
    plan->numbers = plan->texts ? nullptr : NumberThunkOf(method, plan->result);
    plan->shape.read = plan->numbers != nullptr;
    if (!plan->numbers && !plan->texts)
        plan->slots = reinterpret_cast<Variant*>(at + RoundUpToPlanAlignment(sizeof(CallPlan)));
    for (uint32_t i = 0; i < method.paramCount; ++i)
    {
        plan->kinds[i] = kinds[i];
        if (kinds[i] == ArgKind::Bool)
            plan->shape.booleans |= 1u << i;
        if (kinds[i] == ArgKind::Text)
            plan->textParameters = uint8_t(plan->textParameters | (1u << i));
        if (!plan->slots)
            continue;
        ::new (&plan->slots[i])
            Variant(kinds[i] == ArgKind::Bool ? Variant::From(false) : NumberFor(0.0, ParamType(method, i)));
    }
    return plan;
}

// Pushes the plan of a method whose parameters are all numbers or bools (a userdata in the state's
// own memory), false for one that also takes texts (its plan is made when it is first called:
// most of a context's many text methods never are), else nil.
void PushCallPlan(lua_State* L, const MethodInfo& method, const TypeInfo& declaring, LuauScriptContext* context)
{
    ArgKind kinds[kMaxPlannedArgs] = {};
    const uint64_t size = CallPlanSize(method, kinds);
    ArgKind result = ArgKind::None;
    if (size == 0 || TextThunkOf(method, result))
    {
        if (size == 0)
            luavm::PushNil(L);
        else
            luavm::PushBoolean(L, false);
        return;
    }
    void* block = luavm::NewUserdata(L, size + kPlanAlignment - 1);
    BuildCallPlan(AlignForPlan(block), method, declaring, context, kinds);
}

// The running method closure's plan made now and kept in its upvalue 4, when that holds false;
// else null. Runs first in its call, so a memory fault it raises leaves nothing to destroy.
CallPlan* MakeDeferredPlan(lua_State* L)
{
    if (luavm::TypeAt(L, luavm::UpvalueIndex(4)) != luavm::ValueType::Boolean)
        return nullptr;
    const MethodInfo& method = *Upvalue<const MethodInfo>(L, 1);
    ArgKind kinds[kMaxPlannedArgs] = {};
    const uint64_t size = CallPlanSize(method, kinds);
    void* block = luavm::NewUserdata(L, size + kPlanAlignment - 1);
    CallPlan* plan = BuildCallPlan(AlignForPlan(block), method, *Upvalue<const TypeInfo>(L, 3),
                                   Upvalue<LuauScriptContext>(L, 2), kinds);
    luavm::Replace(L, luavm::UpvalueIndex(4));
    return plan;
}

// The member of T's family `name` that a call with `count` arguments runs: the first method down
// the chain with the family's static-ness, that many parameters and that script-facing name.
const MethodInfo* FamilyMember(const TypeInfo& type, bool isStatic, const char* name, uint32_t count,
                               const TypeInfo*& declaring)
{
    for (const TypeInfo* u = &type; u; u = u->base)
    {
        for (uint32_t m = 0; m < u->methodCount; ++m)
        {
            const MethodInfo& method = u->methods[m];
            if (method.isStatic == isStatic && method.paramCount == count && method.name &&
                std::strcmp(ScriptMethodName(method), name) == 0)
            {
                declaring = u;
                return &method;
            }
        }
    }
    return nullptr;
}

// Pushes the family's plan: one block holding the member table and the plans of its members.
void PushFamilyPlan(lua_State* L, const TypeInfo& type, bool isStatic, const char* name, LuauScriptContext* context)
{
    FamilyPlan family{isStatic, {}};
    ArgKind kinds[kMaxPlannedArgs + 1][kMaxPlannedArgs] = {};
    uint64_t sizes[kMaxPlannedArgs + 1] = {};
    uint64_t total = RoundUpToPlanAlignment(sizeof(FamilyPlan));
    for (uint32_t count = 0; count <= kMaxPlannedArgs; ++count)
    {
        FamilyPlan::Member& member = family.byCount[count];
        member.method = FamilyMember(type, isStatic, name, count, member.declaring);
        sizes[count] = member.method ? CallPlanSize(*member.method, kinds[count]) : 0;
        total += sizes[count];
    }
    unsigned char* at = AlignForPlan(luavm::NewUserdata(L, total + kPlanAlignment - 1));
    auto* plan = ::new (at) FamilyPlan(family);
    at += RoundUpToPlanAlignment(sizeof(FamilyPlan));
    for (uint32_t count = 0; count <= kMaxPlannedArgs; ++count)
    {
        if (sizes[count] == 0)
            continue;
        FamilyPlan::Member& member = plan->byCount[count];
        member.plan = BuildCallPlan(at, *member.method, *member.declaring, context, kinds[count]);
        at += sizes[count];
    }
}

} // namespace

const char* LuauBindingDebugName(lua_State* L, int index)
{
    const luavm::NativeFunction function = luavm::ToNativeFunction(L, index);
    if (!function)
        return nullptr;
    for (const DebugName& entry : kDebugNames)
        if (entry.function == function)
            return entry.name;
    return nullptr;
}

// --- values ----------------------------------------------------------------------------------

void LuauScriptContext::PushVariant(lua_State* L, const Variant& value)
{
    // The common kinds by their table first; Is<> below also catches records of the same id.
    const core::VariantVTable* ops = value.Ops();
    if (value.IsEmpty())
        luavm::PushNil(L);
    else if (ops == &core::kVariantVTable<double>)
        luavm::PushNumber(L, *static_cast<const double*>(value.Data()));
    else if (ops == &core::kVariantVTable<float>)
        luavm::PushNumber(L, double(*static_cast<const float*>(value.Data())));
    else if (value.Is<bool>())
        luavm::PushBoolean(L, *static_cast<const bool*>(value.Data()));
    else if (value.Is<double>())
        luavm::PushNumber(L, *static_cast<const double*>(value.Data()));
    else if (value.Is<float>())
        luavm::PushNumber(L, double(*static_cast<const float*>(value.Data())));
    else if (value.Is<int32_t>())
        luavm::PushNumber(L, double(*static_cast<const int32_t*>(value.Data())));
    else if (value.Is<int64_t>())
        luavm::PushNumber(L, double(*static_cast<const int64_t*>(value.Data())));
    else if (value.Is<uint32_t>())
        luavm::PushNumber(L, double(*static_cast<const uint32_t*>(value.Data())));
    else if (value.Is<String>())
        luavm::PushString(L, static_cast<const String*>(value.Data())->GetView());
    else if (value.Is<core::Float3>())
    {
        const core::Float3& v = *static_cast<const core::Float3*>(value.Data());
        luavm::PushVector(L, v.x, v.y, v.z);
    }
    else if (value.Type() && value.Type()->enumeratorCount != 0)
        luavm::PushNumber(L, double(value.AsEnumInt()));
    else if (value.Type() && value.Type()->container)
        PushContainerTable(*this, L, value);
    else
    {
        void* block = luavm::NewUserdata(L, sizeof(Variant));
        ::new (block) Variant(value);
        luavm::GetRegistryEntry(L, value.Type());
        if (luavm::TypeAt(L, -1) == luavm::ValueType::Nil)
        {
            luavm::Pop(L, 1);
            luavm::GetRegistryEntry(L, &kPlainMetatableKey);
        }
        luavm::SetMetatable(L, -2);
    }
}

Variant LuauScriptContext::ToVariant(lua_State* L, int index)
{
    switch (luavm::TypeAt(L, index))
    {
    case luavm::ValueType::Boolean: return Variant::From(luavm::ToBoolean(L, index));
    case luavm::ValueType::Number: return Variant::From(luavm::ToNumber(L, index));
    case luavm::ValueType::String: return Variant::From(String(luavm::StringAt(L, index)));
    case luavm::ValueType::Userdata:
    {
        if (const float* v = luavm::ToVector(L, index))
            return Variant::From(core::Float3(v[0], v[1], v[2]));
        if (const Variant* boxed = ToBoxed(L, index))
            return *boxed;
        return Variant();
    }
    case luavm::ValueType::Function:
    {
        luavm::PushValue(L, index);
        const int reference = luavm::Reference(L);
        core::RefPtr<LuauScriptDelegate> delegate =
            core::MakeRef<LuauScriptDelegate>(MemoryAllocator(), this, m_state, reference);
        if (!delegate)
        {
            luavm::Unreference(L, reference);
            return Variant();
        }
        TrackDelegate(delegate.Get());
        return Variant::From(core::RefPtr<IScriptDelegate>(static_cast<core::RefPtr<LuauScriptDelegate>&&>(delegate)));
    }
    default: return Variant();
    }
}

Variant LuauScriptContext::ToVariantForParam(lua_State* L, int index, core::TypeInfo const* expected)
{
    if (!expected)
        return ToVariant(L, index);
    double number = 0.0;
    if (luavm::NumberAt(L, index, number))
        return NumberFor(number, expected);
    const luavm::ValueType kind = luavm::TypeAt(L, index);
    if (kind == luavm::ValueType::Table && expected->container && expected->container->elementType)
    {
        const TypeInfo* element = expected->container->elementType;
        const int table = index < 0 ? luavm::GetTop(L) + index + 1 : index;
        // The length of a table with holes may be any border, even far past its entries: the copy
        // stops at the first missing entry, and a list longer than the cap does not convert.
        const uint64_t count = luavm::Length(L, table);
        if (count > kMaxConvertedElements)
            return Variant();
        Array<Variant> elements;
        for (uint64_t i = 1; i <= count; ++i)
        {
            luavm::RawGetIndex(L, table, int(i));
            if (luavm::TypeAt(L, -1) == luavm::ValueType::Nil)
            {
                luavm::Pop(L, 1);
                break;
            }
            elements.PushBack(ToVariantForParam(L, -1, element));
            luavm::Pop(L, 1);
        }
        return Variant::From(static_cast<Array<Variant>&&>(elements));
    }
    return ToVariant(L, index);
}

// --- emitting --------------------------------------------------------------------------------

void LuauScriptContext::EmitRegisteredTypes()
{
    lua_State* L = m_state;
    // Values of types without a binding of their own still destroy their copy when collected.
    luavm::CreateTable(L, 0, 2);
    luavm::PushClosure(L, &CollectThunk, 0);
    luavm::RawSetField(L, -2, "__gc");
    luavm::PushBoolean(L, false);
    luavm::RawSetField(L, -2, "__metatable");
    luavm::SetRegistryEntry(L, &kPlainMetatableKey);

    const Span<TypeInfo const* const> types = m_manager->RegisteredTypes();
    for (const TypeInfo* type : types)
        if (type && type->enumeratorCount != 0)
            EmitEnum(*type);
    Array<const TypeInfo*> bound;
    CollectEmittableTypes(types, bound);
    for (const TypeInfo* type : bound)
        EmitType(*type);
}

void LuauScriptContext::EmitEnum(core::TypeInfo const& type)
{
    lua_State* L = m_state;
    luavm::CreateTable(L, 0, int(type.enumeratorCount));
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
    {
        if (!type.enumerators[i].name)
            continue;
        luavm::PushNumber(L, double(type.enumerators[i].value));
        luavm::RawSetField(L, -2, type.enumerators[i].name);
    }
    luavm::SetGlobalValue(L, ScriptTypeName(type));
}

void LuauScriptContext::EmitType(core::TypeInfo const& type)
{
    lua_State* L = m_state;
    const int base = luavm::GetTop(L);

    luavm::CreateTable(L, 0, 0);
    const int methods = base + 1;
    AddMethods<Site::Methods>(L, methods, type, this);
    AddContainerOps(L, methods, type, this);
    PushPropertyIndex(L, methods, type, this); // methods win: only names they leave free
    const int propertyIndex = base + 2;

    luavm::CreateTable(L, 0, 4);
    const int meta = base + 3;
    for (int slot = 0; slot < 2; ++slot)
    {
        luavm::PushLightUserdata(L, &type);
        luavm::PushLightUserdata(L, this);
        luavm::PushValue(L, methods);
        luavm::PushValue(L, propertyIndex);
        luavm::PushClosure(L, slot == 0 ? &IndexThunk : &NewIndexThunk, 4);
        luavm::RawSetField(L, meta, slot == 0 ? "__index" : "__newindex");
    }
    for (uint32_t m = 0; m < type.methodCount; ++m)
    {
        const MethodInfo& method = type.methods[m];
        const char* name = OperatorMetamethod(method.op);
        const uint32_t arity = method.op == core::MethodOperator::Neg ? 1 : 2;
        if (!name || !method.isStatic || method.paramCount != arity || ParamType(method, 0) != &type ||
            HasKey(L, meta, name))
            continue;
        luavm::PushLightUserdata(L, &type);
        luavm::PushLightUserdata(L, this);
        luavm::PushNumber(L, double(uint8_t(method.op)));
        luavm::PushClosure(L, &OperatorThunk, 3);
        luavm::RawSetField(L, meta, name);
    }
    // Scripts cannot reach the metatable, so they cannot call the destructor themselves.
    luavm::PushClosure(L, &CollectThunk, 0);
    luavm::RawSetField(L, meta, "__gc");
    luavm::PushBoolean(L, false);
    luavm::RawSetField(L, meta, "__metatable");
    luavm::PushValue(L, meta);
    luavm::SetRegistryEntry(L, &type);

    luavm::CreateTable(L, 0, 0);
    const int classTable = base + 4;
    luavm::PushLightUserdata(L, &type);
    luavm::PushLightUserdata(L, this);
    luavm::PushClosure(L, &ConstructorThunk, 2);
    luavm::RawSetField(L, classTable, "new");
    AddMethods<Site::Class>(L, classTable, type, this);
    luavm::PushValue(L, classTable);
    luavm::SetGlobalValue(L, ScriptTypeName(type));
    luavm::SetTop(L, base);
}

} // namespace foundation::script
