// The bound surface of the Luau backend as ScriptApiType records and as declaration text. Both walk
// the types CollectEmittableTypes chooses, the ones EmitType binds, so they describe what scripts
// see: every class with its constructor table, methods and properties, operators as metamethods.
#include "Foundation/ScriptLuau/LuauDeclarations.h"

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <cstring>

namespace foundation::script {

namespace {

using core::MethodInfo;
using core::TypeInfo;

StringView TextOf(const char* text) noexcept
{
    return text ? StringView(reinterpret_cast<const char8_t*>(text)) : StringView(u8"");
}

bool HasName(const char* name) noexcept { return name && *name; }

TypeInfo const* ParamTypeOf(MethodInfo const& method, uint32_t index)
{
    return (method.params && index < method.paramCount && method.params[index].type) ? method.params[index].type()
                                                                                     : nullptr;
}

TypeInfo const* ReturnTypeOf(MethodInfo const& method) { return method.returnType ? method.returnType() : nullptr; }

bool IsEnum(TypeInfo const* type) noexcept { return type && type->enumeratorCount > 0; }

// The symbol a method binds as a metamethod of `type` under, with the conditions EmitType binds it
// under; null when it binds as none.
const char* OperatorSymbolFor(TypeInfo const& type, MethodInfo const& method)
{
    const char* symbol = nullptr;
    switch (method.op)
    {
    case core::MethodOperator::Add: symbol = "+"; break;
    case core::MethodOperator::Sub: symbol = "-"; break;
    case core::MethodOperator::Mul: symbol = "*"; break;
    case core::MethodOperator::Div: symbol = "/"; break;
    case core::MethodOperator::Neg: symbol = "-x"; break;
    case core::MethodOperator::Equals: symbol = "=="; break;
    default: return nullptr;
    }
    const uint32_t arity = method.op == core::MethodOperator::Neg ? 1 : 2;
    if (!method.isStatic || method.paramCount != arity || ParamTypeOf(method, 0) != &type)
        return nullptr;
    return symbol;
}

// Types by the name scripts know them under, so an aliased type reads the same on both sides.
StringView ListedTypeName(TypeInfo const* type) noexcept
{
    return type ? TextOf(ScriptTypeName(*type)) : StringView(u8"?");
}


String OperatorSignature(TypeInfo const& type, MethodInfo const& method, const char* symbol)
{
    const StringView n = TextOf(ScriptTypeName(type));
    if (method.op == core::MethodOperator::Neg)
        return core::Format(u8"-{}", n);
    TypeInfo const* right = ParamTypeOf(method, 1);
    const StringView operand = (right == &core::TypeOf<float>() || right == &core::TypeOf<double>())
                                   ? StringView(u8"number")
                                   : ListedTypeName(right);
    TypeInfo const* returned = ReturnTypeOf(method);
    String text = core::Format(u8"{} {} {} -> {}", n, TextOf(symbol), operand, ListedTypeName(returned));
    const bool arithmetic = method.op == core::MethodOperator::Add || method.op == core::MethodOperator::Sub ||
                            method.op == core::MethodOperator::Mul || method.op == core::MethodOperator::Div;
    if (arithmetic && returned == &type)
        text.Append(core::Format(u8" (and {}=)", TextOf(symbol)).GetView());
    return text;
}

bool IsBound(TypeInfo const* type, Span<TypeInfo const* const> bound) noexcept
{
    for (TypeInfo const* candidate : bound)
        if (candidate == type)
            return true;
    return false;
}

bool SeenName(Array<const char*> const& seen, const char* name) noexcept
{
    for (const char* known : seen)
        if (std::strcmp(known, name) == 0)
            return true;
    return false;
}

} // namespace

// --- records ------------------------------------------------------------------------------------

Array<ScriptApiType> LuauScriptManager::DescribeBoundApi() const
{
    Array<TypeInfo const*> types;
    CollectEmittableTypes(RegisteredTypes(), types);
    Array<ScriptApiType> listing;
    for (TypeInfo const* type : types)
    {
        ScriptApiType entry;
        const StringView n = TextOf(ScriptTypeName(*type));
        entry.name = String(n);
        entry.typeId = type->id;
        entry.members.PushBack(ScriptApiMember{String(u8"new"), core::Format(u8"{}.new(...)", n), true, false, 0});
        for (TypeInfo const* level = type; level; level = level->base)
        {
            for (uint32_t m = 0; m < level->methodCount; ++m)
            {
                MethodInfo const& method = level->methods[m];
                if (!HasName(method.name))
                    continue;
                String signature(TextOf(ScriptMethodName(method)));
                signature.Append(StringView(u8"("));
                for (uint32_t p = 0; p < method.paramCount; ++p)
                {
                    if (p > 0)
                        signature.Append(StringView(u8", "));
                    const char* name = method.params ? method.params[p].name : nullptr;
                    signature.Append(HasName(name) ? TextOf(name) : StringView(u8"arg"));
                }
                signature.Append(StringView(u8")"));
                entry.members.PushBack(ScriptApiMember{String(TextOf(ScriptMethodName(method))), static_cast<String&&>(signature),
                                              method.isStatic, false, 0});
                const char* symbol = level == type ? OperatorSymbolFor(*type, method) : nullptr;
                if (symbol)
                    entry.members.PushBack(
                        ScriptApiMember{String(TextOf(symbol)), OperatorSignature(*type, method, symbol), false, false, 3});
            }
            for (uint32_t p = 0; p < level->propertyCount; ++p)
            {
                core::PropertyInfo const& property = level->properties[p];
                if (!HasName(property.name))
                    continue;
                const bool readOnly = core::HasFlag(property.flags, core::PropertyFlags::ReadOnly);
                String signature(TextOf(property.name));
                if (readOnly)
                    signature.Append(StringView(u8" (read only)"));
                entry.members.PushBack(ScriptApiMember{String(TextOf(property.name)), static_cast<String&&>(signature), false,
                                              readOnly, 1});
            }
        }
        listing.PushBack(static_cast<ScriptApiType&&>(entry));
    }
    return listing;
}

// --- declaration text -----------------------------------------------------------------------------

namespace {

StringView LuauTypeName(TypeInfo const* type, Span<TypeInfo const* const> bound)
{
    if (!type)
        return u8"()";
    if (type == &core::TypeOf<core::Float3>())
        return u8"vector";
    if (type == &core::TypeOf<String>())
        return u8"string";
    if (type == &core::TypeOf<bool>())
        return u8"boolean";
    if (type == &core::TypeOf<float>() || type == &core::TypeOf<double>() || type == &core::TypeOf<signed char>() ||
        type == &core::TypeOf<short>() || type == &core::TypeOf<int>() || type == &core::TypeOf<long>() ||
        type == &core::TypeOf<unsigned char>() || type == &core::TypeOf<unsigned short>() ||
        type == &core::TypeOf<unsigned int>() || type == &core::TypeOf<unsigned long>())
        return u8"number";
    if (type == &core::TypeOf<Variant>())
        return u8"any";
    if (IsEnum(type))
        return u8"number";
    if (IsBound(type, bound))
        return TextOf(ScriptTypeName(*type));
    return u8"any";
}

void AppendLuauParamList(String& text, core::ParamInfo const* params, unsigned count, Span<TypeInfo const* const> bound)
{
    text.Append(StringView(u8"("));
    for (unsigned i = 0; i < count; ++i)
    {
        if (i > 0)
            text.Append(StringView(u8", "));
        const char* name = params ? params[i].name : nullptr;
        if (HasName(name))
            text.Append(TextOf(name));
        else
            text.Append(core::Format(u8"arg{}", i).GetView());
        text.Append(StringView(u8": "));
        text.Append(LuauTypeName((params && params[i].type) ? params[i].type() : nullptr, bound));
    }
    text.Append(StringView(u8")"));
}

void AppendLine(String& text, StringView line)
{
    text.Append(line);
    text.Append(StringView(u8"\n"));
}

void EmitClassDeclaration(String& text, TypeInfo const& type, Span<TypeInfo const* const> bound)
{
    const StringView n = TextOf(ScriptTypeName(type));
    AppendLine(text, core::Format(u8"declare class {}", n).GetView());
    for (TypeInfo const* level = &type; level; level = level->base)
        for (uint32_t p = 0; p < level->propertyCount; ++p)
        {
            core::PropertyInfo const& property = level->properties[p];
            if (!HasName(property.name))
                continue;
            const bool readOnly = core::HasFlag(property.flags, core::PropertyFlags::ReadOnly);
            AppendLine(text, core::Format(u8"    {}{}: {}", readOnly ? StringView(u8"read ") : StringView(u8""),
                                          TextOf(property.name), LuauTypeName(property.type, bound))
                                 .GetView());
        }
    Array<const char*> written;
    for (TypeInfo const* level = &type; level; level = level->base)
        for (uint32_t m = 0; m < level->methodCount; ++m)
        {
            MethodInfo const& method = level->methods[m];
            if (method.isStatic || !HasName(method.name) || SeenName(written, ScriptMethodName(method)))
                continue;
            written.PushBack(ScriptMethodName(method));
            String line = core::Format(u8"    function {}(self", TextOf(ScriptMethodName(method)));
            for (uint32_t p = 0; p < method.paramCount; ++p)
            {
                const char* name = method.params ? method.params[p].name : nullptr;
                const String param = HasName(name) ? String(TextOf(name)) : core::Format(u8"arg{}", p);
                line.Append(core::Format(u8", {}: {}", param.GetView(), LuauTypeName(ParamTypeOf(method, p), bound)).GetView());
            }
            line.Append(core::Format(u8"): {}", LuauTypeName(ReturnTypeOf(method), bound)).GetView());
            AppendLine(text, line.GetView());
        }
    AppendLine(text, u8"end");

    AppendLine(text, core::Format(u8"declare {}: {{", n).GetView());
    Array<const char*> tableNames;
    if (type.constructorCount > 0)
    {
        const bool several = type.constructorCount > 1;
        String line(u8"    new: ");
        for (uint32_t c = 0; c < type.constructorCount; ++c)
        {
            if (c > 0)
                line.Append(StringView(u8" & "));
            if (several)
                line.Append(StringView(u8"("));
            AppendLuauParamList(line, type.constructors[c].params, type.constructors[c].paramCount, bound);
            line.Append(core::Format(u8" -> {}", n).GetView());
            if (several)
                line.Append(StringView(u8")"));
        }
        line.Append(StringView(u8","));
        AppendLine(text, line.GetView());
        tableNames.PushBack("new");
    }
    for (uint32_t m = 0; m < type.methodCount; ++m)
    {
        MethodInfo const& method = type.methods[m];
        if (!method.isStatic || !HasName(method.name) || SeenName(tableNames, ScriptMethodName(method)))
            continue;
        tableNames.PushBack(ScriptMethodName(method));
        String line = core::Format(u8"    {}: ", TextOf(ScriptMethodName(method)));
        AppendLuauParamList(line, method.params, method.paramCount, bound);
        line.Append(core::Format(u8" -> {},", LuauTypeName(ReturnTypeOf(method), bound)).GetView());
        AppendLine(text, line.GetView());
    }
    AppendLine(text, u8"}");
    AppendLine(text, u8"");
}

} // namespace

String EmitLuauDeclarations(Span<TypeInfo const* const> types)
{
    String text;
    AppendLine(text, u8"--!strict");
    AppendLine(text, u8"-- Engine API declarations (.d.luau), generated from reflection. Do not edit.");
    AppendLine(text, u8"");
    for (TypeInfo const* type : types)
    {
        if (!IsEnum(type))
            continue;
        AppendLine(text, core::Format(u8"declare {}: {{", TextOf(ScriptTypeName(*type))).GetView());
        for (uint32_t e = 0; e < type->enumeratorCount; ++e)
            AppendLine(text, core::Format(u8"    {}: number,", TextOf(type->enumerators[e].name)).GetView());
        AppendLine(text, u8"}");
        AppendLine(text, u8"");
    }
    Array<TypeInfo const*> bound;
    CollectEmittableTypes(types, bound);
    const Span<TypeInfo const* const> boundView(bound.Data(), bound.Size());
    for (TypeInfo const* type : bound)
        EmitClassDeclaration(text, *type, boundView);
    return text;
}

} // namespace foundation::script
