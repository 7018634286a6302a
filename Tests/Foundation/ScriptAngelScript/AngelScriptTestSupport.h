// A bare AngelScript manager for the backend's tests: modules are built and functions run straight
// on its engine, and reflected fixture types are declared by hand (a reference type "Vec" whose
// objects are boxes, an enum "Tint"), the way the reflected binding declares them.
#pragma once

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Support/FileTestSupport.h"
#include "Support/ScriptErrorLog.h"

#include <angelscript.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace angel_test {

// Whether the log holds exactly this line of the script category at this level.
inline bool Logged(const test::LogRecorder& log, foundation::core::LogLevel level, const std::string& text)
{
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == "Script" && entry.message == text)
            return true;
    return false;
}

struct Vec
{
    float x = 0.0f;
};

enum class Tint : int32_t
{
    Red = 0,
    Green = 2,
    Minus = -1,
};

inline void RegisterFixtureTypes()
{
    static const bool s_done = [] {
        using namespace foundation::core;
        // The record points into the built lists: they live as long as the process.
        static const TypeData s_vec = TypeBuilder<Vec>("Vec", "angel_test").Property<&Vec::x>("x").BuildInPlace();
        (void)s_vec;
        EnumBuilder<Tint>("Tint", "angel_test").Value("Red", Tint::Red).Value("Green", Tint::Green).Value("Minus", Tint::Minus).Build();
        RegisterArrayType<int>();
        RegisterArrayType<double>();
        RegisterArrayType<String>();
        RegisterArrayType<Array<int>>();
        return true;
    }();
    (void)s_done;
}

inline void BoxAddRef(AngelScript::asIScriptGeneric* generic)
{
    foundation::script::AddRefBox(static_cast<foundation::script::BoxedVariant*>(generic->GetObject()));
}

inline void BoxRelease(AngelScript::asIScriptGeneric* generic)
{
    foundation::script::ReleaseBox(static_cast<foundation::script::BoxedVariant*>(generic->GetObject()));
}

inline foundation::core::StringView ViewOf(const std::string& text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

class AngelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterFixtureTypes();
        manager = foundation::script::MakeAngelScriptManager(foundation::core::DefaultAllocator(),
                                                             foundation::script::kAngelScriptLibraryVersion);
        ASSERT_TRUE(manager);
        engine = manager->Engine();
        ASSERT_NE(engine, nullptr);
    }

    static foundation::core::RefPtr<foundation::script::AngelScriptManager> MakeForTest()
    {
        return foundation::script::MakeAngelScriptManager(foundation::core::DefaultAllocator(),
                                                          foundation::script::kAngelScriptLibraryVersion);
    }

    void TearDown() override
    {
        if (context)
            context->Release();
        context = nullptr;
        engine = nullptr;
        manager = nullptr;
    }

    // "Vec" as a box-counted reference type and "Tint" with its values, both declared to the manager.
    void DeclareFixtureTypes()
    {
        using namespace AngelScript;
        ASSERT_GE(engine->RegisterObjectType("Vec", 0, asOBJ_REF), 0);
        ASSERT_GE(engine->RegisterObjectBehaviour("Vec", asBEHAVE_ADDREF, "void f()", asFUNCTION(BoxAddRef), asCALL_GENERIC), 0);
        ASSERT_GE(engine->RegisterObjectBehaviour("Vec", asBEHAVE_RELEASE, "void f()", asFUNCTION(BoxRelease), asCALL_GENERIC), 0);
        manager->AddDeclaredType(&foundation::core::TypeOf<Vec>(), engine->GetTypeIdByDecl("Vec"));
        ASSERT_GE(engine->RegisterEnum("Tint"), 0);
        engine->RegisterEnumValue("Tint", "Red", 0);
        engine->RegisterEnumValue("Tint", "Green", 2);
        engine->RegisterEnumValue("Tint", "Minus", -1);
        manager->AddDeclaredType(&foundation::core::TypeOf<Tint>(), engine->GetTypeIdByDecl("Tint"));
    }

    // A host function the scripts call; the manager is its auxiliary pointer.
    void Bind(const char* declaration, void (*function)(AngelScript::asIScriptGeneric*))
    {
        using namespace AngelScript;
        ASSERT_GE(engine->RegisterGlobalFunction(declaration, asFUNCTION(function), asCALL_GENERIC, manager.Get()), 0)
            << declaration;
    }

    // Builds `source` as the module "test" (section "test.as") and initialises its globals (the
    // manager's engine defers that to the contexts); errors go to standard error.
    bool Build(const std::string& source)
    {
        using namespace AngelScript;
        module = engine->GetModule("test", asGM_ALWAYS_CREATE);
        module->AddScriptSection("test.as", source.data(), source.size());
        return module->Build() >= 0 && module->ResetGlobalVars() >= 0;
    }

    AngelScript::asIScriptFunction* Function(const char* declaration) const
    {
        return module ? module->GetFunctionByDecl(declaration) : nullptr;
    }

    // Runs the function with the arguments bound by the manager; the return value's address, or
    // null when the run did not finish.
    void* Run(const char* declaration, std::vector<foundation::core::Variant> arguments = {})
    {
        using namespace AngelScript;
        asIScriptFunction* function = Function(declaration);
        EXPECT_NE(function, nullptr) << declaration;
        if (!function)
            return nullptr;
        if (!context)
            context = engine->CreateContext();
        if (context->Prepare(function) < 0)
            return nullptr;
        slots.ReleaseBoxes();
        manager->BindArgsInto(context, function,
                              foundation::core::Span<const foundation::core::Variant>(arguments.data(), arguments.size()),
                              slots);
        const int result = context->Execute();
        slots.ReleaseBoxes();
        EXPECT_EQ(result, asEXECUTION_FINISHED) << declaration;
        return result == asEXECUTION_FINISHED ? context->GetAddressOfReturnValue() : nullptr;
    }

    template <typename T>
    T RunFor(const char* declaration, std::vector<foundation::core::Variant> arguments = {})
    {
        void* address = Run(declaration, std::move(arguments));
        T value{};
        if (address)
            std::memcpy(&value, address, sizeof(T));
        return value;
    }

    void* Global(const char* name) const
    {
        const int index = module->GetGlobalVarIndexByName(name);
        return index < 0 ? nullptr : module->GetAddressOfGlobalVar(index);
    }
    int GlobalTypeId(const char* name) const
    {
        int typeId = 0;
        module->GetGlobalVar(module->GetGlobalVarIndexByName(name), nullptr, nullptr, &typeId);
        return typeId;
    }

    foundation::core::RefPtr<foundation::script::AngelScriptManager> manager;
    AngelScript::asIScriptEngine* engine = nullptr;
    AngelScript::asIScriptModule* module = nullptr;
    AngelScript::asIScriptContext* context = nullptr;
    foundation::script::AngelScriptCallSlots slots;
};

} // namespace angel_test
