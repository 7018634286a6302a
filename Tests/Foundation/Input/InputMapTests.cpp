/*
 * Checks that an input map survives being saved and loaded as XML and as binary, that bad XML is
 * refused, and that the resource wrapper registers and writes. One fixed sample map feeds every
 * test. It is written out, the XML text is sometimes edited, and the result is read into another
 * map and compared field by field. Helpers build fresh objects on each call, so tests share no map
 * and can run in any order.
 */
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Input/InputMap.h"
#include "Foundation/InputResource/InputMapResource.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;
using namespace foundation::input;

namespace {

// Builds two sets, each with a filled action followed by a default one; the filled action likewise
// holds a filled binding and a default one. A value that leaks from one array element into the
// next would therefore show up in the comparison.
InputMap SampleMap()
{
    InputMap map;
    for (int s = 0; s < 2; ++s)
    {
        ActionSet set;
        set.name = s == 0 ? core::String(u8"Game") : core::String(u8"Menu");
        // Gives -3 for the first set and 7 for the second, so a negative number is covered. The
        // "bad number" case below searches for this -3 in the XML.
        set.priority = s * 10 - 3;
        Action a;
        a.name = u8"Move";
        a.kind = 1;
        a.sensitivity = 3.5f;
        a.gravity = 0.25f;
        a.snap = true;
        a.responseExponent = 2.0f;
        a.timeScale = true;
        a.interaction = 3;
        a.interactionSeconds = 0.45f;
        Binding b;
        b.source = uint8_t(BindingSource::KeyComposite);
        b.code = 12;
        b.modifiers = 0x204;
        b.device = 2;
        b.deadZone = 0.2f;
        b.scale = -1.5f;
        b.invert = true;
        b.normalize = false;
        b.negX = 4;
        b.posX = 7;
        b.negY = 22;
        b.posY = 26;
        b.regionX = 0.1f;
        b.regionY = 0.2f;
        b.regionW = 0.3f;
        b.regionH = 0.4f;
        b.stickRadius = 0.05f;
        a.bindings.PushBack(b);
        a.bindings.PushBack(Binding());
        set.actions.PushBack(a);
        set.actions.PushBack(Action());
        map.sets.PushBack(set);
    }
    return map;
}

// Floats are compared exactly, so the XML form must keep enough digits to restore values such as
// 0.1f. A field added to Binding has to be added here too, or its loss goes unnoticed.
bool Same(const Binding& a, const Binding& b)
{
    return a.source == b.source && a.code == b.code && a.modifiers == b.modifiers && a.device == b.device &&
           a.deadZone == b.deadZone && a.scale == b.scale && a.invert == b.invert && a.normalize == b.normalize &&
           a.negX == b.negX && a.posX == b.posX && a.negY == b.negY && a.posY == b.posY && a.regionX == b.regionX &&
           a.regionY == b.regionY && a.regionW == b.regionW && a.regionH == b.regionH &&
           a.stickRadius == b.stickRadius;
}

// Sizes are compared before elements at each level, which keeps the indexing into y within bounds.
// Order matters: the same sets in another order are not equal.
bool Same(const InputMap& x, const InputMap& y)
{
    if (x.sets.Size() != y.sets.Size())
        return false;
    for (uint64_t s = 0; s < x.sets.Size(); ++s)
    {
        const ActionSet &a = x.sets[s], &b = y.sets[s];
        if (!(a.name == b.name) || a.priority != b.priority || a.actions.Size() != b.actions.Size())
            return false;
        for (uint64_t i = 0; i < a.actions.Size(); ++i)
        {
            const Action &p = a.actions[i], &q = b.actions[i];
            if (!(p.name == q.name) || p.kind != q.kind || p.sensitivity != q.sensitivity || p.gravity != q.gravity ||
                p.snap != q.snap || p.responseExponent != q.responseExponent || p.timeScale != q.timeScale ||
                p.interaction != q.interaction || p.interactionSeconds != q.interactionSeconds ||
                p.bindings.Size() != q.bindings.Size())
                return false;
            for (uint64_t k = 0; k < p.bindings.Size(); ++k)
                if (!Same(p.bindings[k], q.bindings[k]))
                    return false;
        }
    }
    return true;
}

// Takes a mutable reference because SerializeInputMap serves both reading and writing.
std::string WriteXml(InputMap& map)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    SerializeInputMap(writer, map);
    xml::XmlString out;
    writer.GetOutput(out);
    return std::string(reinterpret_cast<const char*>(out.Data()), out.Size());
}

// The map is passed in by the caller, so a test can prefill it and see what a failed read does to
// it.
core::ErrorCode ReadXml(const std::string& text, InputMap& map)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(text.data(), int64_t(text.size()));
    // Writing leaves the position at the end of the text, so the stream is rewound before the
    // reader uses it.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context = xml::XmlSerializerFactory()(stream, core::SerializeMode::Read);
    SerializeInputMap(*context->GetSerializer(), map);
    return context->GetSerializer()->GetStatus();
}

} // namespace

TEST(InputMap, XmlRoundTripAtVersionTwo)
{
    InputMap written = SampleMap();
    const std::string text = WriteXml(written);
    EXPECT_NE(text.find("<u32 name=\"version\">2</u32>"), std::string::npos) << text;
    // The version must come first. The failure cases also rely on this, since they edit the first
    // ">2</u32>" in the text.
    EXPECT_LT(text.find("name=\"version\""), text.find("name=\"sets\""));
    // Sets, actions and bindings travel without object brackets of their own.
    EXPECT_EQ(text.find("<object"), std::string::npos) << text;
    InputMap read;
    ASSERT_EQ(ReadXml(text, read), core::ErrorCode::Ok);
    EXPECT_TRUE(Same(read, written));
}

TEST(InputMap, BinaryRoundTrip)
{
    InputMap written = SampleMap();
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        SerializeInputMap(writer, written);
        ASSERT_TRUE(writer.IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    InputMap read;
    SerializeInputMap(reader, read);
    ASSERT_TRUE(reader.IsOk());
    EXPECT_TRUE(Same(read, written));
}

// Any other version, and any damaged map, fails with a status and leaves the map as it was.
TEST(InputMap, BadMapsFailAndKeepTheMap)
{
    InputMap sample = SampleMap();
    const std::string good = WriteXml(sample);
    // Edits only the first match in a copy, leaving the good text intact for the next case. If
    // nothing matches, the expectation reports it and replace throws, so a case cannot run on
    // unedited text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case
    {
        const char* what;
        std::string text;
        core::ErrorCode code;
    };
    const Case cases[] = {
        {"version 1", replaced(">2</u32>", ">1</u32>"), core::ErrorCode::NotSupported},
        {"version 3", replaced(">2</u32>", ">3</u32>"), core::ErrorCode::NotSupported},
        {"huge set count", replaced("name=\"sets\" count=\"2\"", "name=\"sets\" count=\"4000000000\""),
         core::ErrorCode::NotFound},
        {"huge binding count", replaced("name=\"bindings\" count=\"2\"", "name=\"bindings\" count=\"4294967295\""),
         core::ErrorCode::NotFound},
        {"no sets", replaced("name=\"sets\"", "name=\"sats\""), core::ErrorCode::NotFound},
        {"bad number", replaced(">-3</i32>", ">minus three</i32>"), core::ErrorCode::Internal},
    };
    for (const Case& c : cases)
    {
        // The target starts full, so a reader that cleared or resized it before failing would be
        // caught.
        InputMap map = SampleMap();
        EXPECT_EQ(ReadXml(c.text, map), c.code) << c.what;
        EXPECT_TRUE(Same(map, SampleMap())) << c.what;
    }
}

TEST(InputMap, ResourceRecord)
{
    RegisterInputMapResource();
    // The second call checks that repeated registration is tolerated.
    RegisterInputMapResource();
    const core::TypeInfo& type = InputMapResource::StaticType();
    EXPECT_STREQ(type.name, "InputMapResource");
    EXPECT_EQ(kInputResourceModule.name, core::StringView(u8"input"));
    // Stops the test unless there is exactly one factory, because the next lines index element 0.
    ASSERT_EQ(kInputResourceModule.Factories().Size(), 1u);
    // Type records are compared by address, so both functions must return the very object that
    // StaticType refers to.
    EXPECT_EQ(kInputResourceModule.Factories()[0].productType(), &type);
    EXPECT_EQ(kInputResourceModule.Factories()[0].cookedType(), &type);

    InputMapResource resource;
    resource.Map() = SampleMap();
    xml::XmlSerializer writer(core::DefaultAllocator());
    resource.Serialize(writer);
    EXPECT_TRUE(writer.IsOk());
}
