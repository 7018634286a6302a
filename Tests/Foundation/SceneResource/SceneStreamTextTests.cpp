// Texts a scene stream carries come back as they were given, blanks included, in both encodings
// and through conversion from XML to binary and back.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "SceneStreamFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;
using foundation::core::DefaultAllocator;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::detail::SceneStreamEncoding;
using namespace scenefixture;

namespace {

// Borrows the bytes of `text` without copying, so the view must not outlive the string or a change
// to it. The size is passed along, so blanks at either end and an empty text keep their exact
// length.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

std::string Std(core::StringView view) { return std::string(reinterpret_cast<const char*>(view.Data()), view.Size()); }

// The scene named `text`, with a root and a child of that name, the child's glow labelled with it.
void Build(Scene& scene, const std::string& text)
{
    // The systems go in first because the last line of this function dereferences
    // GetSystem<GlowManager>() without a check.
    AddSystems(scene);
    scene.SetName(View(text));
    const EntityHandle root = scene.CreateEntity(Id(1), View(text));
    const EntityHandle child = scene.CreateEntity(Id(2), View(text));
    scene.SetParent(child, root);
    scene.GetSystem<GlowManager>()->Add(child)->label = core::String(View(text));
}

// Checks the scene name, both entity names, the parent link and the glow label against what
// Build() set. A failing ASSERT leaves just this function, so the caller's loop still goes on.
void ExpectTexts(Scene& scene, const std::string& text)
{
    EXPECT_EQ(Std(scene.Name()), text);
    const EntityHandle root = scene.FindEntity(Id(1));
    const EntityHandle child = scene.FindEntity(Id(2));
    ASSERT_FALSE(root.IsNull() || child.IsNull());
    EXPECT_EQ(Std(scene.GetEntityName(root)), text);
    EXPECT_EQ(Std(scene.GetEntityName(child)), text);
    EXPECT_EQ(scene.GetParent(child), root);
    const Glow* glow = scene.GetSystem<GlowManager>()->Get(child);
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(Std(glow->label.GetView()), text);
}

} // namespace

TEST(SceneStream, BlankAndBlankEdgedTextsComeBackAsGiven)
{
    // An XML parser that follows the standard reads a literal "\r" or "\r\n" as "\n", so the rows
    // with a carriage return pass only if that rule does not touch them.
    const std::string texts[] = {"   ", "\t", "\n", "\r", "\r\n", " \t\r\n ", " a ", "\tname\n", "", "a"};
    for (const std::string& text : texts)
    {
        // PrintToString shows the control characters as escapes, so a failure on "\t" can be told
        // from one on "\n".
        SCOPED_TRACE(testing::PrintToString(text));
        Scene source(DefaultAllocator(), u8"source");
        Build(source, text);
        for (SceneStreamEncoding encoding : {SceneStreamEncoding::Xml, SceneStreamEncoding::Binary})
        {
            SCOPED_TRACE(encoding == SceneStreamEncoding::Xml ? "xml" : "binary");
            const std::string saved = WriteStream(source, encoding);
            ASSERT_FALSE(saved.empty());
            Scene back(DefaultAllocator(), u8"back");
            // The glow label needs its manager in place before the stream is read.
            AddSystems(back);
            ASSERT_TRUE(ReadStream(saved, back));
            ExpectTexts(back, text);
            // Writing the loaded scene again must give the same bytes, which also catches
            // differences that ExpectTexts() does not look at.
            EXPECT_EQ(WriteStream(back, encoding), saved);
        }

        // XML, converted to binary, read and written as XML again, is the XML it was.
        const std::string xmlText = WriteStream(source, SceneStreamEncoding::Xml);
        core::MemoryStream stream(DefaultAllocator());
        stream.Write(xmlText.data(), int64_t(xmlText.size()));
        // Writing leaves the position at the end, so without this the conversion would start after
        // the text.
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        Scene scratch(DefaultAllocator(), u8"scratch");
        AddSystems(scratch);
        const core::Result<core::Array<uint8_t>> binary = scene::TranscodeSceneStreamToBinary(stream, scratch, true);
        ASSERT_TRUE(binary.HasValue());
        Scene fromBinary(DefaultAllocator(), u8"fromBinary");
        AddSystems(fromBinary);
        // Built from pointer and size because binary data may hold zero bytes, which would cut
        // short a string made from the pointer alone.
        ASSERT_TRUE(ReadStream(std::string(reinterpret_cast<const char*>(binary.Value().Data()), binary.Value().Size()),
                               fromBinary));
        ExpectTexts(fromBinary, text);
        EXPECT_EQ(WriteStream(fromBinary, SceneStreamEncoding::Xml), xmlText);
    }
}
