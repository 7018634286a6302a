// The script surface of the whole composition on both backends: every type a run binds (all that
// the start-up registrations put in the type registry), and every member Luau exposes on them,
// looked up in what the AngelScript engine really holds, so a member its binding could not declare
// is named here instead of going missing from game scripts.
#include "Engine/Composition/Composition.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/FileTestSupport.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fsc = foundation::script;
namespace ec = engine::composition;
using namespace AngelScript;

// The members the two backends expose differently on purpose.
constexpr const char* kNoConstructor =
    "Luau lists \"new\" on every class and fails each call without a constructor; AngelScript declares "
    "factories from constructors only";
constexpr const char* kNoScriptType =
    "a value of a type registered for no script (a resource handle, an entity reference, a list of them) "
    "reaches Luau as an opaque value; AngelScript has no type to declare it as";
struct NamedDifference
{
    const char* type;
    const char* member;
    const char* why;
};
const NamedDifference kNamedDifferences[] = {
    {"Save", "setFloatVariants",
     "Luau's list form of setFloats (a Luau table arrives as a list of variants); AngelScript passes its "
     "array<float> to setFloats itself"},
};

core::PropertyInfo const* FindProperty(core::TypeInfo const* type, const std::string& name)
{
    for (; type; type = type->base)
        for (uint32_t i = 0; i < type->propertyCount; ++i)
            if (type->properties[i].name && name == type->properties[i].name)
                return &type->properties[i];
    return nullptr;
}

// A type no script knows by name: neither a primitive, a string, "any" nor a registered record
// (for a list, the same of its element type).
bool HasNoScriptType(core::TypeInfo const* type)
{
    if (!type || type == &core::TypeOf<core::Variant>() || fsc::PrimitiveDeclName(type))
        return false;
    if (type->container)
        return HasNoScriptType(type->container->elementType);
    return core::GlobalTypeRegistry().FindById(type->id) != type;
}

bool HasMethod(asITypeInfo* type, const std::string& name)
{
    for (asUINT i = 0; i < type->GetMethodCount(); ++i)
        if (name == type->GetMethodByIndex(i)->GetName())
            return true;
    return false;
}

asIScriptFunction* FindStatic(asIScriptEngine* engine, const std::string& ns, const std::string& name)
{
    for (asUINT i = 0; i < engine->GetGlobalFunctionCount(); ++i)
    {
        asIScriptFunction* function = engine->GetGlobalFunctionByIndex(i);
        if (ns == function->GetNamespace() && name == function->GetName())
            return function;
    }
    return nullptr;
}

const char* OperatorMethod(const std::string& symbol)
{
    const std::map<std::string, const char*> names = {{"+", "opAdd"}, {"-", "opSub"},   {"*", "opMul"},
                                                      {"/", "opDiv"}, {"-x", "opNeg"}, {"==", "opEquals"}};
    const auto found = names.find(symbol);
    return found == names.end() ? "" : found->second;
}

// Whether AngelScript's engine holds what a member Luau lists becomes there: the static in the
// type's namespace, the object method, the property's accessors (container and nested properties
// their own methods) or the operator method.
bool AngelScriptHolds(asIScriptEngine* engine, asITypeInfo* declared, core::TypeInfo const* type,
                      fsc::ScriptApiMember const& member)
{
    const std::string n = declared->GetName();
    const std::string name = test::Std(member.name);
    switch (member.kind)
    {
    case 0:
        if (member.isStatic && name == "new")
            return declared->GetFactoryCount() > 0;
        return member.isStatic ? FindStatic(engine, n, name) != nullptr : HasMethod(declared, name);
    case 1:
    {
        core::PropertyInfo const* property = FindProperty(type, name);
        if (property && property->type && property->type->container &&
            core::HasFlag(property->flags, core::PropertyFlags::Nested))
            return HasMethod(declared, name + "_count") && HasMethod(declared, name + "_at");
        if (!HasMethod(declared, "get_" + name))
            return false;
        return member.readOnly || (property && core::HasFlag(property->flags, core::PropertyFlags::Nested)) ||
               HasMethod(declared, "set_" + name);
    }
    case 3: return HasMethod(declared, OperatorMethod(name));
    default: return false;
    }
}

const char* IntendedDifference(core::TypeInfo const* type, const std::string& typeName,
                               fsc::ScriptApiMember const& member, std::vector<bool>& namedUsed)
{
    const std::string name = test::Std(member.name);
    for (size_t i = 0; i < std::size(kNamedDifferences); ++i)
        if (typeName == kNamedDifferences[i].type && name == kNamedDifferences[i].member)
        {
            namedUsed[i] = true;
            return kNamedDifferences[i].why;
        }
    if (member.kind == 0 && member.isStatic && name == "new" && type && type->constructorCount == 0)
        return kNoConstructor;
    if (member.kind == 1)
        if (core::PropertyInfo const* property = FindProperty(type, name); property && HasNoScriptType(property->type))
            return kNoScriptType;
    return nullptr;
}

} // namespace

TEST(ScriptSurface, AngelScriptDeclaresEveryMemberLuauExposes)
{
    // As the player starts: resource types, component reflection, then the script facades, all of
    // which a run binds.
    ec::RegisterAllResourceTypes();
    ec::RegisterAllSceneComponentReflection();
    ec::RegisterAllScriptFacades();
    core::RefPtr<fsc::IScriptManager> luau = fsc::CreateLuauScriptManager(core::DefaultAllocator());
    core::RefPtr<fsc::AngelScriptManager> angel =
        fsc::MakeAngelScriptManager(core::DefaultAllocator(), fsc::kAngelScriptLibraryVersion);
    ASSERT_TRUE(luau && angel && angel->Engine());
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
    {
        luau->RegisterType(*type);
        angel->RegisterType(*type);
    }
    luau->FinalizeTypes();
    angel->FinalizeTypes();
    asIScriptEngine* engine = angel->Engine();

    std::vector<std::string> missing;
    std::vector<bool> namedUsed(std::size(kNamedDifferences), false);
    std::map<std::string, int> intended;
    size_t members = 0;
    std::set<std::string> componentsWithOf;
    for (const fsc::ScriptApiType& listed : luau->DescribeBoundApi())
    {
        const std::string n = test::Std(listed.name);
        core::TypeInfo const* type = core::GlobalTypeRegistry().FindById(listed.typeId);
        asITypeInfo* declared = engine->GetTypeInfoByName(n.c_str());
        if (!declared)
        {
            missing.push_back("type " + n);
            continue;
        }
        for (const fsc::ScriptApiMember& member : listed.members)
        {
            ++members;
            const std::string shown = n + "." + test::Std(member.name) + " (" + test::Std(member.signature) + ")";
            if (AngelScriptHolds(engine, declared, type, member))
            {
                // The accessor of a component answers that component, so scripts can use it as one.
                if (member.isStatic && member.name == u8"of")
                {
                    componentsWithOf.insert(n);
                    const int returned = FindStatic(engine, n, "of")->GetReturnTypeId();
                    EXPECT_EQ(returned & ~asTYPEID_OBJHANDLE, declared->GetTypeId()) << shown;
                    EXPECT_NE(returned & asTYPEID_OBJHANDLE, 0) << shown;
                }
                continue;
            }
            if (const char* why = IntendedDifference(type, n, member, namedUsed))
                ++intended[why];
            else
                missing.push_back(shown);
        }
    }
    std::string shownMissing;
    for (const std::string& entry : missing)
        shownMissing += "\n  " + entry;
    EXPECT_TRUE(missing.empty()) << "Luau exposes, AngelScript lacks:" << shownMissing;
    for (size_t i = 0; i < std::size(kNamedDifferences); ++i)
        EXPECT_TRUE(namedUsed[i]) << "no longer different: " << kNamedDifferences[i].type << "."
                                  << kNamedDifferences[i].member;
    // Both rules still describe real members; the surface compared is the whole run's.
    EXPECT_GT(intended[kNoConstructor], 0);
    EXPECT_GT(intended[kNoScriptType], 0);
    EXPECT_GT(members, 500u);
    for (const char* component : {"UICanvasComponent", "RigidBodyComponent", "CharacterComponent", "TwoBoneIkComponent",
                                  "SkeletalAnimationComponent", "MeshComponent", "AudioSourceComponent"})
        EXPECT_EQ(componentsWithOf.count(component), 1u) << component << " has no \"of\" in AngelScript";
}
