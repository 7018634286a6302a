// A real sandboxed context with a recording error handler, for the backend's tests.
#pragma once

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/FileTestSupport.h"
#include "Support/ScriptErrorLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test {

// The view borrows the string's bytes without copying them, so it is valid only while `text` lives
// and is not modified.
inline foundation::core::StringView ViewOf(const std::string& text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

class LuauFixture : public ::testing::Test
{
protected:
    using Limits = foundation::script::luavm::SandboxLimits;

    void SetUp() override { MakeContext(Limits()); }
    void TearDown() override
    {
        // The context holds a plain pointer to `errors`, which is declared last and so destroyed
        // first among the members; detaching it here keeps a context from reporting into a dead
        // log.
        if (context)
            context->SetErrorHandler(nullptr);
        context = nullptr;
        manager = nullptr;
    }

    // A new manager that binds every type of the global registry, as a run binds them, and a
    // context of it with the recording error handler.
    void MakeContextOverEveryRegisteredType()
    {
        // A test may call this after SetUp has already built a context, so the old one is detached
        // and released before its manager is replaced.
        if (context)
            context->SetErrorHandler(nullptr);
        context = nullptr;
        manager = foundation::script::CreateLuauScriptManager(foundation::core::DefaultAllocator());
        for (const foundation::core::TypeInfo* type : foundation::core::GlobalTypeRegistry().All())
            manager->RegisterType(*type);
        manager->FinalizeTypes();
        context = manager->CreateContext();
        // A fatal assertion returns from this helper only; a test that called it directly carries
        // on with a null context.
        ASSERT_NE(context, nullptr);
        context->SetErrorHandler(&errors);
    }

    void MakeContext(const Limits& limits)
    {
        if (context)
            context->SetErrorHandler(nullptr);
        context = nullptr;
        manager = foundation::script::CreateLuauScriptManager(foundation::core::DefaultAllocator());
        // The limits go to the manager before it creates the context, so a test that wants other
        // limits builds a new pair instead of changing the running one.
        Luau().SetSandboxLimits(limits);
        context = manager->CreateContext();
        ASSERT_NE(context, nullptr);
        context->SetErrorHandler(&errors);
    }

    foundation::script::LuauScriptManager& Luau()
    {
        // The cast is unchecked; it holds because `manager` is only ever filled by
        // CreateLuauScriptManager.
        return *static_cast<foundation::script::LuauScriptManager*>(manager.Get());
    }

    foundation::core::Status Load(const std::string& source, const std::string& chunk = "Game")
    {
        return context->Load(ViewOf(source), ViewOf(chunk));
    }

    foundation::core::Result<foundation::core::Variant, foundation::core::ErrorCode> Call(
        const std::string& name, std::vector<foundation::core::Variant> arguments = {})
    {
        return context->Call(ViewOf(name),
                             foundation::core::Span<const foundation::core::Variant>(arguments.data(), arguments.size()));
    }

    // The number a global function returns, or NaN when it does not return one.
    double Number(const std::string& name)
    {
        auto result = Call(name);
        // NaN equals nothing, itself included, so an EXPECT_EQ on a failed call or a non-double
        // result fails whatever number was expected.
        if (!result.HasValue() || !result.Value().Is<double>())
            return __builtin_nan("");
        return *static_cast<const double*>(result.Value().Data());
    }

    std::string Text(const foundation::core::Variant& value)
    {
        if (!value.Is<foundation::core::String>())
            return "<not text>";
        return Std(static_cast<const foundation::core::String*>(value.Data())->GetView());
    }

    // Runs `body` as the function "probe" and returns its result as text: numbers as "%.9g",
    // booleans, "nil", texts; "error: <message>" when it raised.
    std::string Eval(const std::string& body)
    {
        const std::string source = "function probe()\n" + body + "\nend";
        if (!Load(source, "probe").IsOk())
            return "load failed: " + LastMessage();
        auto result = Call("probe");
        if (!result.HasValue())
            return "error: " + LastMessage();
        const foundation::core::Variant& value = result.Value();
        if (value.Is<double>())
        {
            char text[64];
            // Nine significant digits print 1000000 in full, but 1e9 becomes "1e+09".
            std::snprintf(text, sizeof(text), "%.9g", *static_cast<const double*>(value.Data()));
            return text;
        }
        if (value.Is<bool>())
            return *static_cast<const bool*>(value.Data()) ? "true" : "false";
        if (value.IsEmpty())
            return "nil";
        return Text(value);
    }

    // The log is not cleared between calls, so after a success this can still return an earlier
    // error.
    std::string LastMessage() const { return errors.entries.empty() ? std::string() : errors.entries.back().message; }

    foundation::core::RefPtr<foundation::script::IScriptManager> manager;
    foundation::core::RefPtr<foundation::script::IScriptContext> context;
    ErrorLog errors;
};

} // namespace test
