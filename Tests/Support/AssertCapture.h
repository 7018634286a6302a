// Test support: records contract violations instead of trapping, so that a test can assert on the
// (expression, message, function) triple a check reports and on what the operation did next.
#pragma once

#include "Foundation/Core/Base/Assert.h"

#include <string>

namespace test {

class ScopedAssertCapture
{
public:
    struct Report
    {
        std::string expression;
        std::string message; // "(none)" when the site passed no message
        std::string function;
    };

    explicit ScopedAssertCapture(bool trap = false)
    {
        Current() = this;
        m_trap = trap;
        m_previous = foundation::core::GetAssertHandler();
        foundation::core::SetAssertHandler(&Handle);
    }
    ~ScopedAssertCapture()
    {
        foundation::core::SetAssertHandler(m_previous);
        Current() = nullptr;
    }
    ScopedAssertCapture(const ScopedAssertCapture&) = delete;
    ScopedAssertCapture& operator=(const ScopedAssertCapture&) = delete;

    int Count() const { return m_count; }
    const Report& Last() const { return m_last; }

private:
    static ScopedAssertCapture*& Current()
    {
        static ScopedAssertCapture* current = nullptr;
        return current;
    }
    static bool Handle(const char* expression, const char* message, const char*, int, const char* function) noexcept
    {
        ScopedAssertCapture* self = Current();
        if (!self)
            return true;
        ++self->m_count;
        self->m_last = {expression, message ? message : "(none)", function};
        return self->m_trap;
    }

    foundation::core::AssertHandler m_previous = nullptr;
    Report m_last;
    int m_count = 0;
    bool m_trap = false;
};

} // namespace test
