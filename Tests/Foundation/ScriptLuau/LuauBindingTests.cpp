// Reflected types in Luau over fixture types: class tables, methods and their arity families,
// hiding, properties, container operations, operators, constructors, value conversion, the mends
// for enumeration and small-integer parameters and the self check of members called with a dot.
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "LuauTestSupport.h"

#include <string>

namespace bindtest {

using foundation::core::Array;
using foundation::core::Float3;
using foundation::core::String;
using foundation::core::Variant;

// One byte wide and with a gap at 1, so Angry is told by its value 2 and not by its position.
enum class Mood : uint8_t
{
    Calm = 0,
    Angry = 2,
};

struct Gadget
{
    float speed = 1.5f;
    int32_t id = 7;
    String label;
    Float3 where{1.0f, 2.0f, 3.0f};
    Array<float> items;
    Mood lastMood = Mood::Calm;

    Gadget()
    {
        // The container cases count on these three: the item at 1 is 2, and after removing index 0
        // and moving 0 to 1 the list is 3, 2, which the script reads as 3 * 10 + 2 = 32.
        for (float v : {1.0f, 2.0f, 3.0f})
            items.PushBack(v);
    }
    // Goes through the default constructor, so a gadget made with a speed has its three items too.
    explicit Gadget(float s) : Gadget() { speed = s; }

    String describe() const { return String(u8"gadget"); }
    void rename(String text) { label = static_cast<String&&>(text); }
    String baseOnly() const { return String(u8"base"); }
    // These three are registered as pick, and the argument count selects one. The results differ,
    // so pick(5, 6) returning 11 shows that the two-argument one ran. With three arguments none
    // fits and the call raises an error.
    double pick0() const { return 0; }
    double pick1(double a) const { return a; }
    double pick2(double a, double b) const { return a + b; }
    int32_t takeMood(Mood mood)
    {
        lastMood = mood;
        return int32_t(mood);
    }
    // value + 1 is worked out as an int and cut back to a byte. The script passes 255.7, which
    // arrives as 255, and 256 becomes 0. An argument of 256 is refused before the method runs.
    int32_t wrap(uint8_t value) const { return int32_t(uint8_t(value + 1)); }
    // -12.9 arrives as -12, toward zero. -32769 is one below the smallest int16_t and fails the
    // call.
    int32_t shortened(int16_t value) const { return value; }
    // Returned by value: a script that sets t[1] = 99 in the table it got still reads 1 from the
    // next call and from items_at(0). With the table's length of 3 the case gives 3 * 100 + 1 + 1
    // = 302.
    Array<float> values() const { return items; }
    static bool isDelegate(const Variant& value)
    {
        // The kind is tested first, so AsObject is asked only of a Variant that holds an object.
        return value.IsObject() && foundation::core::Cast<foundation::script::IScriptDelegate>(value.AsObject());
    }
    // Tells what the script value became: nil gives an empty Variant, and so does a table, since
    // this parameter is not a container.
    static bool isEmpty(const Variant& value) { return value.IsEmpty(); }
    static double total(const Array<Variant>& values)
    {
        // An element that is not a float takes 1000 off the sum, so a wrong conversion shows in
        // the result: { 1, 2.5 } must give 3.5. For the list with holes the elements after index 2
        // are ignored, as t[3] is nil, and the sum is 1 + 2 = 3.
        double sum = 0;
        for (const Variant& v : values)
            sum += v.Is<float>() ? double(*static_cast<const float*>(v.Data())) : -1000.0;
        return sum;
    }
    // add and addNumber both serve the + operator, told apart by the right operand: another gadget
    // or a number. scale serves * for a number, so gadget * gadget has no match and is refused.
    static Gadget add(const Gadget& a, const Gadget& b) { return Gadget(a.speed + b.speed); }
    static Gadget addNumber(const Gadget& a, float n) { return Gadget(a.speed + n); }
    static Gadget scale(const Gadget& a, float n) { return Gadget(a.speed * n); }
};

// Statics whose parameters are all numbers or bools, the calls that write their arguments into
// Variants kept per method. `reenter` takes its number by reference into the argument Variant, so a
// nested call writing over the outer call's arguments would show in what the outer call returns.
struct Numbers
{
    // Outlives the call that sets it, and the test. It holds a delegate to a script function, so a
    // test that sets it clears it at its end.
    static inline foundation::core::RefPtr<foundation::script::IScriptDelegate> s_hook;
    // Above zero while the hook runs. A call made by the hook then skips the hook, which limits
    // the nesting to one level.
    static inline int s_depth = 0;

    // Adds the arguments up so that a lost one shows: mix(1.5, 2.25, 3.9, true) is 1.5 + 2.25 + 3
    // + 1000 = 1006.75, with 3.9 cut to 3 for the int32_t.
    static double mix(double a, float b, int32_t c, bool d) { return a + double(b) + double(c) + (d ? 1000.0 : 0.0); }
    static int32_t wide(int64_t a, uint32_t b, uint64_t c, int8_t d, uint16_t e)
    {
        // The wide unsigned values are reduced before they are narrowed to int32_t. 2^53 is
        // 9007199254740992 and leaves 992, so the case gives -7 + 12 + 992 - 128 + 65535 = 66404.
        return int32_t(a) + int32_t(b % 1000u) + int32_t(c % 1000u) + int32_t(d) + int32_t(e);
    }
    static void setHook(const Variant& hook)
    {
        s_hook = hook.IsObject() ? foundation::core::RefPtr<foundation::script::IScriptDelegate>(
                                       foundation::core::Cast<foundation::script::IScriptDelegate>(hook.AsObject()))
                                 : nullptr;
    }
    static double reenter(const double& x)
    {
        // x is read after the hook has run; a copy taken earlier would hide an overwrite.
        RunHook();
        return x;
    }
    static bool positive(double x) { return x > 0.0; }
    static inline float s_stored = 0.0f;
    // Returns nothing, and the script must see no result at all: select('#', ...) on the call
    // counts 0.
    static void store(float x) { s_stored = x; }
    // Numbers in, a vector out: the call writes into the method's kept Variants.
    static Float3 reenterPoint(const float& x)
    {
        RunHook();
        return Float3(x, 0.0f, 0.0f);
    }
    static void RunHook()
    {
        if (s_hook && s_depth == 0)
        {
            ++s_depth;
            (void)s_hook->Invoke({});
            --s_depth;
        }
    }
};

// Statics taking texts beside numbers and bools, the calls that read each text in place. `reenter`
// runs the hook (which calls it again with another text) before reading its own.
struct Texts
{
    // A std::string, which needs no engine allocator when the static goes at exit.
    static inline std::string s_last;

    // Copies by length and not up to the first zero byte, so a text such as a, zero, b is kept
    // with all three bytes.
    static void Store(const String& text) { s_last.assign(reinterpret_cast<const char*>(text.Data()), text.Size()); }
    // Takes its text by value where mix and reenter take a reference, so both forms of parameter
    // are called.
    static double keep(String text)
    {
        Store(text);
        return double(text.Size());
    }
    static String last()
    {
        return String(foundation::core::StringView(reinterpret_cast<const char8_t*>(s_last.data()), s_last.size()));
    }
    static double mix(const String& text, int8_t times, bool twice)
    {
        Store(text);
        // mix('abc', 2.9, true) is 3 * 2 * 2 = 12, since 2.9 arrives as 2 in the int8_t. An empty
        // text gives 0 whatever the others are.
        return double(text.Size()) * double(times) * (twice ? 2.0 : 1.0);
    }
    static double reenter(const String& text)
    {
        // The nested call stores its text first and the outer one last, so last returns the outer
        // text if the outer argument came through unharmed.
        Numbers::RunHook();
        Store(text);
        return double(text.Size());
    }
};

// Derives from Gadget to test how names are found: its own members come first, then the base's.
struct Widget : Gadget
{
    // Its own "label" (a number) hides the base's; "describe" is also the name of a method.
    float label = 9.0f;
    // Registered under the name describe, as is the method below. Reading w.describe gives the
    // method, while writing w.describe = 2 is accepted as a property write.
    float describeLevel = 0.0f;
    // A number written to this property is cut to 32 bits and not refused: -3.7 is stored as -3
    // and 2^32 + 5 as 5. Integer parameters of methods refuse a number out of their range.
    int32_t count = 0;
    double level = 0.0;
    bool lit = false;

    String describe() const { return String(u8"widget"); }
    double getLevel() const { return level; }
    // Runs the hook (which may write this property of any widget) before storing.
    void setLevel(double value)
    {
        // The same guard as in RunHook, so a setter called by the hook stores at once. The outer
        // value is stored after the hook, when the nested write has already finished.
        if (Numbers::s_hook && Numbers::s_depth == 0)
        {
            ++Numbers::s_depth;
            (void)Numbers::s_hook->Invoke({});
            --Numbers::s_depth;
        }
        level = value;
    }
};

// Unrelated to Gadget by inheritance, so its values serve as a wrong self for the container
// functions.
struct Stranger
{
    int32_t unused = 0;
};

void RegisterFixtureTypes()
{
    namespace fc = foundation::core;
    // Called before every test in SetUp. The records are function statics, so they are built once
    // for the whole run and keep their addresses.
    fc::RegisterCoreTypes();
    static const bool s_mood = fc::EnumBuilder<Mood>("Mood", "rtti::bindtest")
                                   .Value("Calm", Mood::Calm)
                                   .Value("Angry", Mood::Angry)
                                   .Build();
    (void)s_mood;
    fc::RegisterArrayType<float>();
    // A list parameter of Variants, described as a list of floats: what a script table converts to.
    static const fc::ContainerInfo s_floatList = {&fc::TypeOf<float>(), nullptr, nullptr, nullptr, 0, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr};
    // The type record keeps this pointer, so the container description is a static. It is set
    // again on each call with the same value.
    fc::detail::MutableTypeOf<Array<Variant>>().container = &s_floatList;
    // The chain's order matters: Operator marks the method just before it. pick is given three
    // times to form one family, and Nested gives scripts items_count, items_at and the other items
    // functions, while reading items itself gives nil.
    static const fc::TypeData s_gadget =
        fc::TypeBuilder<Gadget>("Gadget", "rtti::bindtest")
            .Property<&Gadget::speed>("speed")
            .Property<&Gadget::id>("id", fc::PropertyFlags::ReadOnly)
            .Property<&Gadget::label>("label")
            .Property<&Gadget::where>("where")
            .Nested<&Gadget::items>("items")
            .Method<&Gadget::describe>("describe")
            .Method<&Gadget::rename>("rename")
            .Method<&Gadget::baseOnly>("baseOnly")
            .Method<&Gadget::pick0>("pick")
            .Method<&Gadget::pick1>("pick")
            .Method<&Gadget::pick2>("pick")
            .Method<&Gadget::takeMood>("takeMood")
            .Method<&Gadget::wrap>("wrap")
            .Method<&Gadget::shortened>("shortened")
            .Method<&Gadget::values>("values")
            .Method<&Gadget::isDelegate>("isDelegate")
            .Method<&Gadget::isEmpty>("isEmpty")
            .Method<&Gadget::total>("total")
            .Method<&Gadget::add>("add")
            .Operator(fc::MethodOperator::Add)
            .Method<&Gadget::addNumber>("addNumber")
            .Operator(fc::MethodOperator::Add)
            .Method<&Gadget::scale>("scale")
            .Operator(fc::MethodOperator::Mul)
            .Constructor<>()
            .Constructor<float>()
            .BuildInPlace();
    // Names Gadget as its base, which is how scripts reach speed and baseOnly through a widget.
    // label is registered again with another type and hides the base's text.
    static const fc::TypeData s_widget = fc::TypeBuilder<Widget>("Widget", "rtti::bindtest", fc::TypeOf<Gadget>())
                                             .Property<&Widget::label>("label")
                                             .Property<&Widget::describeLevel>("describe")
                                             .Property<&Widget::count>("count")
                                             .Property<&Widget::lit>("lit")
                                             .AccessorProperty<&Widget::getLevel, &Widget::setLevel>("level")
                                             .Method<&Widget::describe>("describe")
                                             .Constructor<>()
                                             .BuildInPlace();
    static const fc::TypeData s_stranger = fc::TypeBuilder<Stranger>("Stranger", "rtti::bindtest")
                                               .Property<&Stranger::unused>("unused")
                                               .Constructor<>()
                                               .BuildInPlace();
    static const fc::TypeData s_numbers = fc::TypeBuilder<Numbers>("Numbers", "rtti::bindtest")
                                              .Method<&Numbers::mix>("mix")
                                              .Method<&Numbers::wide>("wide")
                                              .Method<&Numbers::setHook>("setHook")
                                              .Method<&Numbers::reenter>("reenter")
                                              .Method<&Numbers::positive>("positive")
                                              .Method<&Numbers::store>("store")
                                              .Method<&Numbers::reenterPoint>("reenterPoint")
                                              .Constructor<>()
                                              .BuildInPlace();
    static const fc::TypeData s_texts = fc::TypeBuilder<Texts>("Texts", "rtti::bindtest")
                                            .Method<&Texts::keep>("keep")
                                            .Method<&Texts::last>("last")
                                            .Method<&Texts::mix>("mix")
                                            .Method<&Texts::reenter>("reenter")
                                            .Constructor<>()
                                            .BuildInPlace();
    (void)s_texts;
    (void)s_numbers;
    (void)s_gadget;
    (void)s_widget;
    (void)s_stranger;
}

} // namespace bindtest

namespace {

namespace fc = foundation::core;
namespace fs = foundation::script;
namespace luavm = foundation::script::luavm;

class LuauBinding : public test::LuauFixture
{
protected:
    void SetUp() override
    {
        bindtest::RegisterFixtureTypes();
        manager = fs::CreateLuauScriptManager(fc::DefaultAllocator());
        for (const fc::TypeInfo* type : {&fc::TypeOf<bindtest::Mood>(), &fc::TypeOf<bindtest::Gadget>(),
                                         &fc::TypeOf<bindtest::Widget>(), &fc::TypeOf<bindtest::Stranger>(),
                                         &fc::TypeOf<bindtest::Numbers>(), &fc::TypeOf<bindtest::Texts>()})
            manager->RegisterType(*type);
        // Comes after the last RegisterType and before the context is made from the manager.
        manager->FinalizeTypes();
        context = manager->CreateContext();
        ASSERT_NE(context, nullptr);
        // Uncaught errors from here on land in errors, where the tests count and read them.
        context->SetErrorHandler(&errors);
    }
};

// Each script returns a text; raised errors come back as "error: " and the message. pcall keeps the
// message whole: the chunk and line of the script function that made the failing call lead it, and
// nothing does when pcall itself called the bound function, so the exact strings are compared.
struct Case
{
    const char* what;
    const char* body;
    // Compared as text, so a number appears the way the script turns it into one: 4 and not 4.0.
    const char* expected;
};

// The cases run in this order in one context, so static state such as the last stored text carries
// over, and cases that check it store a text first. A property write with a value of the wrong
// type gives the same message as a write to a read-only one. A wrong count, a wrong type or a
// number out of range fails a method call with one common message; a missing self and an arity
// that no overload has get messages of their own.
const Case kCases[] = {
    {"enum table", "return Mood.Angry", "2"},
    {"constructor", "return Gadget.new().speed", "1.5"},
    {"constructor with argument", "return Gadget.new(4).speed", "4"},
    {"no constructor of that arity", "return select(2, pcall(Gadget.new, 1, 2))", "no matching reflected constructor"},
    {"arity family 0", "return Gadget.new():pick()", "0"},
    {"arity family 1", "return Gadget.new():pick(5)", "5"},
    {"arity family 2", "return Gadget.new():pick(5, 6)", "11"},
    {"arity family error", "local g = Gadget.new() return select(2, pcall(g.pick, g, 1, 2, 3))",
     "no overload of this method takes that many arguments"},
    {"derived hides base", "return Widget.new():describe()", "widget"},
    {"base method not hidden", "return Widget.new():baseOnly()", "base"},
    {"base keeps its own", "return Gadget.new():describe()", "gadget"},
    {"derived reads base property", "return Widget.new().speed", "1.5"},
    {"container count", "return Gadget.new():items_count()", "3"},
    {"container at", "return Gadget.new():items_at(1)", "2"},
    {"container at count is nil", "return tostring(Gadget.new():items_at(3))", "nil"},
    {"container at negative is nil", "return tostring(Gadget.new():items_at(-1))", "nil"},
    {"container add", "local g = Gadget.new() local added = g:items_add() return added + g:items_count()", "4"},
    {"container remove and move",
     "local g = Gadget.new() g:items_removeAt(0) g:items_move(0, 1) return g:items_at(0) * 10 + g:items_at(1)", "32"},
    {"nested container property reads nil", "return tostring(Gadget.new().items)", "nil"},
    {"unknown property reads nil", "return tostring(Gadget.new().nothing)", "nil"},
    {"property write", "local g = Gadget.new() g.speed = 2.25 return g.speed", "2.25"},
    {"text property", "local g = Gadget.new() g.label = 'lamp' return g.label", "lamp"},
    {"wrong type write", "local g = Gadget.new() return select(2, pcall(function() g.speed = 'fast' end))",
     "probe:2: property is read-only"},
    {"read-only write", "local g = Gadget.new() return select(2, pcall(function() g.id = 3 end))",
     "probe:2: property is read-only"},
    {"unknown write", "local g = Gadget.new() return select(2, pcall(function() g.nothing = 3 end))",
     "probe:2: no such reflected property"},
    {"add with the value on the left", "return (Gadget.new(2) + Gadget.new(3)).speed", "5"},
    {"add a number", "return (Gadget.new(2) + 1).speed", "3"},
    {"number on the left", "return select(2, pcall(function() return 1 * Gadget.new() end))",
     "probe:2: the left operand of this operator is not the type that defines it"},
    {"no operator for that operand", "return select(2, pcall(function() return Gadget.new() * Gadget.new() end))",
     "probe:2: no operator of this type takes that right operand"},
    {"function arrives as a delegate", "return Gadget.isDelegate(function() end)", "true"},
    {"table for a non-container parameter", "return Gadget.isEmpty({ 1, 2 })", "true"},
    {"table for an array parameter", "return Gadget.total({ 1, 2.5 })", "3.5"},
    {"a list with holes stops at its first gap",
     "local t = { 1, 2 } for k = 2, 30 do t[2 ^ k] = 1 end return Gadget.total(t)", "3"},
    {"statics through an instance", "return Gadget.new().isEmpty(nil)", "true"},
    {"array is a fresh table",
     "local g = Gadget.new() local t = g:values() t[1] = 99 return #t * 100 + g:values()[1] + g:items_at(0)", "302"},
    {"enum parameter", "local g = Gadget.new() return g:takeMood(Mood.Angry)", "2"},
    {"uint8 parameter truncates to its width", "return Gadget.new():wrap(255.7)", "0"},
    {"int16 parameter", "return Gadget.new():shortened(-12.9)", "-12"},
    {"Float3 crosses as a vector", "local w = Gadget.new().where return type(w) .. typeof(w) .. w.y", "vectorvector2"},
    {"method with a dot on another type", "local f = Widget.new().describe return select(2, pcall(f, Gadget.new()))",
     "method called without a bound self (use ':')"},
    {"method with a dot on a number", "local g = Gadget.new() return select(2, pcall(g.describe, 5))",
     "method called without a bound self (use ':')"},
    {"method with a dot on a vector", "local g = Gadget.new() return select(2, pcall(g.describe, vector.one))",
     "method called without a bound self (use ':')"},
    {"container op on another type",
     "local f = Gadget.new().items_count return select(2, pcall(f, Stranger.new()))",
     "container op called without a bound self (use ':')"},
    {"base method on a derived self with a dot", "local f = Gadget.new().baseOnly return f(Widget.new())", "base"},
    {"metatable is out of reach", "return tostring(getmetatable(Gadget.new()))", "false"},
    {"typeof a reflected value", "return typeof(Gadget.new())", "userdata"},
    // Number and bool arguments written into the method's kept Variants, and every call that cannot
    // be: each must see exactly what it was given, and fail as a converted call fails.
    {"numbers of each kind", "return Numbers.mix(1.5, 2.25, 3.9, true)", "1006.75"},
    {"the next call sees its own arguments",
     "Numbers.mix(1.5, 2.25, 3.9, true) return Numbers.mix(-1, 0.5, -2.9, false)", "-2.5"},
    {"integers of every width truncate toward zero", "return Numbers.wide(-7.9, 12.5, 2^53, -128.5, 65535.9)",
     "66404"},
    // A number that does not fit its integer parameter is refused, never wrapped onto another value
    // (an index 2^32 onto 0); each call below fails on one argument.
    {"integers outside their width fail the call",
     "local n = 0\n"
     "if not pcall(Numbers.wide, 2^63, 0, 0, 0, 0) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0, 2^32, 0, 0, 0) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0, -1, 0, 0, 0) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0, 0, 2^64, 0, 0) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0, 0, 0, 128, 0) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0, 0, 0, 0, 65536) then n += 1 end\n"
     "if not pcall(Numbers.wide, 0/0, 0, 0, 0, 0) then n += 1 end\n"
     "if not pcall(Numbers.mix, 0, 0, 2^31, true) then n += 1 end\n"
     "if not pcall(Numbers.mix, 0, 0, -1e300, true) then n += 1 end\n"
     "local g = Gadget.new()\n"
     "if not pcall(g.wrap, g, 256) then n += 1 end\n"
     "if not pcall(g.shortened, g, -32769) then n += 1 end\n"
     "return n .. ' ' .. select(2, pcall(g.wrap, g, 0/0))",
     "11 reflected method invocation failed"},
    {"too few arguments", "return select(2, pcall(Numbers.mix, 1, 2, 3))", "reflected method invocation failed"},
    {"too many arguments", "return select(2, pcall(Numbers.mix, 1, 2, 3, true, 5))",
     "reflected method invocation failed"},
    {"a number for a bool", "return select(2, pcall(Numbers.mix, 1, 2, 3, 1))", "reflected method invocation failed"},
    {"a bool for a number", "return select(2, pcall(Numbers.mix, true, 2, 3, true))",
     "reflected method invocation failed"},
    {"a text for a number", "return select(2, pcall(Numbers.mix, '1', 2, 3, true))",
     "reflected method invocation failed"},
    {"a bool result", "return tostring(Numbers.positive(2)) .. tostring(Numbers.positive(-1))", "truefalse"},
    {"no result", "return select('#', Numbers.store(2.5)) .. ',' .. select('#', Numbers.reenter(1))", "0,1"},
    {"numbers in, a vector out", "return Numbers.reenterPoint(2.5).x", "2.5"},
    {"a bool property", "local w = Widget.new() local a = w.lit w.lit = true return tostring(a) .. tostring(w.lit)",
     "falsetrue"},
    {"a number for a bool property", "local w = Widget.new() return select(2, pcall(function() w.lit = 1 end))",
     "probe:2: property is read-only"},
    {"a failed call leaves the next one sound",
     "pcall(Numbers.mix, 1, 2, 'x', true) return Numbers.mix(4, 3, 2, false)", "9"},
    {"an overload family member with wrong types", "return select(2, pcall(Gadget.new().pick, Gadget.new(), 'a'))",
     "reflected method invocation failed"},
    {"an overload family past every planned count",
     "local g = Gadget.new() return select(2, pcall(g.pick, g, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10))",
     "no overload of this method takes that many arguments"},
    {"an overload family member without self", "return select(2, pcall(Gadget.new().pick, 5, 6))",
     "method called without a bound self (use ':')"},
    // Texts beside numbers and bools, read in place: each call sees exactly its own, and a call that
    // cannot be made so fails as a converted call fails.
    {"a text arrives whole", "return Texts.keep('a\\0b') .. ',' .. #Texts.last() .. ',' .. Texts.last():byte(2)",
     "3,3,0"},
    {"a long text arrives whole", "Texts.keep(string.rep('xy', 5000)) return #Texts.last() .. Texts.last():sub(-3)",
     "10000yxy"},
    {"texts, numbers and bools", "return Texts.mix('abc', 2.9, true) .. ',' .. Texts.mix('', 5, false)", "12,0"},
    {"a text method of an instance", "local g = Gadget.new() g:rename('lamp') return g.label", "lamp"},
    {"a text method with a dot", "local g = Gadget.new() return select(2, pcall(g.rename, 'lamp'))",
     "method called without a bound self (use ':')"},
    {"texts and numbers that do not suit fail the call",
     "local n = 0 Texts.keep('kept')\n"
     "if not pcall(Texts.keep, 5) then n += 1 end\n"
     "if not pcall(Texts.keep, nil) then n += 1 end\n"
     "if not pcall(Texts.keep) then n += 1 end\n"
     "if not pcall(Texts.keep, 'a', 'b') then n += 1 end\n"
     "if not pcall(Texts.mix, 'a', '2', true) then n += 1 end\n"
     "if not pcall(Texts.mix, 'a', 128, true) then n += 1 end\n"
     "if not pcall(Texts.mix, 'a', 1, 1) then n += 1 end\n"
     "return n .. ' ' .. select(2, pcall(Texts.keep, 5)) .. ' ' .. Texts.last()",
     "7 reflected method invocation failed kept"},
    // Arguments, selves, keys and results go straight between the VM's slots and the call: every
    // kind of value must read as the VM's own functions read it.
    {"numbers cross unchanged",
     "local r = Numbers.reenter local n = r(0/0)\n"
     "return 1/r(-0) .. ',' .. r(math.huge) .. ',' .. r(-math.huge) .. ',' .. tostring(n ~= n) .. ',' .. r(-2^1023) .. "
     "',' .. r(5e-324)",
     "-inf,inf,-inf,true,-8.98846567431158e+307,5e-324"},
    {"a self of every other kind is refused",
     "local g = Gadget.new() local f = g.describe local n = 0\n"
     "for _, s in { 1, 'x', true, {}, f, coroutine.create(f), vector.one } do if not pcall(f, s) then n += 1 end end\n"
     "return n .. ' ' .. select(2, pcall(f, coroutine.create(f)))",
     "7 method called without a bound self (use ':')"},
    {"keys of other kinds are no property", "local g = Gadget.new() return tostring(g[true]) .. tostring(g[g]) .. tostring(g[1.5])",
     "nilnilnil"},
    {"calls from a coroutine",
     "local co = coroutine.wrap(function(a) local g = Gadget.new() g.speed = a local t = Texts.keep('co')\n"
     "return g.speed + Numbers.reenter(a) + t end) return co(2)",
     "6"},
    {"many texts in a row",
     "local n = 0 for i = 1, 40 do n += Texts.keep(string.rep('a', i % 5)) end\n"
     "return n .. ',' .. Texts.keep('a\\0b') .. ',' .. Texts.last():byte(2) .. ',' .. select(2, pcall(Texts.keep, 7))",
     "80,3,0,reflected method invocation failed"},
    // Properties found by their name's identity in the type's index.
    {"a derived property hides the base's of its name", "local w = Widget.new() w.label = 3.5 return w.label + 1",
     "4.5"},
    {"the base keeps its own property", "local g = Gadget.new() g.label = 'x' return g.label", "x"},
    {"a method hides a property of its name on reads", "local w = Widget.new() w.describe = 2 return w:describe()",
     "widget"},
    {"numbers written to an integer truncate to its width",
     "local w = Widget.new() w.count = -3.7 local a = w.count w.count = 2^32 + 5 return a .. ',' .. w.count", "-3,5"},
    {"a text written to a number property",
     "local w = Widget.new() return select(2, pcall(function() w.count = '1' end))", "probe:2: property is read-only"},
    {"a number key reads nil", "return tostring(Gadget.new()[1])", "nil"},
    {"a number key is not a property", "local g = Gadget.new() return select(2, pcall(function() g[1] = 2 end))",
     "probe:2: no such reflected property"},
    {"a key made at run time", "local g = Gadget.new() local k = 'spe' .. 'ed' g[k] = 4 return g[k]", "4"},
};

TEST_F(LuauBinding, ScriptsOverFixtureTypes)
{
    for (const Case& c : kCases)
        EXPECT_EQ(Eval(c.body), c.expected) << c.what;
}

// A bound function's error names the script line of the call that failed, as an error raised in
// script code does: caught, the message leads with "<chunk>:<line>: "; uncaught, the report carries
// that line, so the runtime can point at it.
TEST_F(LuauBinding, ErrorsNameTheScriptLineOfTheFailingCall)
{
    const Case caught[] = {
        {"a call as a statement", "local ok, e = pcall(function()\nlocal g = Gadget.new()\ng:pick(1, 2, 3)\nend)\nreturn e",
         "probe:4: no overload of this method takes that many arguments"},
        {"a call in an expression", "return select(2, pcall(function()\n\nlocal n = Numbers.mix(1, 2, 3) + 1\nend))",
         "probe:4: reflected method invocation failed"},
        {"a call without its self", "return select(2, pcall(function()\nlocal g = Gadget.new()\nlocal d = g.describe(5)\nend))",
         "probe:4: method called without a bound self (use ':')"},
        {"a constructor", "return select(2, pcall(function()\n\n\nlocal made = Gadget.new(1, 2)\nend))",
         "probe:5: no matching reflected constructor"},
        {"a container op", "local f = Gadget.new().items_count\nreturn select(2, pcall(function()\nf(5)\nend))",
         "probe:4: container op called without a bound self (use ':')"},
        {"a call in tail position", "return select(2, pcall(function()\nlocal g = Gadget.new()\nreturn g:pick(1, 2, 3)\nend))",
         "probe:4: no overload of this method takes that many arguments"},
        {"a call in tail position with its values",
         "local g = Gadget.new()\nlocal function two() return select(2, pcall(function() return g:pick(1, 2, 3) end)) end\n"
         "local function both() return 1, two() end\nlocal a, b = both()\nreturn a .. ' ' .. b",
         "1 probe:3: no overload of this method takes that many arguments"},
    };
    for (const Case& c : caught)
        EXPECT_EQ(Eval(c.body), c.expected) << c.what;

    // The entries are cleared so that the count below covers the uncaught error alone.
    errors.entries.clear();
    ASSERT_TRUE(Load("local g = Gadget.new()\n"
                     "function update()\n"
                     "    g:pick(1)\n"
                     "    Numbers.mix(1, 2, 3)\n"
                     "end\n",
                     "scripts/Game.luau")
                    .IsOk());
    EXPECT_EQ(Call("update").Error(), fc::ErrorCode::Unknown);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, fs::ScriptErrorKind::Runtime);
    // The entry's source is the function that was called from the engine, while the message leads
    // with the chunk's name.
    EXPECT_EQ(errors.entries[0].source, "update");
    EXPECT_EQ(errors.entries[0].line, 4);
    EXPECT_EQ(errors.entries[0].message, "scripts/Game.luau:4: reflected method invocation failed");

    // Raised while the chunk itself runs: reported under the chunk's name with the same line.
    errors.entries.clear();
    // The third line writes the read-only id, and since loading also runs the chunk, Load itself
    // returns the error.
    EXPECT_EQ(Load("local g = Gadget.new()\n\ng.id = 3\n", "Loader").Code(), fc::ErrorCode::Unknown);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].source, "Loader");
    EXPECT_EQ(errors.entries[0].line, 3);
    EXPECT_EQ(errors.entries[0].message, "Loader:3: property is read-only");
}

// If both calls wrote to the same argument storage, the outer one would return 7 in place of 5.
// The last call, with 9, runs the hook once more and shows that later calls are in order too.
TEST_F(LuauBinding, ACallReenteredFromTheEngineKeepsItsArguments)
{
    // The outer reenter(5) runs the hook, which calls reenter(7) while the outer call is in progress.
    EXPECT_EQ(Eval("Numbers.setHook(function() inner = Numbers.reenter(7) end)\n"
                   "local outer = Numbers.reenter(5)\n"
                   "return outer .. ',' .. inner .. ',' .. Numbers.reenter(9)"),
              "5,7,9");
    // The hook is static and would be called in later tests too. It is released here, while the
    // context its function belongs to still exists.
    bindtest::Numbers::s_hook = nullptr;
}

// The texts have different lengths, 5 for outer and 10 for inner text, so each returned size shows
// which text the call read. last gives outer because the outer call stores after the hook.
TEST_F(LuauBinding, ATextCallReenteredFromTheEngineKeepsItsText)
{
    EXPECT_EQ(Eval("Numbers.setHook(function() inner = Texts.reenter('inner text') end)\n"
                   "local outer = Texts.reenter('outer')\n"
                   "return outer .. ',' .. inner .. ',' .. Texts.last()"),
              "5,10,outer");
    bindtest::Numbers::s_hook = nullptr;
}

// Argument and result are both at stake here: the nested call reads 7 and makes its vector between
// the start of the outer call and the making of its own.
TEST_F(LuauBinding, ACallWithAVectorResultReenteredFromTheEngineKeepsItsArguments)
{
    EXPECT_EQ(Eval("Numbers.setHook(function() inner = Numbers.reenterPoint(7).x end)\n"
                   "local outer = Numbers.reenterPoint(5).x\n"
                   "return outer .. ',' .. inner .. ',' .. Numbers.reenterPoint(9).x"),
              "5,7,9");
    bindtest::Numbers::s_hook = nullptr;
}

// w and v are globals so that the hook can reach v. Both writes go through the same setter, and
// with one shared argument the outer write would store 7 in w.
TEST_F(LuauBinding, APropertyWriteReenteredFromTheEngineKeepsItsValue)
{
    // The setter of w.level runs the hook, which writes v.level while the outer write is in progress.
    EXPECT_EQ(Eval("w, v = Widget.new(), Widget.new()\n"
                   "Numbers.setHook(function() v.level = 7 end)\n"
                   "w.level = 5\n"
                   "return w.level .. ',' .. v.level"),
              "5,7");
    bindtest::Numbers::s_hook = nullptr;
}

TEST_F(LuauBinding, EnumParametersArriveAsTheirOwnType)
{
    // The script returns the gadget itself, so lastMood can be read in C++. 2.9 is cut to 2, which
    // is Angry.
    ASSERT_TRUE(Load("gadget = Gadget.new()\nfunction probe() gadget:takeMood(2.9) return gadget end").IsOk());
    auto result = Call("probe");
    ASSERT_TRUE(result.HasValue()) << LastMessage();
    ASSERT_TRUE(result.Value().Is<bindtest::Gadget>());
    EXPECT_EQ(static_cast<const bindtest::Gadget*>(result.Value().Data())->lastMood, bindtest::Mood::Angry);
    // The exact enumeration value, of the enumeration's own record.
    auto* luau = static_cast<fs::LuauScriptContext*>(context.Get());
    // Calls the conversion directly with the wanted type. The number pushed is at index -1 and is
    // popped afterwards, which leaves the stack as it was.
    luavm::PushNumber(luau->State(), 2.0);
    const fc::Variant mood = luau->ToVariantForParam(luau->State(), -1, &fc::TypeOf<bindtest::Mood>());
    luavm::Pop(luau->State(), 1);
    ASSERT_TRUE(mood.Is<bindtest::Mood>());
    EXPECT_EQ(*static_cast<const bindtest::Mood*>(mood.Data()), bindtest::Mood::Angry);
}

TEST_F(LuauBinding, ValuesKeepTheirCopyAndTheirDestructorRuns)
{
    bindtest::Gadget gadget;
    gadget.label = fc::String(u8"a label long enough to leave the inline storage of its string");
    // The context is given a Variant made from a copy, so the script's write to held must not show
    // in gadget.
    context->SetGlobal(u8"held", fc::Variant::From(gadget));
    EXPECT_EQ(Eval("held.label = 'changed' return held.label"), "changed");
    EXPECT_EQ(test::Std(gadget.label.GetView()), "a label long enough to leave the inline storage of its string");
    const fc::Variant back = context->GetGlobal(u8"held");
    ASSERT_TRUE(back.Is<bindtest::Gadget>());
    EXPECT_EQ(test::Std(static_cast<const bindtest::Gadget*>(back.Data())->label.GetView()), "changed");
    // Overwriting the global takes away the script's reference, so the collection that follows can
    // destroy the value.
    context->SetGlobal(u8"held", fc::Variant());
    Luau().CollectGarbage(); // the leak checker sees a copy left behind
}

TEST_F(LuauBinding, ClosuresCarryTheirDebugNames)
{
    auto* luau = static_cast<fs::LuauScriptContext*>(context.Get());
    lua_State* L = luau->State();
    // One expression for each sort of bound function; the function it ends in is returned and not
    // called. pick has three overloads and gets the family name, while describe has one.
    const std::pair<const char*, const char*> probes[] = {
        {"return Gadget.new", "reflected_new"},
        {"return Gadget.isEmpty", "reflected_static"},
        {"return Gadget.new().describe", "reflected_method"},
        {"return Gadget.new().pick", "reflected_method_family"},
        {"return Gadget.new().items_at", "reflected_container_op"},
    };
    for (const auto& [body, name] : probes)
    {
        // Each turn defines probe anew; running it leaves the bound function on top of the stack.
        ASSERT_TRUE(Load(std::string("function probe() ") + body + " end", "probe").IsOk());
        ASSERT_EQ(luau->Lookup(0, u8"probe"), luavm::kStatusOk);
        ASSERT_EQ(luau->RunCallable(1), luavm::kStatusOk);
        const char* found = fs::LuauBindingDebugName(L, -1);
        EXPECT_STREQ(found ? found : "<none>", name) << body;
        // Takes the function off again, so each turn begins with the same stack.
        luavm::Pop(L, 1);
    }
    // A number is no bound function and must give null, not a name.
    luavm::PushNumber(L, 1);
    EXPECT_EQ(fs::LuauBindingDebugName(L, -1), nullptr);
    luavm::Pop(L, 1);
}

} // namespace
