#include "AngelScriptTestSupport.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/ContainerAccess.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::script;
using angel_test::AngelFixture;

namespace angel_binding_test {

struct Vec
{
    float x = 0.0f;
    static Vec Add(Vec a, float b) { return Vec{a.x + b}; }
    static Vec Neg(Vec a) { return Vec{-a.x}; }
};

struct Scalar
{
    float x = 0.0f;
    static float Add(Scalar a, float b) { return a.x + b; }
};

struct Counter
{
    int stored = 7;
    float _x1 = 0.0f;
    Array<int> items;
    int Count() const { return stored; }
};

struct Maker
{
    float x = 0.0f;
    static Maker Make(float x) { return Maker{x}; }
};

struct Digit
{
    float x = 0.0f;
};
struct Dashed
{
    float x = 0.0f;
};

// Arguments of every primitive size, recorded as the reflected call received them.
struct Mixed
{
    bool b = false;
    int8_t c = 0;
    double d = 0.0;
    uint16_t w = 0;
    float f = 0.0f;
    int64_t l = 0;
    int i = 0;
};
inline Mixed g_mixed;

struct Mixer
{
    static int Mix(bool b, int8_t c, double d, uint16_t w, float f, int64_t l, int i)
    {
        g_mixed = Mixed{b, c, d, w, f, l, i};
        return i;
    }
};

// Members whose reflected functions fail, to show what a script sees then.
struct Failing
{
    float x = 0.0f;
};

// Counts its live copies, so a script that drops a reference to one shows as a copy left alive.
struct Tracked
{
    static inline int live = 0;
    float x = 0.0f;
    Tracked() { ++live; }
    Tracked(Tracked const& other) : x(other.x) { ++live; }
    Tracked(Tracked&& other) noexcept : x(other.x) { ++live; }
    Tracked& operator=(Tracked const&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --live; }
    int Absorb(Tracked other, Tracked more) const { return static_cast<int>(x + other.x + more.x); }
    static Tracked Add(Tracked a, Tracked b)
    {
        Tracked sum;
        sum.x = a.x + b.x;
        return sum;
    }
};

// Text returned by value from methods, a property and a list, past the short-string size and within it.
struct Label
{
    String text;
    Array<String> lines;
    Tracked pin;
    String Greet(String const& who) const
    {
        String out(text);
        out.Append(who.GetView());
        return out;
    }
    static String Shout(int times)
    {
        String out;
        for (int i = 0; i < times; ++i)
            out.Append(StringView(u8"hey!"));
        return out;
    }
};

// Statics answering a Variant, as a component's "of" does: only the one that names what its Variant
// holds can be declared.
struct Finder
{
    static Variant Found(float x) { return Variant::From(Vec{x}); }
    static Variant Unnamed(float x) { return Variant::From(Vec{x}); }
};

// A Vec with more to it, reflected as deriving from Vec.
struct Vec2 : Vec
{
    float y = 0.0f;
};

// A list of one element that reads as nothing, as a null entry of a list of objects does.
struct Gaps
{
};

template <typename T>
Variant ListOf(T element)
{
    Array<T> list;
    list.PushBack(element);
    return Variant::From(static_cast<Array<T>&&>(list));
}

// A list of two texts, which no numeric script array can hold.
inline Variant TwoWords()
{
    Array<String> words;
    words.PushBack(String(StringView(u8"one")));
    words.PushBack(String(StringView(u8"two")));
    return Variant::From(static_cast<Array<String>&&>(words));
}

// Statics whose Variant keeps or breaks the promise of the type they are declared to answer.
struct Promiser
{
    static Variant Same(float x) { return Variant::From(Vec{x}); }
    static Variant Derived(float x)
    {
        Vec2 v;
        v.x = x;
        v.y = -x;
        return Variant::From(v);
    }
    static Variant Other(float x) { return Variant::From(Scalar{x}); }
    static Variant Small(float x) { return Variant::From(Vec{x}); }
    static Variant Listed(float x) { return ListOf(Vec{x}); }
    // Declared to answer lists of numbers, and a list of lists, which no script array holds.
    static Variant Counts() { return TwoWords(); }
    static Variant Weights() { return TwoWords(); }
    static Variant Grid() { return ListOf(Array<int>()); }
    // Declared to answer a list of Vecs: one holding a Vec, a Vec2, nothing or a Scalar.
    static Variant Elements(int which)
    {
        Vec2 derived;
        derived.x = 1.5f;
        switch (which)
        {
        case 0: return ListOf(Vec{2.5f});
        case 1: return ListOf(derived);
        case 2: return Variant::From(Gaps{});
        default: return ListOf(Scalar{3.5f});
        }
    }
};

// A value whose factory and in-place add answer a Scalar for a negative number, as a Variant
// that breaks its promise would.
struct Morph
{
    float x = 0.0f;
    static Variant Make(float x) { return x < 0.0f ? Variant::From(Scalar{x}) : Variant::From(Morph{x}); }
    static Variant Add(Morph a, float b)
    {
        return b < 0.0f ? Variant::From(Scalar{b}) : Variant::From(Morph{a.x + b});
    }
};

} // namespace angel_binding_test

namespace {

namespace bt = angel_binding_test;

uint32_t g_factoryArgs = 0;

core::TypeInfo const& VecType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Vec>("Vec", "angel_binding_test")
                                             .Property<&bt::Vec::x>("x")
                                             .Constructor<>()
                                             .Constructor<float>()
                                             .Method<&bt::Vec::Add>("Add")
                                             .Operator(core::MethodOperator::Add)
                                             .Method<&bt::Vec::Neg>("Neg")
                                             .Operator(core::MethodOperator::Neg)
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Vec>();
}

core::TypeInfo const& ScalarType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Scalar>("Scalar", "angel_binding_test")
                                             .Method<&bt::Scalar::Add>("Add")
                                             .Operator(core::MethodOperator::Add)
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Scalar>();
}

core::TypeInfo const& CounterType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Counter>("Counter", "angel_binding_test")
                                             .Constructor<>()
                                             .ComputedProperty<&bt::Counter::Count>("count")
                                             .Property<&bt::Counter::_x1>("_x1")
                                             .Nested<&bt::Counter::items>("items")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Counter>();
}

core::TypeInfo const& MakerType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Maker>("Maker", "angel_binding_test")
                                             .Attribute("scriptName", static_cast<const char*>("V"))
                                             .Property<&bt::Maker::x>("x")
                                             .Method<&bt::Maker::Make>("Make")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Maker>();
}

core::TypeInfo const& DigitType()
{
    static const core::TypeData s_type =
        core::TypeBuilder<bt::Digit>("2D", "angel_binding_test").Property<&bt::Digit::x>("x").BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Digit>();
}

core::TypeInfo const& DashedType()
{
    static const core::TypeData s_type =
        core::TypeBuilder<bt::Dashed>("my-type", "angel_binding_test").Property<&bt::Dashed::x>("x").BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Dashed>();
}

core::TypeInfo const& MixerType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Mixer>("Mixer", "angel_binding_test")
                                             .Method<&bt::Mixer::Mix>("Mix")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Mixer>();
}

core::TypeInfo const& LabelType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Label>("Label", "angel_binding_test")
                                             .Constructor<>()
                                             .Property<&bt::Label::text>("text")
                                             .Nested<&bt::Label::lines>("lines")
                                             .Property<&bt::Label::pin>("pin")
                                             .Method<&bt::Label::Greet>("Greet")
                                             .Method<&bt::Label::Shout>("Shout")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Label>();
}

core::TypeInfo const& TrackedType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Tracked>("Tracked", "angel_binding_test")
                                             .Constructor<>()
                                             .Property<&bt::Tracked::x>("x")
                                             .Method<&bt::Tracked::Absorb>("Absorb")
                                             .Method<&bt::Tracked::Add>("Add")
                                             .Operator(core::MethodOperator::Add)
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Tracked>();
}

core::TypeInfo const& FinderType()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Finder>("Finder", "angel_binding_test")
                                             .Method<&bt::Finder::Found>("Found")
                                             .Returns<bt::Vec>()
                                             .Method<&bt::Finder::Unnamed>("Unnamed")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Finder>();
}

core::TypeInfo const& Vec2Type()
{
    static const core::TypeData s_type = core::TypeBuilder<bt::Vec2>("Vec2", "angel_binding_test", VecType())
                                             .Property<&bt::Vec2::y>("y")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Vec2>();
}

core::TypeInfo const& PromiserType()
{
    static const bool s_lists = [] {
        core::RegisterArrayType<bt::Vec>();
        core::RegisterArrayType<bt::Vec2>();
        core::RegisterArrayType<bt::Scalar>();
        static const core::ContainerInfo s_gaps = {&VecType(),
                                                   [](core::Instance) -> uint64_t { return 1; },
                                                   [](core::Instance, uint64_t) { return Variant(); },
                                                   nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        core::detail::MutableTypeOf<bt::Gaps>().container = &s_gaps;
        return true;
    }();
    (void)s_lists;
    static const core::TypeData s_type = core::TypeBuilder<bt::Promiser>("Promiser", "angel_binding_test")
                                             .Method<&bt::Promiser::Same>("Same")
                                             .Returns<bt::Vec>()
                                             .Method<&bt::Promiser::Derived>("Derived")
                                             .Returns<bt::Vec>()
                                             .Method<&bt::Promiser::Other>("Other")
                                             .Returns<bt::Vec>()
                                             .Method<&bt::Promiser::Small>("Small")
                                             .Returns<bt::Label>()
                                             .Method<&bt::Promiser::Listed>("Listed")
                                             .Returns<bt::Vec>()
                                             .Method<&bt::Promiser::Elements>("Elements")
                                             .Returns<Array<bt::Vec>>()
                                             .Method<&bt::Promiser::Counts>("Counts")
                                             .Returns<Array<int>>()
                                             .Method<&bt::Promiser::Weights>("Weights")
                                             .Returns<Array<double>>()
                                             .Method<&bt::Promiser::Grid>("Grid")
                                             .Returns<Array<Array<int>>>()
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<bt::Promiser>();
}

// The Warning lines of the script category logged while alive.
class ScriptWarnings final : public core::ILogSink
{
public:
    ScriptWarnings() { core::GlobalLogger().AddSink(this); }
    ~ScriptWarnings() override { core::GlobalLogger().RemoveSink(this); }
    ScriptWarnings(const ScriptWarnings&) = delete;
    ScriptWarnings& operator=(const ScriptWarnings&) = delete;

    void Write(core::LogLevel level, StringView category, StringView message) override
    {
        if (level == core::LogLevel::Warning && test::Std(category) == "Script")
            lines.push_back(test::Std(message));
    }

    // The lines that contain `text`.
    std::vector<std::string> Naming(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    std::vector<std::string> lines;
};

core::TypeInfo const* FailingParam() { return &core::TypeOf<bt::Failing>(); }
core::TypeInfo const* FloatParam() { return &core::TypeOf<float>(); }
core::TypeInfo const* IntParam() { return &core::TypeOf<int>(); }

// Morph with a factory answering what Morph::Make does, which the builder's factories cannot.
core::TypeInfo const& MorphType()
{
    static const core::ParamInfo s_float[1] = {{&FloatParam, ""}};
    static const core::ConstructorInfo s_constructors[1] = {
        {s_float, 1, [](Span<Variant const> args) -> Result<Variant> {
             const bool given = args.Size() == 1 && args[0].Is<float>();
             return bt::Morph::Make(given ? *static_cast<float const*>(args[0].Data()) : 0.0f);
         }}};
    static const core::TypeData s_type = core::TypeBuilder<bt::Morph>("Morph", "angel_binding_test")
                                             .Property<&bt::Morph::x>("x")
                                             .Method<&bt::Morph::Add>("Add")
                                             .Returns<bt::Morph>()
                                             .Operator(core::MethodOperator::Add)
                                             .BuildInPlace();
    static const bool s_made = [] {
        core::TypeInfo& record = core::detail::MutableTypeOf<bt::Morph>();
        record.constructors = s_constructors;
        record.constructorCount = 1;
        return true;
    }();
    (void)s_type;
    (void)s_made;
    return core::TypeOf<bt::Morph>();
}

// A factory of 17 floats that counts what it receives, a setter, a method and an operator that fail.
core::TypeInfo const& FailingType()
{
    static const core::ParamInfo s_seventeen[17] = {
        {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""},
        {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""},
        {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}, {&FloatParam, ""}};
    static const core::ParamInfo s_operands[2] = {{&FailingParam, ""}, {&FloatParam, ""}};
    static const core::ParamInfo s_int[1] = {{&IntParam, ""}};
    static const core::ConstructorInfo s_constructors[2] = {
        {nullptr, 0, [](Span<Variant const>) -> Result<Variant> { return Variant::From(bt::Failing{}); }},
        {s_seventeen, 17,
         [](Span<Variant const> args) -> Result<Variant> {
             g_factoryArgs = static_cast<uint32_t>(args.Size());
             return Variant::From(bt::Failing{});
         }}};
    static const core::PropertyInfo s_properties[1] = {
        {"x", &core::TypeOf<float>(), core::PropertyFlags::None,
         [](core::Instance const&) { return Variant::From(1.5f); },
         [](core::Instance const&, Variant const&) { return core::Status(ErrorCode::NotSupported); }, nullptr, nullptr, 0}};
    static const core::MethodInfo s_methods[2] = {
        {"Poke", &IntParam, s_int, 1, false, false,
         [](core::Instance const&, Span<Variant const>) -> Result<Variant> { return ErrorCode::Internal; }, nullptr,
         core::MethodOperator::None},
        {"Add", &FailingParam, s_operands, 2, true, false,
         [](core::Instance const&, Span<Variant const>) -> Result<Variant> { return ErrorCode::Internal; }, nullptr,
         core::MethodOperator::Add}};
    static const bool s_built = [] {
        core::TypeInfo& record = core::detail::MutableTypeOf<bt::Failing>();
        record = core::MakeTypeInfo<bt::Failing>("Failing", "angel_binding_test", nullptr, 0);
        record.constructors = s_constructors;
        record.constructorCount = 2;
        record.properties = s_properties;
        record.propertyCount = 1;
        record.methods = s_methods;
        record.methodCount = 2;
        return true;
    }();
    (void)s_built;
    return core::TypeOf<bt::Failing>();
}

class AngelBinding : public AngelFixture
{
protected:
    void SetUp() override
    {
        AngelFixture::SetUp();
        core::RegisterArrayType<int>();
        core::RegisterArrayType<String>();
        for (core::TypeInfo const* type : {&VecType(), &ScalarType(), &CounterType(), &MakerType(), &DigitType(),
                                           &DashedType(), &FailingType(), &MixerType(), &LabelType(), &TrackedType(),
                                           &FinderType(), &PromiserType(), &MorphType()})
            manager->RegisterType(*type);
        manager->FinalizeTypes();
    }

    std::vector<std::string> MethodsOf(const char* typeName) const
    {
        std::vector<std::string> declarations;
        AngelScript::asITypeInfo* type = engine->GetTypeInfoByName(typeName);
        if (!type)
            return declarations;
        // The library prints accessors without their "property" mark; it is added back from the trait.
        for (AngelScript::asUINT i = 0; i < type->GetMethodCount(); ++i)
        {
            AngelScript::asIScriptFunction* method = type->GetMethodByIndex(i);
            declarations.push_back(std::string(method->GetDeclaration(false, false, false)) +
                                   (method->IsProperty() ? " property" : ""));
        }
        return declarations;
    }

    static bool Has(const std::vector<std::string>& list, const std::string& declaration)
    {
        return std::find(list.begin(), list.end(), declaration) != list.end();
    }

    // Runs `int f()` of `source`; the exception text, or "" when it finished.
    std::string RunForException(const std::string& source, int* result = nullptr)
    {
        using namespace AngelScript;
        if (!Build(source))
            return "<build failed>";
        if (!context)
            context = engine->CreateContext();
        context->Prepare(Function("int f()"));
        const int outcome = context->Execute();
        if (outcome == asEXECUTION_EXCEPTION)
            return context->GetExceptionString();
        if (result && outcome == asEXECUTION_FINISHED)
            *result = static_cast<int>(context->GetReturnDWord());
        return outcome == asEXECUTION_FINISHED ? "" : "<not finished>";
    }
};

} // namespace

TEST_F(AngelBinding, DeclarationsFollowTheReflectedMembers)
{
    const struct
    {
        const char* type;
        const char* declaration;
        bool present;
    } cases[] = {
        {"Vec", "Vec@ opAdd(float)", true},
        {"Vec", "Vec& opAddAssign(float)", true},
        {"Vec", "Vec@ opNeg()", true},
        {"Vec", "Vec& opAssign(const Vec&in)", true},
        {"Vec", "float get_x() property", true},
        {"Vec", "void set_x(float) property", true},
        {"Scalar", "float opAdd(float)", true},
        {"Scalar", "Scalar& opAddAssign(float)", false},
        {"Counter", "int get_count() property", true},
        {"Counter", "void set_count(int) property", false},
        {"Counter", "float get__x1() property", true},
        {"Counter", "void set__x1(float) property", true},
        {"Counter", "uint items_count()", true},
        {"Counter", "int items_at(uint)", true},
        {"Counter", "int items_add()", true},
        {"Counter", "void items_removeAt(uint)", true},
        {"Counter", "void items_move(uint, uint)", true},
        // Object methods take reflected handles by reference, statics (below) by value.
        {"Tracked", "int Absorb(Tracked@&in, Tracked@&in)", true},
        {"Tracked", "Tracked@ opAdd(Tracked@&in)", true},
        {"Label", "void set_pin(Tracked@&in) property", true},
        {"Label", "string Greet(const string&in)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Has(MethodsOf(c.type), c.declaration), c.present) << c.type << ": " << c.declaration;
    EXPECT_EQ(engine->GetTypeInfoByName("2D"), nullptr);
    EXPECT_EQ(engine->GetTypeInfoByName("my-type"), nullptr);
    EXPECT_FALSE(manager->IsDeclared(&DigitType()));
    EXPECT_FALSE(manager->IsDeclared(&DashedType()));
    EXPECT_EQ(engine->GetTypeInfoByName("Maker"), nullptr) << "the scriptName alias replaces the name";

    AngelScript::asITypeInfo* vecType = engine->GetTypeInfoByName("Vec");
    ASSERT_NE(vecType, nullptr);
    std::vector<std::string> factories;
    for (AngelScript::asUINT i = 0; i < vecType->GetFactoryCount(); ++i)
        factories.push_back(vecType->GetFactoryByIndex(i)->GetDeclaration(false, false, false));
    // The library names factories after their type.
    EXPECT_TRUE(Has(factories, "Vec@ Vec()"));
    EXPECT_TRUE(Has(factories, "Vec@ Vec(float)"));

    engine->SetDefaultNamespace("V");
    AngelScript::asIScriptFunction* make = engine->GetGlobalFunctionByDecl("V@ Make(float)");
    engine->SetDefaultNamespace("");
    ASSERT_NE(make, nullptr);
    EXPECT_STREQ(make->GetNamespace(), "V");
    engine->SetDefaultNamespace("Tracked");
    EXPECT_NE(engine->GetGlobalFunctionByDecl("Tracked@ Add(Tracked@, Tracked@)"), nullptr);
    engine->SetDefaultNamespace("");

    std::vector<std::string> listed;
    for (ScriptApiType const& type : manager->DescribeBoundApi())
        if (test::Std(type.name.GetView()) == "Tracked")
            for (ScriptApiMember const& member : type.members)
                listed.push_back(test::Std(member.signature.GetView()));
    EXPECT_TRUE(Has(listed, "int Absorb(Tracked@ &in, Tracked@ &in)"));
    EXPECT_TRUE(Has(listed, "Tracked@ Tracked::Add(Tracked@, Tracked@)"));
}

TEST_F(AngelBinding, ScriptsRunTheReflectedMembers)
{
    const std::string source = "int f() {\n"
                               "  Vec@ a = Vec(1.5f);\n"
                               "  Vec@ b = a + 2.0f;\n"
                               "  a += 1.0f;\n"
                               "  Vec@ c = -b;\n"
                               "  V@ m = V::Make(4.0f);\n"
                               "  Counter@ k = Counter();\n"
                               "  k._x1 = 0.25f;\n"
                               "  k.items_add(); k.items_add();\n"
                               "  uint n = k.items_count();\n"
                               "  int past = k.items_at(n);\n"
                               "  k.items_removeAt(0);\n"
                               "  Scalar@ s;\n"
                               "  return int(a.x * 10) * 1000000 + int(-c.x * 10) * 10000 + int(m.x) * 1000 + k.count * 100\n"
                               "       + int(k._x1 * 4) * 10 + n + past * 1000 + k.items_count() * 0;\n"
                               "}\n";
    int result = 0;
    EXPECT_EQ(RunForException(source, &result), "");
    // a = 2.5, c = -3.5, m.x = 4, count 7, _x1 0.25 (4 * 0.25 = 1), two items and 0 past the end.
    EXPECT_EQ(result, 25 * 1000000 + 35 * 10000 + 4 * 1000 + 700 + 10 + 2);
}

// A one-argument factory is no conversion: a float is never taken for a Vec where one is expected.
TEST_F(AngelBinding, AOneArgumentFactoryBuildsOnlyWhereTheScriptNamesIt)
{
    const std::string helper = "int twice(Vec@ v) { return int(v.x * 2); }\n";
    int result = 0;
    EXPECT_EQ(RunForException(helper + "int f() { return twice(Vec(1.5f)); }\n", &result), "");
    EXPECT_EQ(result, 3);
    for (const char* body : {"int f() { return twice(1.5f); }\n", "int f() { Vec@ v = 1.5f; return int(v.x); }\n"})
    {
        SCOPED_TRACE(body);
        EXPECT_EQ(RunForException(helper + body), "<build failed>");
    }
}

// A static answering a Variant is declared with the type it names for its result, and scripts use
// what it answers as that type; one naming nothing has no declaration to take.
TEST_F(AngelBinding, AStaticAnsweringAVariantIsBoundAsTheTypeItNames)
{
    engine->SetDefaultNamespace("Finder");
    EXPECT_NE(engine->GetGlobalFunctionByDecl("Vec@ Found(float)"), nullptr);
    engine->SetDefaultNamespace("");
    int result = 0;
    EXPECT_EQ(RunForException("int f() { Vec@ v = Finder::Found(2.5f); v += 1.0f; return int(v.x * 10); }\n", &result), "");
    EXPECT_EQ(result, 35);
    EXPECT_EQ(RunForException("int f() { Finder::Unnamed(1.0f); return 0; }\n"), "<build failed>");
    std::vector<std::string> listed;
    for (ScriptApiType const& type : manager->DescribeBoundApi())
        if (test::Std(type.name.GetView()) == "Finder")
            for (ScriptApiMember const& member : type.members)
                listed.push_back(test::Std(member.signature.GetView()));
    EXPECT_EQ(listed, std::vector<std::string>{"Vec@ Finder::Found(float)"});
}

// The declared type of a Variant result is only a promise: a value of that type or of one derived
// from it is boxed as it, anything else gives the script a null handle and the function's first
// refusal one Warning naming both types. A factory or a compound operator answering another class
// fails as a failing one does; the operator leaves its object as it was.
TEST_F(AngelBinding, AVariantResultReachesTheScriptOnlyAsTheTypeItHolds)
{
    (void)Vec2Type();
    ScriptWarnings warnings;
    const struct
    {
        const char* body;
        int expected;
        const char* exception;
    } cases[] = {
        {"Vec@ v = Promiser::Same(2.5f); return v is null ? -1 : int(v.x * 10);", 25, ""},
        {"Vec@ v = Promiser::Derived(1.5f); return v is null ? -1 : int(v.x * 10);", 15, ""},
        {"Vec@ v = Promiser::Other(2.5f); return v is null ? -1 : int(v.x * 10);", -1, ""},
        {"Vec@ a = Promiser::Other(1.0f); Vec@ b = Promiser::Other(2.0f); return (a is null && b is null) ? -1 : 0;", -1,
         ""},
        // A Label read out of a Vec's storage would be a wild string.
        {"Label@ l = Promiser::Small(1.0f); return l is null ? -1 : int(l.text.length());", -1, ""},
        // A script array behind a Vec handle would be read as a box.
        {"Vec@ v = Promiser::Listed(2.5f); return v is null ? -1 : int(v.x * 10);", -1, ""},
        {"Morph@ m = Morph(-1.5f); return m is null ? -1 : int(m.x * 10);", 0, "reflected constructor failed"},
        {"int n = 0; for (int i = 0; i < 2; ++i) { try { Morph@ m = Morph(-1.5f); } catch { ++n; } } return n;", 2, ""},
        {"Morph@ m = Morph(1.5f); m += -1.0f; return 0;", 0, "reflected operator invocation failed"},
        // Every handle to the object would see it turn into a Scalar.
        {"Morph@ m = Morph(1.5f); Morph@ same = m; try { m += -1.0f; } catch { return int(same.x * 10); } return -1;",
         15, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        int result = 0;
        ASSERT_EQ(RunForException(std::string("int f() { ") + c.body + " }\n", &result), c.exception);
        EXPECT_EQ(result, c.expected);
    }
    const std::vector<std::string> other = warnings.Naming("Promiser::Other");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other[0].find("Scalar"), std::string::npos) << other[0];
    EXPECT_NE(other[0].find("Vec"), std::string::npos) << other[0];
    const std::vector<std::string> small = warnings.Naming("Promiser::Small");
    ASSERT_EQ(small.size(), 1u);
    EXPECT_NE(small[0].find("Label"), std::string::npos) << small[0];
    EXPECT_EQ(warnings.Naming("Promiser::Listed").size(), 1u);
    const std::vector<std::string> made = warnings.Naming("Morph(float)");
    ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(warnings.lines);
    EXPECT_NE(made[0].find("a Scalar where it declares a Morph; the call fails"), std::string::npos) << made[0];
    const std::vector<std::string> compound = warnings.Naming("Morph::opAddAssign");
    ASSERT_EQ(compound.size(), 1u) << ::testing::PrintToString(warnings.lines);
    EXPECT_NE(compound[0].find("a Scalar where it declares a Morph; the call fails"), std::string::npos) << compound[0];
    EXPECT_TRUE(warnings.Naming("Promiser::Same").empty());
    EXPECT_TRUE(warnings.Naming("Promiser::Derived").empty());
}

// A value under another class's handle never reaches that class's members as the object they
// belong to: they see none, and say so once. No host path boxes one any more, so the test puts the
// box behind the handle itself.
TEST_F(AngelBinding, AMemberCalledOnAValueOfAnotherTypeSeesNoObject)
{
    (void)Vec2Type();
    ASSERT_TRUE(Build("int g(Label@ l) { return int(l.text.length()) + 100 * int(l.Greet(\"ab\").length()); }\n"
                      "int h(Vec@ v) { return int(v.x * 10); }\n"));
    bt::Label label;
    label.text = String(StringView(u8"abc"));
    bt::Vec2 derived;
    derived.x = 1.5f;
    const struct
    {
        const char* function;
        Variant argument;
        int expected;
    } cases[] = {
        {"int g(Label@)", Variant::From(label), 3 + 100 * 5},
        {"int g(Label@)", Variant::From(bt::Vec{2.5f}), 0},
        {"int g(Label@)", Variant::From(bt::Vec{3.5f}), 0},
        {"int h(Vec@)", Variant::From(derived), 15},
    };
    ScriptWarnings warnings;
    if (!context)
        context = engine->CreateContext();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        AngelScript::asIScriptFunction* function = Function(c.function);
        ASSERT_NE(function, nullptr);
        AngelScriptCallSlots slots;
        ASSERT_GE(context->Prepare(function), 0);
        slots.boxes[0] = NewBox(c.argument);
        ASSERT_GE(context->SetArgObject(0, slots.boxes[0]), 0);
        ASSERT_EQ(context->Execute(), AngelScript::asEXECUTION_FINISHED);
        EXPECT_EQ(static_cast<int>(context->GetReturnDWord()), c.expected);
    }
    // The property getter and the method, each once, though both were called on a Vec twice.
    EXPECT_EQ(warnings.Naming("Label").size(), 2u);
    for (const std::string& line : warnings.Naming("Label"))
        EXPECT_NE(line.find("Vec"), std::string::npos) << line;
}

// However the host hands a value to a script (an argument, an element of a list a bound call
// answers, a global, a script object's property), it reaches a handle to a reflected class only
// when it is of that class or derives from it. Anything else leaves the handle null, and each of
// those places logs one Warning naming both types, however often it is tried.
TEST_F(AngelBinding, AHostValueReachesAScriptOnlyAsTheClassItsSlotDeclares)
{
    (void)Vec2Type();
    bt::Vec2 derived;
    derived.x = 1.5f;
    const struct
    {
        const char* what;
        Variant value;
        int list; // the Promiser::Elements list with an element of the same kind
        bool fits;
        int expected;
    } cases[] = {
        {"a Vec", Variant::From(bt::Vec{2.5f}), 0, true, 25},
        {"a Vec2", Variant::From(derived), 1, true, 15},
        {"nothing", Variant(), 2, true, -1},
        {"a Scalar", Variant::From(bt::Scalar{3.5f}), 3, false, -1},
    };
    core::RefPtr<IScriptContext> scripts = manager->CreateContext();
    ASSERT_TRUE(scripts);
    const StringView source(u8"Vec@ held;\n"
                            u8"int read(Vec@ v) { return v is null ? -1 : int(v.x * 10); }\n"
                            u8"class Holder { Vec@ v; int readV() { return read(v); } }\n"
                            u8"int readHeld() { return read(held); }\n"
                            u8"int readElement(int which) { return read(Promiser::Elements(which)[0]); }\n");
    ASSERT_TRUE(scripts->Load(source, StringView(u8"slots.as")).IsOk());
    core::RefPtr<ScriptObject> holder = scripts->CreateInstance(StringView(u8"Holder"), Span<const Variant>());
    ASSERT_TRUE(holder);
    const auto number = [](Result<Variant, ErrorCode> const& result) {
        if (!result || !result.Value().Is<double>())
            return -100;
        return static_cast<int>(*static_cast<double const*>(result.Value().Data()));
    };
    ScriptWarnings warnings;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.what);
            const Span<const Variant> value(&c.value, 1);
            EXPECT_EQ(number(scripts->Call(StringView(u8"read"), value)), c.expected) << "argument";
            const Variant list = Variant::From(c.list);
            EXPECT_EQ(number(scripts->Call(StringView(u8"readElement"), Span<const Variant>(&list, 1))), c.expected)
                << "element";
            scripts->SetGlobal(StringView(u8"held"), c.value);
            EXPECT_EQ(number(scripts->Call(StringView(u8"readHeld"), Span<const Variant>())), c.expected) << "global";
            // The write is refused as any value the property cannot take is.
            EXPECT_EQ(holder->Invoke(StringView(u8"v="), value).HasValue(), c.fits);
            EXPECT_EQ(number(holder->Invoke(StringView(u8"readV"), Span<const Variant>())), c.expected) << "property";
        }
    }
    EXPECT_EQ(warnings.lines.size(), 4u);
    for (const char* place : {"script call 'int read(Vec@)'", "reflected call 'Vec@[]@ Promiser::Elements(int)'",
                              "script global 'held'", "script property 'Holder::v'"})
    {
        const std::vector<std::string> found = warnings.Naming(place);
        ASSERT_EQ(found.size(), 1u) << place << ": " << ::testing::PrintToString(warnings.lines);
        EXPECT_NE(found[0].find("a Scalar where it declares"), std::string::npos) << found[0];
        EXPECT_NE(found[0].find("Vec"), std::string::npos) << found[0];
    }
}

// A list a script array cannot hold as it is (texts where numbers are declared, a list of lists)
// reaches the script as 0s or as no array, and each function says so once however often a script
// calls it.
TEST_F(AngelBinding, AListAScriptArrayCannotHoldWarnsOncePerFunction)
{
    ScriptWarnings warnings;
    int result = 0;
    ASSERT_EQ(RunForException("int f() { int zeros = 0; int nulls = 0;\n"
                              "  for (int i = 0; i < 100; ++i) {\n"
                              "    array<int>@ c = Promiser::Counts(); array<double>@ w = Promiser::Weights();\n"
                              "    zeros += (c.length() == 2 && c[0] == 0 && c[1] == 0 && w[0] == 0 && w[1] == 0) ? 1 : 0;\n"
                              "    nulls += Promiser::Grid() is null ? 1 : 0;\n"
                              "  }\n"
                              "  return zeros * 1000 + nulls; }\n",
                              &result),
              "");
    EXPECT_EQ(result, 100 * 1000 + 100);
    EXPECT_EQ(warnings.Naming("non-numeric element written as 0 into a numeric script array").size(), 2u);
    EXPECT_EQ(warnings.Naming("nested container return (array of arrays) is not marshaled").size(), 1u);
    EXPECT_EQ(warnings.lines.size(), 3u);
}

TEST_F(AngelBinding, PrimitiveArgumentsOfEverySizeArriveExactlyCallAfterCall)
{
    // The second call's values differ in every argument, so none can be left over from the first.
    const struct
    {
        const char* call;
        bt::Mixed expected;
    } cases[] = {
        {"Mixer::Mix(true, -3, 0.25, 65535, 1.5f, 4000000000, -7)", {true, -3, 0.25, 65535, 1.5f, 4000000000, -7}},
        {"Mixer::Mix(false, 5, -2.0, 1, -0.5f, -2, 3)", {false, 5, -2.0, 1, -0.5f, -2, 3}},
    };
    std::string source = "int f() { int r = 0;\n";
    for (const auto& c : cases)
        source += std::string("  r += ") + c.call + ";\n";
    source += "  return r; }\n";
    int result = 0;
    ASSERT_EQ(RunForException(source, &result), "");
    EXPECT_EQ(result, -4);
    for (const auto& c : cases)
    {
        bt::g_mixed = bt::Mixed{};
        ASSERT_EQ(RunForException(std::string("int f() { return ") + c.call + "; }\n", &result), "") << c.call;
        EXPECT_EQ(result, c.expected.i) << c.call;
        EXPECT_EQ(bt::g_mixed.b, c.expected.b) << c.call;
        EXPECT_EQ(bt::g_mixed.c, c.expected.c) << c.call;
        EXPECT_EQ(bt::g_mixed.d, c.expected.d) << c.call;
        EXPECT_EQ(bt::g_mixed.w, c.expected.w) << c.call;
        EXPECT_EQ(bt::g_mixed.f, c.expected.f) << c.call;
        EXPECT_EQ(bt::g_mixed.l, c.expected.l) << c.call;
    }
}

TEST_F(AngelBinding, FailingReflectedCallsRaiseScriptExceptions)
{
    test::LogRecorder log;
    const struct
    {
        const char* body;
        const char* exception;
    } cases[] = {
        {"Failing@ v = Failing(); return v.Poke(3);", "reflected method invocation failed"},
        {"Failing@ v = Failing(); v.x = 2.0f; return 0;", "property is read-only"},
        {"Failing@ v = Failing(); Failing@ w = v + 1.0f; return 0;", "reflected operator invocation failed"},
        {"Failing@ v = Failing(); return int(v.x * 2);", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunForException(std::string("int f() { ") + c.body + " }\n"), c.exception) << c.body;

    g_factoryArgs = 0;
    const std::string wide = "int f() { Failing@ v = Failing(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17); return 0; }\n";
    EXPECT_EQ(RunForException(wide), "");
    EXPECT_EQ(g_factoryArgs, 16u);
    bool warned = false;
    for (const auto& entry : log.entries)
        warned |= entry.level == core::LogLevel::Warning &&
                  entry.message == "reflected factory call has 17 args; only 16 are marshaled";
    EXPECT_TRUE(warned);
}

TEST_F(AngelBinding, TextReturnedByValueReachesTheScript)
{
    // The library keeps script strings in 4-byte stack slots; the cases with two ints first put
    // texts (arguments and returns) where a std::string is misaligned, which the sanitizer build
    // catches. Long texts, past a short-string buffer, go to aligned slots only: copied into a
    // misaligned one they run the library's own string code there, as its own string functions do.
    const struct
    {
        const char* body;
        int expected;
    } cases[] = {
        {"Label@ l = Label(); l.text = 'Hello, '; return l.Greet('world') == 'Hello, world' ? 1 : 0;", 1},
        {"Label@ l = Label(); l.text = 'A greeting that is long '; string g = l.Greet('enough to leave the buffer');"
         " return g == 'A greeting that is long enough to leave the buffer' ? 1 : 0;", 1},
        {"Label@ l = Label(); l.text = 'kept as it was set, well past sixteen'; return l.text.length();", 37},
        {"int a = 1; int b = 2; Label@ l = Label(); l.text = 'Hi, '; string s = 'you';"
         " return l.Greet(s) == 'Hi, you' ? 1 : 0;", 1},
        {"int a = 1; int b = 2; Label@ l = Label(); l.text = 'Hi, '; return l.Greet('you').length();", 7},
        {"int a = 1; int b = 2; return Label::Shout(2).length();", 8},
        {"return Label::Shout(0).length();", 0},
        {"Label@ l = Label(); l.lines_add(); return l.lines_at(0).isEmpty() && l.lines_at(7).isEmpty() ? 1 : 0;", 1},
    };
    for (const auto& c : cases)
    {
        int result = -1;
        EXPECT_EQ(RunForException(std::string("int f() { ") + c.body + " }\n", &result), "") << c.body;
        EXPECT_EQ(result, c.expected) << c.body;
    }
}

TEST_F(AngelBinding, CallsOnANullHandleReleaseTheHandleArguments)
{
    // Handle arguments of an object method, a setter and an operator called on a null handle; the
    // same calls on an object still receive them.
    const struct
    {
        const char* body;
        const char* exception;
        int result;
    } cases[] = {
        {"Tracked@ a = Tracked(); Tracked@ none; return none.Absorb(a, Tracked());", "Null pointer access", 0},
        {"Tracked@ a = Tracked(); Label@ none; @none.pin = a; return 0;", "Null pointer access", 0},
        {"Tracked@ a = Tracked(); Tracked@ none; Tracked@ s = none + a; return 0;", "Null pointer access", 0},
        {"Tracked@ a = Tracked(); a.x = 2; return a.Absorb(a, Tracked());", "", 4},
        {"Tracked@ a = Tracked(); a.x = 2; Label@ l = Label(); @l.pin = a; return int(l.pin.x) + l.pin.Absorb(a, a);", "", 8},
        {"Tracked@ a = Tracked(); a.x = 3; Tracked@ s = a + a; return int(s.x);", "", 6},
    };
    for (const auto& c : cases)
    {
        bt::Tracked::live = 0;
        int result = -1;
        EXPECT_EQ(RunForException(std::string("int f() { ") + c.body + " }\n", &result), c.exception) << c.body;
        if (!*c.exception)
        {
            EXPECT_EQ(result, c.result) << c.body;
        }
        context->Unprepare();
        module->Discard();
        module = nullptr;
        EXPECT_EQ(bt::Tracked::live, 0) << c.body;
    }
}
