// The bound surface as ScriptApiType records for tools. The texts follow the declarations the
// binding registers (AngelScriptBinding.cpp): reflected classes appear as their handle "Vec@".
// Reflected names only ever become text here; nothing is evaluated.
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

#include "Foundation/Script/ScriptTypeNames.h"

#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <string>

namespace foundation::script {

namespace {

using angelscript_detail::IsEnumType;
using angelscript_detail::IsIdentifier;
using angelscript_detail::ParamType;

// Null marks an operator that has no listing, and BuildOperatorSignature turns it into a refusal.
// "-x" is only the listed name of negation; its signature is put together separately with a plain
// "-".
const char* OperatorSymbol(core::MethodOperator op) noexcept
{
    switch (op)
    {
    case core::MethodOperator::Add: return "+";
    case core::MethodOperator::Sub: return "-";
    case core::MethodOperator::Mul: return "*";
    case core::MethodOperator::Div: return "/";
    case core::MethodOperator::Neg: return "-x";
    case core::MethodOperator::Equals: return "==";
    default: return nullptr;
    }
}

String TextOfStd(std::string const& text)
{
    // The length is passed along, so the text needs no terminator.
    return String(StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

void AppendStd(String& out, std::string const& text)
{
    out.Append(StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}


} // namespace

// Builds into a local string and appends to text only at the end, so a false return leaves text as
// it was. A static Reset of Vec without a return type starts "void Vec::Reset(", an instance one
// "void Reset(".
bool AngelScriptManager::BuildMemberSignature(String& text, core::TypeInfo const& type, core::MethodInfo const& method) const
{
    std::string signature;
    // A missing returnType function and one that returns null both mean void.
    core::TypeInfo const* returnType = method.returnType ? method.returnType() : nullptr;
    if (!returnType)
        signature = "void";
    else if (!AppendDeclType(signature, returnType, false))
        return false;
    signature += " ";
    if (method.isStatic)
    {
        signature += ScriptTypeName(type);
        signature += "::";
    }
    signature += ScriptMethodName(method);
    signature += "(";
    if (!AppendParams(signature, method.params, method.paramCount, true, !method.isStatic))
        return false;
    signature += ")";
    AppendStd(text, signature);
    return true;
}

// Accepts only static methods whose first parameter is the type itself, with one parameter for
// negation and two for the rest, so an operator with the type only on its right is not listed. As
// in BuildMemberSignature, text changes only on success.
bool AngelScriptManager::BuildOperatorSignature(String& text, core::TypeInfo const& type,
                                                core::MethodInfo const& method) const
{
    const char* symbol = OperatorSymbol(method.op);
    const bool unary = method.op == core::MethodOperator::Neg;
    if (!symbol || !method.isStatic || method.paramCount != (unary ? 1u : 2u) ||
        ParamType(method.params, method.paramCount, 0) != &type)
        return false;
    const std::string n(ScriptTypeName(type));
    std::string signature;
    if (unary)
        signature = "-" + n;
    else
    {
        // The left operand is the bare name, while the right one is spelled as a declaration. Vec
        // plus Vec returning Vec gives "Vec + Vec@ -> Vec@ (and +=)", and negation gives "-Vec ->
        // Vec@".
        signature = n + " " + symbol + " ";
        if (!AppendDeclType(signature, ParamType(method.params, method.paramCount, 1), false))
            return false;
    }
    signature += " -> ";
    core::TypeInfo const* returnType = method.returnType ? method.returnType() : nullptr;
    if (!AppendDeclType(signature, returnType, false))
        return false;
    // The compound form is mentioned only when the result has the type of the left operand, so
    // that it can be assigned back. Negation and equality have no such form.
    if (returnType == &type && !unary && method.op != core::MethodOperator::Equals)
        signature += std::string(" (and ") + symbol + "=)";
    AppendStd(text, signature);
    return true;
}

// Follows the order of m_declaredTypes, whose type pointers must not be null, as they are
// dereferenced untested.
Array<ScriptApiType> AngelScriptManager::DescribeBoundApi() const
{
    Array<ScriptApiType> listing;
    for (RegisteredType const& declared : m_declaredTypes)
    {
        core::TypeInfo const& type = *declared.type;
        ScriptApiType entry;
        entry.name = String(angelscript_detail::ViewOfText(ScriptTypeName(type)));
        entry.typeId = type.id;
        // An enum is still listed, with its name and id but no members.
        if (!IsEnumType(&type))
        {
            for (uint32_t i = 0; i < type.propertyCount; ++i)
            {
                core::PropertyInfo const& property = type.properties[i];
                // A property whose name is not an identifier is left out, as are nested ones.
                if (!IsIdentifier(property.name) || core::HasFlag(property.flags, core::PropertyFlags::Nested))
                    continue;
                const bool readOnly = core::HasFlag(property.flags, core::PropertyFlags::ReadOnly);
                std::string signature = std::string(ScriptTypeName(type)) + "." + property.name;
                if (readOnly)
                    signature += " (read only)";
                entry.members.PushBack(ScriptApiMember{String(angelscript_detail::ViewOfText(property.name)),
                                                  TextOfStd(signature), false, readOnly, 1});
            }
            for (uint32_t i = 0; i < type.methodCount; ++i)
            {
                core::MethodInfo const& method = type.methods[i];
                String signature;
                // A signature that cannot be built drops the method altogether, including its
                // operator form below.
                if (!IsIdentifier(method.name) || !BuildMemberSignature(signature, type, method))
                    continue;
                entry.members.PushBack(ScriptApiMember{String(angelscript_detail::ViewOfText(ScriptMethodName(method))),
                                                  static_cast<String&&>(signature), method.isStatic, false, 0});
                // An operator method is listed twice: as a callable of kind 0 and again as kind 3
                // under its symbol. The second record has isStatic false although the method
                // behind it is static.
                String operatorText;
                // Success implies that OperatorSymbol is not null, so the symbol can be used as
                // the member's name.
                if (BuildOperatorSignature(operatorText, type, method))
                    entry.members.PushBack(ScriptApiMember{String(angelscript_detail::ViewOfText(OperatorSymbol(method.op))),
                                                      static_cast<String&&>(operatorText), false, false, 3});
            }
        }
        listing.PushBack(static_cast<ScriptApiType&&>(entry));
    }
    return listing;
}

} // namespace foundation::script
