/*
 * Chooses the script-facing name of a type or method and looks for clashes by comparing those
 * chosen names pair by pair. Both checks go through the same two naming functions, so an alias can
 * cause a clash as well as resolve one. The validators log the clash, report an assertion failure
 * and then return normally, so callers get no result to test.
 */
#include "Foundation/Script/ScriptTypeNames.h"

#include "Foundation/Core/Log.h"

#include <cstring>

namespace foundation::script {

namespace {

// Equal pointers skip the text comparison. Neither argument may be null otherwise, which the
// naming functions ensure by returning "" for a missing name.
bool SameText(const char* a, const char* b) noexcept { return a == b || std::strcmp(a, b) == 0; }

} // namespace

// The result points into the method's record or at a literal, so the caller must not free it.
const char* ScriptMethodName(core::MethodInfo const& method) noexcept
{
    if (method.overloadedName && method.overloadedName[0] != 0)
        return method.overloadedName;
    return method.name ? method.name : "";
}

const char* ScriptTypeName(core::TypeInfo const& type) noexcept
{
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        const core::Attribute& attribute = type.attributes[i];
        if (!attribute.name || std::strcmp(attribute.name, "scriptName") != 0)
            continue;
        // Data() is the address of the stored pointer, hence the extra dereference. A value of
        // another type, or an empty string, falls through to the type's own name.
        if (attribute.value.Is<const char*>())
        {
            const char* value = *static_cast<const char* const*>(attribute.value.Data());
            if (value && value[0] != 0)
                return value;
        }
        break; // only the first attribute of that name counts
    }
    return type.name ? type.name : "";
}

void ValidateScriptMethodNames(core::Span<core::TypeInfo const* const> types)
{
    for (core::TypeInfo const* type : types)
    {
        if (!type)
            continue;
        // Reset for each type. Once set, it also ends the outer loop, which limits the report to
        // one pair per type.
        const char* collision = nullptr;
        for (uint32_t i = 0; i < type->methodCount && !collision; ++i)
        {
            const core::MethodInfo& a = type->methods[i];
            // Starting at i + 1 visits each pair once and never compares a method with itself:
            // three methods give (0,1), (0,2) and (1,2).
            for (uint32_t j = i + 1; j < type->methodCount; ++j)
            {
                const core::MethodInfo& b = type->methods[j];
                // Parameter types play no part: Set(int) and Set(float) clash, while Set(int) and
                // Set(int, int) may share a name.
                if (a.isStatic == b.isStatic && a.paramCount == b.paramCount &&
                    SameText(ScriptMethodName(a), ScriptMethodName(b)))
                {
                    collision = ScriptMethodName(a);
                    break;
                }
            }
        }
        if (!collision)
            continue;
        // Logged before the assertion, so the names are on record even if the assertion handler
        // does not return.
        core::Logf(core::LogLevel::Error, u8"Script",
                   u8"reflected type '{}' binds two methods to the script name '{}' - give each overload a distinct "
                   u8".OverloadedName(...)",
                   type->name ? type->name : "", collision);
        (void)core::ReportAssertFailure(
            "collision == nullptr && \"overloaded methods need distinct overloadedName for scripting\"", nullptr,
            "Code/Foundation/Script/RegisterTypes", 101, "ValidateScriptMethodNames");
    }
}

// Entries are compared by position, not identity, so the same type listed twice counts as a clash,
// and so do two types without a name, which both yield "".
const char* FindScriptTypeNameCollision(core::Span<core::TypeInfo const* const> types) noexcept
{
    for (uint64_t i = 0; i < types.Size(); ++i)
    {
        if (!types[i])
            continue;
        const char* name = ScriptTypeName(*types[i]);
        for (uint64_t j = i + 1; j < types.Size(); ++j)
            if (types[j] && SameText(name, ScriptTypeName(*types[j])))
                return name;
    }
    return nullptr;
}

// Only the first clash is named; with several, the next one shows up only after that one is gone.
void ValidateScriptTypeNames(core::Span<core::TypeInfo const* const> types)
{
    const char* collision = FindScriptTypeNameCollision(types);
    if (!collision)
        return;
    core::Logf(core::LogLevel::Error, u8"Script",
               u8"two reflected types bind to the same script name '{}' (a class name or a scriptName alias) - names "
               u8"must be unique across the bound surface",
               collision);
    (void)core::ReportAssertFailure(
        "collision == nullptr && \"duplicate script-facing type name (class name or scriptName)\"", nullptr,
        "Code/Foundation/Script/RegisterTypes", 184, "ValidateScriptTypeNames");
}

} // namespace foundation::script
