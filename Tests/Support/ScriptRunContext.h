// Test support for facade tests that run real scripts: a context of either backend over every
// registered type (as a run binds them) with a recording error handler and the "script.runtime"
// record published, and what its calls return shown as text.
#pragma once

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/ScriptErrorLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test {

// Booleans, numbers as "%g", texts, "nil" for nothing.
inline std::string ShownResult(const foundation::core::Variant& value)
{
    namespace core = foundation::core;
    char text[64];
    if (value.Is<bool>())
        return *static_cast<const bool*>(value.Data()) ? "true" : "false";
    if (value.Is<double>())
        std::snprintf(text, sizeof(text), "%g", *static_cast<const double*>(value.Data()));
    else if (value.Is<float>())
        std::snprintf(text, sizeof(text), "%g", double(*static_cast<const float*>(value.Data())));
    else if (value.Is<int32_t>())
        std::snprintf(text, sizeof(text), "%d", *static_cast<const int32_t*>(value.Data()));
    else if (value.Is<core::String>())
        return std::string(reinterpret_cast<const char*>(static_cast<const core::String*>(value.Data())->Data()),
                           static_cast<const core::String*>(value.Data())->Size());
    else
        return value.IsEmpty() ? "nil" : "<other>";
    return text;
}

struct ScriptRunContext
{
    foundation::script::ScriptRunBinding binding;
    ErrorLog errors;
    foundation::core::RefPtr<foundation::script::IScriptManager> manager;
    foundation::core::RefPtr<foundation::script::IScriptContext> context;

    ScriptRunContext() = default;
    ScriptRunContext(const ScriptRunContext&) = delete;
    ScriptRunContext& operator=(const ScriptRunContext&) = delete;
    ~ScriptRunContext() { Reset(); }

    // Lets the context and its manager go, for a fixture whose world must outlive neither.
    void Reset()
    {
        if (context)
            context->SetErrorHandler(nullptr);
        context = nullptr;
        manager = nullptr;
    }

    // The binding is published empty; fill its members before the first call that needs them.
    bool Make(bool angel)
    {
        namespace core = foundation::core;
        namespace fsc = foundation::script;
        manager = angel ? core::RefPtr<fsc::IScriptManager>(
                              fsc::MakeAngelScriptManager(core::DefaultAllocator(), fsc::kAngelScriptLibraryVersion))
                        : fsc::CreateLuauScriptManager(core::DefaultAllocator());
        if (!manager)
            return false;
        for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
            manager->RegisterType(*type);
        manager->FinalizeTypes();
        context = manager->CreateContext();
        if (!context)
            return false;
        context->SetErrorHandler(&errors);
        context->SetService(fsc::kScriptRuntimeService, &binding);
        return true;
    }
    bool Load(const std::string& source, const char* chunk)
    {
        const bool ok = context->Load(View(source), View(chunk)).IsOk();
        EXPECT_TRUE(ok) << (errors.entries.empty() ? std::string() : errors.entries[0].message);
        return ok;
    }
    // What the function returned as ShownResult shows it, or "error: " and the last error.
    std::string Call(const char* function, std::vector<foundation::core::Variant> arguments = {})
    {
        auto result = context->Call(View(function), foundation::core::Span<const foundation::core::Variant>(
                                                        arguments.data(), arguments.size()));
        if (!result.HasValue())
            return "error: " + (errors.entries.empty() ? std::string() : errors.entries.back().message);
        return ShownResult(result.Value());
    }

private:
    static foundation::core::StringView View(const std::string& text)
    {
        return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
    }
    static foundation::core::StringView View(const char* text)
    {
        return foundation::core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
    }
};

} // namespace test
