// A script context without a language, for tests of code that publishes or reads context services
// and of facades called the way a backend calls them (inside a ScriptCallScope). It records what
// Load received.
#pragma once

#include "Foundation/Script/ScriptContext.h"

#include <string>
#include <vector>

namespace test {

class FakeScriptContext final : public foundation::script::IScriptContext
{
public:
    using StringView = foundation::core::StringView;
    using Variant = foundation::core::Variant;

    void SetErrorHandler(foundation::script::IScriptErrorHandler* handler) override { errorHandler = handler; }
    foundation::core::Status Load(StringView source, StringView chunkName) override
    {
        loads.push_back({std::string(reinterpret_cast<const char*>(source.Data()), source.Size()),
                         std::string(reinterpret_cast<const char*>(chunkName.Data()), chunkName.Size())});
        return foundation::core::Status();
    }
    void SetGlobal(StringView, const Variant&) override {}
    Variant GetGlobal(StringView) override { return Variant(); }
    bool HasFunction(StringView) const override { return false; }
    foundation::core::Result<Variant, foundation::core::ErrorCode> Call(StringView,
                                                                        foundation::core::Span<const Variant>) override
    {
        return foundation::core::ErrorCode::NotFound;
    }
    foundation::core::RefPtr<foundation::script::ScriptObject> CreateInstance(
        StringView, foundation::core::Span<const Variant>) override
    {
        return foundation::core::RefPtr<foundation::script::ScriptObject>();
    }

    struct LoadCall
    {
        std::string source;
        std::string chunk;
    };
    std::vector<LoadCall> loads;
    foundation::script::IScriptErrorHandler* errorHandler = nullptr;
};

} // namespace test
