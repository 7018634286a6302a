// The built-in facade records as a backend sees them, the reserved facade names, and the bound type
// set over small fixture types.
#include "FacadeFixture.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/RuntimeFacades.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/FileTestSupport.h"

#include <string>
#include <vector>

using namespace facadetest;

namespace {

// Keeps the record's own order and repeats a name once per overload, so comparing the result pins
// both the order and the number of overloads.
std::vector<std::string> MethodNames(const fc::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        names.push_back(type.methods[i].name);
    return names;
}

// A parameter without a name has to be stored as an empty string, not null, because the string is
// built straight from the pointer. `setRotationEuler` below yields three empty entries.
std::vector<std::string> ParamNames(const fc::MethodInfo& method)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < method.paramCount; ++i)
        names.push_back(method.params[i].name);
    return names;
}

} // namespace

// Fixture types of the bound type set; a named namespace, as every reflected type must have.
namespace emitfixture {

// Two steps away from Root: only the return type of `Referred::deep` leads here, so finding it
// shows that references of referred types are followed too.
struct Deep
{
    int32_t v = 0;
};
// Its record lists no constructor, so it is no root itself and is collected only because
// `Root::ref` returns it.
struct Referred
{
    Deep deep() const { return {}; }
};
// Reached in two ways that give different results: as the element of the array from
// `Root::shapes`, and by value from `Holder::shape`.
struct Shape
{
    int32_t area() const { return 0; }
};
struct Circle : Shape
{
    float radius = 0.0f;
};
// Derived from Shape and present in the global registry like Circle, but left out of the list the
// test passes in.
struct Square : Shape
{
    float side = 0.0f;
};
// Named only as the parameter of `Root::take`, so it covers references made through method
// parameters.
struct Param
{
    int32_t v = 0;
};
struct Prop
{
    int32_t v = 0;
};
// Mentioned only by Root's second constructor. It stays out of the result although it is in the
// registered list and has a property.
struct CtorParamOnly
{
    int32_t v = 0;
};
// Nothing but Root's base link points here, and that link alone does not bring a type into the
// result.
struct BaseOnly
{
    int32_t base() const { return 0; }
};
// The one fixture that refers to other types in every way under test: method return, array
// element, method parameter, property, constructor parameter and base.
struct Root : BaseOnly
{
    Root() = default;
    explicit Root(CtorParamOnly) {}
    Referred ref() const { return {}; }
    fc::Array<Shape> shapes() const { return {}; }
    void take(Param) {}
    Prop prop;
};
// Has a constructor and no methods or properties, which is already enough to count as a root.
struct CtorOnly
{
};
// Returns Shape directly instead of in an array. It is missing from `everything`, so only its own
// case sees it.
struct Holder
{
    Holder() = default;
    Shape shape() const { return {}; }
};
// Has a method but no constructor, so it gets in only through the separate list of extra roots.
struct ExtraRoot
{
    void poke() {}
};
// Declared as an extra root like ExtraRoot, but no case puts it in `registered`, so it must never
// show up in a result.
struct ExtraNotRegistered
{
    void poke() {}
};
// In the registered list, yet without a constructor and with nothing referring to it, so it is
// expected to be dropped.
struct Unreferred
{
    int32_t v = 0;
};
enum class Kind : int32_t
{
    A,
    B,
};

// Builds the fixture records on first construction and keeps them for the whole process. Each
// instance also carries its own altered copy of the Kind record, so an instance must outlive any
// list that holds that copy's address.
struct Records
{
    Records()
    {
        constexpr const char* ns = "rtti::emitfixture";
        // The built lists must outlive the records that point into them.
        static std::vector<fc::TypeData> s_data;
        const auto keep = [](fc::TypeData data) { s_data.push_back(std::move(data)); };
        // The initializer of a static runs once, so a second Records neither rebuilds the records
        // nor registers types and extra roots again.
        static const auto s_built = [&] {
            keep(fc::TypeBuilder<Deep>("Deep", ns).Property<&Deep::v>("v").BuildInPlace());
            keep(fc::TypeBuilder<Referred>("Referred", ns).Method<&Referred::deep>("deep").BuildInPlace());
            keep(fc::TypeBuilder<Shape>("Shape", ns).Method<&Shape::area>("area").BuildInPlace());
            // Shape has to be built before this point, because Circle and Square take its record
            // as their base.
            const fc::TypeInfo& shape = fc::TypeOf<Shape>();
            keep(fc::TypeBuilder<Circle>("Circle", ns, shape).Property<&Circle::radius>("radius").BuildInPlace());
            keep(fc::TypeBuilder<Square>("Square", ns, shape).Property<&Square::side>("side").BuildInPlace());
            keep(fc::TypeBuilder<Param>("Param", ns).Property<&Param::v>("v").BuildInPlace());
            keep(fc::TypeBuilder<Prop>("Prop", ns).Property<&Prop::v>("v").BuildInPlace());
            keep(fc::TypeBuilder<CtorParamOnly>("CtorParamOnly", ns).Property<&CtorParamOnly::v>("v").BuildInPlace());
            keep(fc::TypeBuilder<BaseOnly>("BaseOnly", ns).Method<&BaseOnly::base>("base").BuildInPlace());
            keep(fc::TypeBuilder<Root>("Root", ns, fc::TypeOf<BaseOnly>())
                .Constructor<>()
                .Constructor<CtorParamOnly>()
                .Method<&Root::ref>("ref")
                .Method<&Root::shapes>("shapes")
                .Method<&Root::take>("take")
                .Property<&Root::prop>("prop")
                .BuildInPlace());
            keep(fc::TypeBuilder<CtorOnly>("CtorOnly", ns).Constructor<>().BuildInPlace());
            keep(fc::TypeBuilder<Holder>("Holder", ns).Constructor<>().Method<&Holder::shape>("shape").BuildInPlace());
            keep(fc::TypeBuilder<ExtraRoot>("ExtraRoot", ns).Method<&ExtraRoot::poke>("poke").BuildInPlace());
            keep(fc::TypeBuilder<ExtraNotRegistered>("ExtraNotRegistered", ns)
                .Method<&ExtraNotRegistered::poke>("poke")
                .BuildInPlace());
            keep(fc::TypeBuilder<Unreferred>("Unreferred", ns).Property<&Unreferred::v>("v").BuildInPlace());
            fc::RegisterArrayType<Shape>();
            fc::EnumBuilder<Kind>("Kind", ns).Value("A", Kind::A).Value("B", Kind::B).Build();
            // Derived types are found through the global registry.
            for (const fc::TypeInfo* type : {&fc::TypeOf<Shape>(), &fc::TypeOf<Circle>(), &fc::TypeOf<Square>()})
                fc::GlobalTypeRegistry().Register(*type, fc::kRuntimeTypeDomain);
            // Both extra roots are known before any case runs. What tells them apart is whether a
            // case's `registered` list contains them.
            fscript::RegisterExtraScriptRootType(&fc::TypeOf<ExtraRoot>());
            fscript::RegisterExtraScriptRootType(&fc::TypeOf<ExtraNotRegistered>());
            return true;
        }();
        (void)s_built;
        // An enumeration that even has a constructor.
        kindWithCtor = fc::TypeOf<Kind>();
        // The constructor is borrowed from CtorOnly and is never invoked here; it only makes the
        // constructor list non-empty. Working on a copy leaves Kind's shared record without
        // constructors, which the last check of the test relies on.
        kindCtor = fc::TypeOf<CtorOnly>().constructors[0];
        kindWithCtor.constructors = &kindCtor;
        kindWithCtor.constructorCount = 1;
    }

    fc::TypeInfo kindWithCtor;
    // `kindWithCtor.constructors` points at this member, so a copied Records would still point
    // into the object it was copied from.
    fc::ConstructorInfo kindCtor{};
};

} // namespace emitfixture

TEST(FacadeRecords, RegisteredOnceWithTheSurfaceBackendsBind)
{
    RegisterRecords();
    // RegisterRecords has already registered the facades, so the repeated call must leave the
    // count unchanged.
    const uint64_t count = fc::GlobalTypeRegistry().Count();
    fscript::RegisterScriptFacadeReflection();
    EXPECT_EQ(fc::GlobalTypeRegistry().Count(), count);

    // Listed in the order of BehaviorFacadeNames, since the loop compares the two index by index
    // and the positions are checked in the same order.
    const fc::TypeInfo* facades[] = {&fc::TypeOf<fscript::Entity>(),      &fscript::Log::StaticType(),
                                     &fscript::Time::StaticType(),        &fscript::Random::StaticType(),
                                     &fc::TypeOf<fscript::Scene>(),       &fc::TypeOf<fscript::SceneEvents>(),
                                     &fc::TypeOf<fscript::ScenePrefabs>()};
    const fc::Span<const fc::StringView> names = fscript::BehaviorFacadeNames();
    ASSERT_EQ(names.Size(), 7u);
    std::vector<uint64_t> positions;
    for (uint64_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(fc::StringView(reinterpret_cast<const char8_t*>(facades[i]->name)), names[i]);
        EXPECT_STREQ(facades[i]->ns, "rtti::script");
        EXPECT_EQ(fc::GlobalTypeRegistry().FindById(facades[i]->id), facades[i]) << facades[i]->name;
        // Collects every place where the facade's record occurs. A missing record leaves fewer
        // than seven positions and a duplicate gives more, so the size check after the loop
        // catches both.
        const auto& all = fc::GlobalTypeRegistry().All();
        for (uint64_t at = 0; at < all.Size(); ++at)
            if (all[at] == facades[i])
                positions.push_back(at);
    }
    ASSERT_EQ(positions.size(), 7u);
    // Only the relative order counts: positions such as 12, 13, 17 pass, so other types may sit
    // between the facades.
    for (uint64_t i = 1; i < 7; ++i)
        EXPECT_LT(positions[i - 1], positions[i]) << "registration order";

    const fc::TypeInfo& entity = fc::TypeOf<fscript::Entity>();
    EXPECT_EQ(entity.size, 24u); // the scene pointer, its serial and the handle
    EXPECT_EQ(entity.alignment, 8u);
    EXPECT_EQ(entity.base, nullptr);
    EXPECT_EQ(entity.attributeCount, 0u);
    // The order matters because the checks below pick methods by index: 8 is the first
    // `setPosition`, 11 `setRotationEuler`, 27 and 28 the two `setParent` overloads, and 32 the
    // second `send`. A method added in the middle shifts every later index.
    const std::vector<std::string> entityMethods = {
        "Equals",          "isValid",          "active",        "setActive",   "activeInHierarchy",
        "name",            "setName",          "position",      "setPosition", "setPosition",
        "worldPosition",   "setRotationEuler", "rotation",      "worldRotation", "worldScale",
        "setRotation",     "scale",            "setScale",      "setScale",    "localTransform",
        "setLocalTransform", "destroy",        "id",            "parent",      "firstChild",
        "nextSibling",     "findChildByName",  "setParent",     "setParent",   "moveBefore",
        "moveBefore",      "send",             "send"};
    EXPECT_EQ(MethodNames(entity), entityMethods);
    EXPECT_TRUE(entity.methods[0].isStatic);
    EXPECT_EQ(entity.methods[0].op, fc::MethodOperator::Equals);
    EXPECT_EQ(ParamNames(entity.methods[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ParamNames(entity.methods[8]), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(ParamNames(entity.methods[11]), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(ParamNames(entity.methods[28]), (std::vector<std::string>{"parent", "keepWorldTransform"}));
    EXPECT_TRUE(entity.methods[27].isConst) << "setParent is const";
    EXPECT_EQ(ParamNames(entity.methods[32]), (std::vector<std::string>{"name", "payload"}));
    ASSERT_EQ(entity.propertyCount, 1u);
    EXPECT_EQ(entity.properties[0].type, &fc::TypeOf<fscript::Scene>());
    EXPECT_TRUE(fc::HasFlag(entity.properties[0].flags, fc::PropertyFlags::ReadOnly));

    const fc::TypeInfo& scene = fc::TypeOf<fscript::Scene>();
    // These 16 bytes also account for the first part of Entity's 24, which leaves 8 for the
    // handle.
    EXPECT_EQ(scene.size, 16u); // the scene pointer and its serial
    EXPECT_EQ(MethodNames(scene), (std::vector<std::string>{"spawn", "find", "findByPath", "createEntity",
                                                            "createEntity", "destroyEntity", "findEntity", "name",
                                                            "entityCount"}));
    for (uint32_t i = 0; i < scene.methodCount; ++i)
        EXPECT_TRUE(scene.methods[i].isConst) << scene.methods[i].name;
    EXPECT_EQ(scene.methods[8].returnType(), &fc::TypeOf<uint32_t>());
    const fc::TypeInfo& prefabs = fc::TypeOf<fscript::ScenePrefabs>();
    // Index 2 is the longest of the three `spawn` overloads and index 3 is the static `of`; both
    // are examined below.
    EXPECT_EQ(MethodNames(prefabs), (std::vector<std::string>{"spawn", "spawn", "spawn", "of"}));
    EXPECT_TRUE(prefabs.methods[3].isStatic);
    EXPECT_EQ(ParamNames(prefabs.methods[2]),
              (std::vector<std::string>{"prefab", "position", "rotation", "parent"}));
    EXPECT_EQ(MethodNames(fscript::Random::StaticType()),
              (std::vector<std::string>{"value", "range", "intRange", "seed", "boolean"}));
    EXPECT_EQ(MethodNames(fscript::Log::StaticType()), (std::vector<std::string>{"info", "warn", "error"}));
    EXPECT_EQ(MethodNames(fscript::Time::StaticType()), (std::vector<std::string>{"now", "delta"}));
}

TEST(FacadeRegistry, ReservedNamesAreExactBytes)
{
    // Must exist before the registrations, as the refusals are only visible as log entries.
    test::LogRecorder log;
    fscript::RegisterExtraFacadeName(u8"Game");
    fscript::RegisterExtraFacadeName(u8"Level");
    // Differs from a reserved name only in case, and the next one only by an added letter. Both
    // are accepted without a log entry, so the match neither folds case nor compares prefixes.
    fscript::RegisterExtraFacadeName(u8"game");
    fscript::RegisterExtraFacadeName(u8"Games");
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].level, fc::LogLevel::Error);
    EXPECT_EQ(log.entries[0].category, "Script");
    const std::string refusal = " is reserved for a user contract class - registration refused";
    EXPECT_EQ(log.entries[0].message, "facade name 'Game'" + refusal);
    EXPECT_EQ(log.entries[1].message, "facade name 'Level'" + refusal);
    // Counts just the two names from this test, so facade names registered elsewhere do not
    // disturb the result.
    int accepted = 0;
    for (fc::StringView name : fscript::ExtraFacadeNames())
    {
        accepted += name == fc::StringView(u8"game") || name == fc::StringView(u8"Games");
        EXPECT_FALSE(name == fc::StringView(u8"Game") || name == fc::StringView(u8"Level"));
    }
    EXPECT_EQ(accepted, 2);
}

TEST(FacadeRegistry, CollectEmittableTypes)
{
    using namespace emitfixture;
    // Comes first because it fills the records and registers the extra roots that the collection
    // reads, and because `everything` holds the address of its `kindWithCtor`.
    const Records records;
    const fc::TypeInfo* const root = &fc::TypeOf<Root>();
    const fc::TypeInfo* const ctorOnly = &fc::TypeOf<CtorOnly>();
    const fc::TypeInfo* const extra = &fc::TypeOf<ExtraRoot>();
    const fc::TypeInfo* const referred = &fc::TypeOf<Referred>();
    const fc::TypeInfo* const deep = &fc::TypeOf<Deep>();
    const fc::TypeInfo* const shape = &fc::TypeOf<Shape>();
    const fc::TypeInfo* const circle = &fc::TypeOf<Circle>();
    const fc::TypeInfo* const param = &fc::TypeOf<Param>();
    const fc::TypeInfo* const prop = &fc::TypeOf<Prop>();
    const fc::TypeInfo* const holder = &fc::TypeOf<Holder>();
    // Root stands before CtorOnly, which fixes their order in the result. The enumeration with a
    // constructor, the array record and the closing null are entries the collection has to pass
    // over.
    const fc::TypeInfo* const everything[] = {
        root, &records.kindWithCtor, referred, &fc::TypeOf<Unreferred>(), shape, circle, param, prop, deep,
        &fc::TypeOf<CtorParamOnly>(), &fc::TypeOf<BaseOnly>(), ctorOnly, extra, &fc::TypeOf<fc::Array<Shape>>(),
        nullptr};

    using List = std::vector<const fc::TypeInfo*>;
    struct Case
    {
        const char* what;
        List registered;
        List before; // what `out` holds already
        // The full content of `out` afterwards, in order, including what `before` put there.
        List expected;
    };
    // In the second case Root is already present, so it is neither added again nor followed, and
    // only ctorOnly and extra are appended. In the third, ExtraRoot is missing from `registered`
    // and stays out. Holder brings in Shape but not Circle, as derived types come along only
    // through the array. The last list has no root at all, so nothing is collected.
    const Case cases[] = {
        // Roots with constructors in `registered` order, then the extra roots, then depth first what
        // they refer to: the last type pushed is followed first, so Deep (through Referred) comes last.
        // An array of Shape binds Shape and its registered derived Circle, not the unregistered
        // Square; constructor parameters, base types, enumerations and unreferred types stay out.
        {"everything", List(std::begin(everything), std::end(everything)), {},
         {root, ctorOnly, extra, referred, shape, circle, param, prop, deep}},
        {"out already holds the root", List(std::begin(everything), std::end(everything)), {root},
         {root, ctorOnly, extra}},
        {"extra roots outside registered", {ctorOnly}, {}, {ctorOnly}},
        {"a base type returned directly", {holder, shape, circle}, {}, {holder, shape}},
        {"referred-only types without a referrer", {referred, deep, circle}, {}, {}},
    };
    for (const Case& c : cases)
    {
        fc::Array<const fc::TypeInfo*> out;
        for (const fc::TypeInfo* type : c.before)
            out.PushBack(type);
        fscript::CollectEmittableTypes(fc::Span<const fc::TypeInfo* const>(c.registered.data(), c.registered.size()),
                                       out);
        // Names are compared instead of pointers so that a failure prints readable lists; the
        // expected fixture types all have distinct names.
        std::vector<std::string> got, want;
        for (const fc::TypeInfo* type : out)
            got.push_back(type->name);
        for (const fc::TypeInfo* type : c.expected)
            want.push_back(type->name);
        EXPECT_EQ(got, want) << c.what;
    }
    // A constructor alone makes a surface, while the plain Kind record, without the borrowed
    // constructor, has none.
    EXPECT_TRUE(fscript::HasBindableSurface(*ctorOnly));
    EXPECT_FALSE(fscript::HasBindableSurface(fc::TypeOf<Kind>()));
}
