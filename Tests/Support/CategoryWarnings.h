// The Warning lines one log category writes while a CategoryWarnings lives, for tests that check
// what a refusal tells.
#pragma once

#include "Foundation/Core/Log.h"

#include <string>
#include <vector>

namespace test {

class CategoryWarnings final : public foundation::core::ILogSink
{
public:
    // `category` must outlive the sink (a string literal).
    explicit CategoryWarnings(const char8_t* category) : m_category(category)
    {
        foundation::core::GlobalLogger().AddSink(this);
    }
    ~CategoryWarnings() override { foundation::core::GlobalLogger().RemoveSink(this); }
    CategoryWarnings(const CategoryWarnings&) = delete;
    CategoryWarnings& operator=(const CategoryWarnings&) = delete;

    void Write(foundation::core::LogLevel level, foundation::core::StringView category,
               foundation::core::StringView message) override
    {
        if (level == foundation::core::LogLevel::Warning && category == foundation::core::StringView(m_category))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }

    std::vector<std::string> lines;

private:
    const char8_t* m_category;
};

} // namespace test
