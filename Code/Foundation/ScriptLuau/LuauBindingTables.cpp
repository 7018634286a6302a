// Building the Luau binding's tables (LuauBindingRecords.h): the call plans of methods and arity
// families, the methods, container operations and property index of each bound type, its
// metatable with the operators, its class table, and the global tables of enums.
#include "Foundation/ScriptLuau/LuauBindingRecords.h"

#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <cstring>
#include <new>

namespace foundation::script::binding {

namespace {

// A container operation's name keeps at most this many bytes of its property's name.
constexpr uint64_t kMaxContainerOpPrefix = 150;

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

// --- call plans ------------------------------------------------------------------------------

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
                                     context, nullptr, false, false, {}, 0, ArgKind::None, nullptr, nullptr};
    plan->texts = TextThunkOf(method, plan->result);
    plan->numbers = plan->texts ? nullptr : NumberThunkOf(method, plan->result);
    plan->shape.read = plan->numbers != nullptr;
    if (!plan->numbers && !plan->texts)
        plan->slots = reinterpret_cast<Variant*>(at + RoundUpToPlanAlignment(sizeof(CallPlan)));
    for (uint32_t i = 0; i < method.paramCount; ++i)
    {
        plan->kinds[i] = kinds[i];
        // Every number fits a double, a float or a bool; only the integer kinds have bounds.
        if (!FitsKind(kinds[i], 1e300))
            plan->ranged = true;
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

} // namespace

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

namespace {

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

} // namespace

} // namespace foundation::script::binding

namespace foundation::script {

// --- emitting --------------------------------------------------------------------------------

void LuauScriptContext::EmitRegisteredTypes()
{
    lua_State* L = m_state;
    // Values of types without a binding of their own still destroy their copy when collected.
    luavm::CreateTable(L, 0, 2);
    luavm::PushClosure(L, &binding::CollectThunk, 0);
    luavm::RawSetField(L, -2, "__gc");
    luavm::PushBoolean(L, false);
    luavm::RawSetField(L, -2, "__metatable");
    luavm::SetRegistryEntry(L, &binding::kPlainMetatableKey);

    const Span<core::TypeInfo const* const> types = m_manager->RegisteredTypes();
    for (const core::TypeInfo* type : types)
        if (type && type->enumeratorCount != 0)
            EmitEnum(*type);
    Array<const core::TypeInfo*> bound;
    CollectEmittableTypes(types, bound);
    for (const core::TypeInfo* type : bound)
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
    binding::AddMethods<binding::Site::Methods>(L, methods, type, this);
    binding::AddContainerOps(L, methods, type, this);
    binding::PushPropertyIndex(L, methods, type, this); // methods win: only names they leave free
    const int propertyIndex = base + 2;

    luavm::CreateTable(L, 0, 4);
    const int meta = base + 3;
    for (int slot = 0; slot < 2; ++slot)
    {
        luavm::PushLightUserdata(L, &type);
        luavm::PushLightUserdata(L, this);
        luavm::PushValue(L, methods);
        luavm::PushValue(L, propertyIndex);
        luavm::PushClosure(L, slot == 0 ? &binding::IndexThunk : &binding::NewIndexThunk, 4);
        luavm::RawSetField(L, meta, slot == 0 ? "__index" : "__newindex");
    }
    for (uint32_t m = 0; m < type.methodCount; ++m)
    {
        const core::MethodInfo& method = type.methods[m];
        const char* name = binding::OperatorMetamethod(method.op);
        const uint32_t arity = method.op == core::MethodOperator::Neg ? 1 : 2;
        if (!name || !method.isStatic || method.paramCount != arity || binding::ParamType(method, 0) != &type ||
            binding::HasKey(L, meta, name))
            continue;
        luavm::PushLightUserdata(L, &type);
        luavm::PushLightUserdata(L, this);
        luavm::PushNumber(L, double(uint8_t(method.op)));
        luavm::PushClosure(L, &binding::OperatorThunk, 3);
        luavm::RawSetField(L, meta, name);
    }
    // Scripts cannot reach the metatable, so they cannot call the destructor themselves.
    luavm::PushClosure(L, &binding::CollectThunk, 0);
    luavm::RawSetField(L, meta, "__gc");
    luavm::PushBoolean(L, false);
    luavm::RawSetField(L, meta, "__metatable");
    luavm::PushValue(L, meta);
    luavm::SetRegistryEntry(L, &type);

    luavm::CreateTable(L, 0, 0);
    const int classTable = base + 4;
    luavm::PushLightUserdata(L, &type);
    luavm::PushLightUserdata(L, this);
    luavm::PushClosure(L, &binding::ConstructorThunk, 2);
    luavm::RawSetField(L, classTable, "new");
    binding::AddMethods<binding::Site::Class>(L, classTable, type, this);
    luavm::PushValue(L, classTable);
    luavm::SetGlobalValue(L, ScriptTypeName(type));
    luavm::SetTop(L, base);
}

} // namespace foundation::script
