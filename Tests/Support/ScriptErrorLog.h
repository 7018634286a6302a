// Test support: an error handler that records every ScriptError a backend reports, with copies of
// its texts (the record's views last only during the call).
#pragma once

#include "Foundation/Script/ScriptDelegate.h"
#include "Support/FileTestSupport.h"

#include <string>
#include <vector>

namespace test {

struct RecordedError
{
    foundation::script::ScriptErrorKind kind;
    std::string source;
    int32_t line;
    std::string message;
};

class ErrorLog final : public foundation::script::IScriptErrorHandler
{
public:
    void OnError(const foundation::script::ScriptError& error) override
    {
        entries.push_back({error.kind, Std(error.source), error.line, Std(error.message)});
    }
    std::vector<RecordedError> entries;
};

} // namespace test
