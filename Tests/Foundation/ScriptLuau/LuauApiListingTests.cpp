// The Luau backend's descriptions of its bound surface: the declaration text against a golden file
// and the listing records, over a fixture type set made here.
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptLuau/LuauDeclarations.h"
#include "LuauTestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace listtest {

using foundation::core::Array;
using foundation::core::Float3;
using foundation::core::String;

enum class Mode : int32_t
{
    Slow = 0,
    Fast = 1,
};

// Has no values, so the declaration text also covers an empty enumeration.
enum class Nothing : int32_t
{
};

// Offers the listing members of several sorts: plain and read-only properties, constructors,
// overloads, statics, an enumeration and a list as parameters, and an operator. The tests read the
// signatures and call none of the bodies.
struct Gadget
{
    float speed = 1.0f;
    int32_t id = 0;
    String label;
    Float3 where;

    Gadget() = default;
    explicit Gadget(float s) : speed(s) {}

    void fire() {}
    double setOne(double a) { return a; }
    double setTwo(double a, double b) { return a + b; }
    int32_t count(const Array<int>& values) const { return int32_t(values.Size()); }
    bool busy() const { return false; }
    Mode mode(Mode m) { return m; }
    Float3 place() const { return where; }
    static Gadget make(float speed) { return Gadget(speed); }
    static Gadget add(const Gadget& a, const Gadget& b) { return Gadget(a.speed + b.speed); }
};

void RegisterListingFixture()
{
    namespace fc = foundation::core;
    // The core types and the int array are registered before the gadget, whose members use them.
    fc::RegisterCoreTypes();
    fc::RegisterArrayType<int>();
    // Function statics build the fixture's records on the first call, so both tests can call this
    // in either order without building a record twice.
    static const bool s_enums = [] {
        fc::EnumBuilder<Mode>("Mode", "rtti::listtest").Value("Slow", Mode::Slow).Value("Fast", Mode::Fast).Build();
        fc::EnumBuilder<Nothing>("Nothing", "rtti::listtest").Build();
        return true;
    }();
    (void)s_enums;
    // scriptName makes scripts see this type as Widget. OverloadedName and Operator apply to the
    // method just before them, so the order of the chain matters: setOne and setTwo both become
    // set, and add becomes a method and an operator.
    static const fc::TypeData s_gadget = fc::TypeBuilder<Gadget>("Gadget", "rtti::listtest")
                                             .Attribute("scriptName", "Widget")
                                             .Property<&Gadget::speed>("speed")
                                             .Property<&Gadget::id>("id", fc::PropertyFlags::ReadOnly)
                                             .Property<&Gadget::label>("label")
                                             .Property<&Gadget::where>("where")
                                             .Constructor<>()
                                             .Constructor<float>()
                                             .Method<&Gadget::fire>("fire")
                                             .Method<&Gadget::setOne>("setOne", {"a"})
                                             .OverloadedName("set")
                                             .Method<&Gadget::setTwo>("setTwo", {"a", "b"})
                                             .OverloadedName("set")
                                             .Method<&Gadget::count>("count")
                                             .Method<&Gadget::busy>("busy")
                                             .Method<&Gadget::mode>("mode", {"m"})
                                             .Method<&Gadget::place>("place")
                                             .Method<&Gadget::make>("make", {"speed"})
                                             .Method<&Gadget::add>("add", {"a", "b"})
                                             .Operator(fc::MethodOperator::Add)
                                             .BuildInPlace();
    (void)s_gadget;
}

std::string StdOf(foundation::core::StringView text) { return test::Std(text); }

} // namespace listtest

using namespace foundation;
using namespace foundation::script;

TEST(LuauApiListing, DeclarationTextMatchesTheGoldenFile)
{
    listtest::RegisterListingFixture();
    // The declarations are compared as one text, so this order is part of the expectation, as is
    // the type without values.
    const core::TypeInfo* types[] = {&core::TypeOf<listtest::Mode>(), &core::TypeOf<listtest::Nothing>(),
                                     &core::TypeOf<listtest::Gadget>()};
    const String text = EmitLuauDeclarations(core::Span<const core::TypeInfo* const>(types, 3));

    // Opened in binary mode so that line ends are compared as they are stored.
    std::ifstream file(ENGINE_TEST_DATA_DIR "/Foundation/ScriptLuau/Golden/fixture_api.d.luau", std::ios::binary);
    ASSERT_TRUE(file) << "golden file missing";
    const std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(listtest::StdOf(text.GetView()), golden);
}

TEST(LuauApiListing, RecordsListEveryOverloadConstructorEntryAndOperator)
{
    listtest::RegisterListingFixture();
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    ASSERT_TRUE(manager);
    // Three types are registered, but the enumeration gets no record, which makes the gadget
    // listing[0] and Float3 listing[1].
    manager->RegisterType(core::TypeOf<listtest::Mode>());
    manager->RegisterType(core::TypeOf<listtest::Gadget>());
    manager->RegisterType(core::TypeOf<core::Float3>());
    const Array<ScriptApiType> listing = manager->DescribeBoundApi();
    ASSERT_EQ(listing.Size(), 2u) << "enums are not listed";

    const ScriptApiType& widget = listing[0];
    EXPECT_EQ(listtest::StdOf(widget.name.GetView()), "Widget");
    EXPECT_EQ(widget.typeId, core::TypeOf<listtest::Gadget>().id);
    // Each row joins name, signature and flags: s for static, r for read only, then the kind
    // number. The read-only id thus ends in r1.
    std::vector<std::string> rows;
    for (const ScriptApiMember& member : widget.members)
        rows.push_back(listtest::StdOf(member.name.GetView()) + "|" + listtest::StdOf(member.signature.GetView()) + "|" +
                       (member.isStatic ? "s" : "") + (member.readOnly ? "r" : "") + std::to_string(member.kind));
    // The order counts too: constructor entry, methods, operator, properties. Both constructors
    // share the one new row, while each set overload has its own. The parameter of count was
    // registered without a name and shows as arg. add is listed twice, as a static method of kind
    // 0 and as the + operator of kind 3; properties have kind 1.
    const std::vector<std::string> expected = {
        "new|Widget.new(...)|s0",
        "fire|fire()|0",
        "set|set(a)|0",
        "set|set(a, b)|0",
        "count|count(arg)|0",
        "busy|busy()|0",
        "mode|mode(m)|0",
        "place|place()|0",
        "make|make(speed)|s0",
        "add|add(a, b)|s0",
        "+|Widget + Widget -> Widget (and +=)|3",
        "speed|speed|1",
        "id|id (read only)|r1",
        "label|label|1",
        "where|where|1",
    };
    EXPECT_EQ(rows, expected);

    const ScriptApiType& float3 = listing[1];
    EXPECT_EQ(listtest::StdOf(float3.name.GetView()), "Float3");
    std::vector<std::string> operators;
    for (const ScriptApiMember& member : float3.members)
        if (member.kind == 3)
            operators.push_back(listtest::StdOf(member.name.GetView()) + " " + listtest::StdOf(member.signature.GetView()));
    // Stops here when the list is empty, since the next line reads its first entry.
    ASSERT_FALSE(operators.empty());
    EXPECT_EQ(operators[0], "+ Float3 + Float3 -> Float3 (and +=)");
    // Unary minus goes by the name -x. It is searched for, so its place among the operators may
    // change.
    EXPECT_NE(std::find(operators.begin(), operators.end(), "-x -Float3"), operators.end());
}
