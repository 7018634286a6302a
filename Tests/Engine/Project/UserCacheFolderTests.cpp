// Where a game's pipeline cache lives: the user's cache folder by the XDG rule, then the game's
// own folder under it named like its per-user files.
#include "Engine/Project/UserFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace user_cache_test {

namespace {

// Sets (or, with nullopt, unsets) a variable for the scope and puts the old value back.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string Text(const engine::project::String& text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

} // namespace

TEST(UserCacheFolder, FollowsXdgCacheHomeThenHomeAndNamesTheGameSafely)
{
    const struct
    {
        std::optional<std::string> cacheHome;
        std::optional<std::string> home;
        const char* game;
        const char* folder;
    } cases[] = {
        {"/x/cache", "/home/u", "Courtyard", "/x/cache/Courtyard"},
        {"/x/cache/", "/home/u", "Courtyard", "/x/cache/Courtyard"},
        {"relative/cache", "/home/u", "Courtyard", "/home/u/.cache/Courtyard"}, // not absolute: ignored
        {"", "/home/u/", "Courtyard", "/home/u/.cache/Courtyard"},
        {std::nullopt, "/home/u", "Courtyard", "/home/u/.cache/Courtyard"},
        {std::nullopt, std::nullopt, "Courtyard", ""},
        {std::nullopt, "relative", "Courtyard", ""},
        {"/x/cache", "/home/u", "../../etc", "/x/cache/project"}, // a name that is no safe token
        {"/x/cache", "/home/u", "", "/x/cache/project"},
    };
    for (const auto& c : cases)
    {
        ScopedVariable cacheHome("XDG_CACHE_HOME", c.cacheHome);
        ScopedVariable home("HOME", c.home);
        const std::string game = c.game;
        EXPECT_EQ(Text(engine::project::UserCacheFolder(engine::project::StringView(
                      reinterpret_cast<const char8_t*>(game.data()), game.size()))),
                  c.folder)
            << c.cacheHome.value_or("(unset)") << " / " << c.home.value_or("(unset)") << " / " << c.game;
    }
}

} // namespace user_cache_test
