// Luau syntax reaching a real sandboxed context: every compile point lowers first, so a game
// script's own constructs run and its errors name its own lines.
#include "LuauTestSupport.h"

#include <string>

using namespace foundation;
using test::LuauFixture;

TEST_F(LuauFixture, LuauConstructsRunInARealContext)
{
    const struct
    {
        const char* body; // the body of a function f that returns a number
        double expected;
    } rows[] = {
        {"local x: number = 1; x += 2; return x", 3},
        {"local n = 0; local function k(): string n += 1 return 'a' end\n"
         "local t = { a = 1 }; t[k()] += 1; return n * 10 + t.a", 12},
        {"local s = 0; for i = 1, 10 do if i % 2 == 1 then continue end s += i end; return s", 30},
        {"local s, i = 0, 0; while i < 10 do i += 1; if i % 2 == 1 then continue end s += i end; return s", 30},
        {"local s, i = 0, 0; repeat i += 1; if i % 2 == 1 then continue end s += i until i >= 10; return s", 30},
        {"local v = if false then 1 elseif true then 2 else 3; return v", 2},
        {"return 7 // 2 * 10 + (-7 // 2)", 26},
        {"return 0b101 + 1_000", 1005},
        {"local s = 0; for _, v in {4, 5, 6} do s += v end; return s", 15},
        {"return tonumber(`{1 + 1}{\"3\"}`)", 23},
        {"type P = { x: number, y: (number) -> () }\nlocal p = ({ x = 4 } :: any) :: P; return p.x", 4},
    };
    for (const auto& row : rows)
    {
        const std::string source = std::string("function f()\n") + row.body + "\nend";
        ASSERT_TRUE(Load(source, "Syntax").IsOk()) << row.body << "\n" << LastMessage();
        EXPECT_EQ(Number("f"), row.expected) << row.body;
    }
    EXPECT_TRUE(errors.entries.empty()) << LastMessage();
}

TEST_F(LuauFixture, LuauErrorsNameTheScriptsOwnLines)
{
    // A runtime error on line 16, after a 10-line type declaration, a 3-line if-expression and an
    // interpolated string.
    const std::string source = "export type Config = {\n"   // 1
                               "  name: string,\n"          // 2
                               "  size: number?,\n"         // 3
                               "  nested: {\n"              // 4
                               "    a: number,\n"           // 5
                               "    b: (number) -> string,\n" // 6
                               "  },\n"                     // 7
                               "  tags: { string },\n"      // 8
                               "  kind: \"a\" | \"b\",\n"   // 9
                               "}\n"                        // 10
                               "function run(flag: boolean)\n" // 11
                               "  local v = if flag\n"      // 12
                               "    then 1\n"               // 13
                               "    else 2\n"               // 14
                               "  local s = `v = {v}`\n"    // 15
                               "  error(s)\n"               // 16
                               "end\n";
    ASSERT_TRUE(Load(source, "Lines").IsOk()) << LastMessage();
    EXPECT_FALSE(Call("run").HasValue());
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries.back().line, 16) << LastMessage();
    EXPECT_EQ(LastMessage(), "Lines:16: v = 2");

    // A Luau syntax error found by the lowering is reported as the VM's are.
    errors.entries.clear();
    EXPECT_EQ(Load("local a = 1\nlocal t: { number = {}\nreturn t\n", "scripts/bad.luau"),
              core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, script::ScriptErrorKind::Compile);
    EXPECT_EQ(errors.entries[0].source, "scripts/bad.luau");
    EXPECT_EQ(errors.entries[0].message.rfind("scripts/bad.luau:2:", 0), 0u) << errors.entries[0].message;
}
