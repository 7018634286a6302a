/*
 * Exercises UI documents, themes and vector images from stored source to built object. Most tests
 * fill a source record, store it with assets.Add, then call assets.Build with the product type and
 * compare the result with what was stored. Two tests skip the assets and run a theme source
 * straight through a binary serializer over a memory stream. Two more reach into the path: one
 * edits the stored bytes before the build, another swaps the makers in the global serializable
 * registry to see the source after its factory has used it. That registry is shared by the whole
 * process, so the swap has to be undone before its test ends.
 */
#include "Foundation/UiResource/UIResource.h"

#include "Foundation/Core/Text/String.h"
#include "Foundation/UiResource/UiAssets.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace foundation;
using ui::UIDocument;
using ui::UIDocumentSource;
using ui::UITheme;
using ui::UIThemeIcon;
using ui::UIThemeSource;
using ui::UIVectorImage;
using ui::UIVectorImageSource;

// Passes the size explicitly, so the bytes are copied unchanged and embedded zeros would survive.
// Going from char8_t to char lets gtest compare and print the text.
std::string Std(core::StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }
std::string Std(const core::String& text) { return Std(text.GetView()); }
std::string Std(const char8_t* text) { return Std(core::StringView(text)); }

UIThemeIcon Icon(const char8_t* id, const char8_t* svg) { return UIThemeIcon{core::String(id), core::String(svg)}; }

// The pointer is borrowed from the reference, so the RefPtr has to stay alive while it is used.
// Callers test it against null before reading through it.
template <typename T>
T* As(const core::RefPtr<core::Object>& object)
{
    return core::Cast<T>(object.Get());
}

// The two icons have different paths, so a test that gets one in place of the other fails on the
// text.
const char8_t kCheck[] =
    u8"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><path d=\"M2 8l4 4 8-8\"/></svg>";
const char8_t kCross[] = u8"<svg viewBox=\"0 0 16 16\"><path d=\"M3 3l10 10M13 3L3 13\"/></svg>";

TEST(UIResourceTypes, RecordsAndTheModule)
{
    const struct
    {
        // Types are held by address, since the checks below compare type identity and not just
        // names.
        core::TypeInfo const* type;
        const char* name;
        core::TypeInfo const* base;
        // The data version expected in the type info; only the theme source has one other than 0.
        uint32_t version;
    } records[] = {
        {&UIDocumentSource::StaticType(), "UIDocumentSource", &core::ISerializable::StaticType(), 0},
        {&UIThemeSource::StaticType(), "UIThemeSource", &core::ISerializable::StaticType(), 2},
        {&UIVectorImageSource::StaticType(), "UIVectorImageSource", &core::ISerializable::StaticType(), 0},
        {&UIDocument::StaticType(), "UIDocument", &core::Object::StaticType(), 0},
        {&UITheme::StaticType(), "UITheme", &core::Object::StaticType(), 0},
        {&UIVectorImage::StaticType(), "UIVectorImage", &core::Object::StaticType(), 0},
    };
    // Registering twice must be harmless: every lookup below runs after the second call and still
    // has to find the same type objects.
    ui::RegisterUIResource();
    ui::RegisterUIResource();
    for (const auto& r : records)
    {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(r.type->name, r.name);
        // The id is computed from the namespace and the name together, so renaming a type or
        // moving it to another namespace changes its id and fails here.
        EXPECT_EQ(r.type->id, core::ComputeTypeId("rtti::ui", r.name));
        EXPECT_EQ(r.type->base, r.base);
        EXPECT_EQ(r.type->dataVersion, r.version);
        EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::ui", r.name), r.type);
    }
    // Checks the type an instance reports about itself, which has to be the very object StaticType
    // returns.
    UIThemeSource source;
    UITheme theme;
    EXPECT_EQ(source.GetType(), &UIThemeSource::StaticType());
    EXPECT_EQ(theme.GetType(), &UITheme::StaticType());
    // Only the three sources derive from ISerializable, so only they are expected to be creatable
    // by id; the products come from factories instead.
    for (core::TypeInfo const* sourceType :
         {&UIDocumentSource::StaticType(), &UIThemeSource::StaticType(), &UIVectorImageSource::StaticType()})
    {
        const core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(sourceType->id);
        ASSERT_TRUE(made) << sourceType->name;
        EXPECT_EQ(made->GetType(), sourceType);
    }

    EXPECT_EQ(Std(ui::kUIResourceModule.name), "ui");
    // An assertion that stops the test, because the loop below indexes three factories.
    ASSERT_EQ(ui::kUIResourceModule.factoryCount, 3u);
    // Parallel to the sources array and in the module's factory order: index 0 is the document, 1
    // the theme, 2 the image. Reordering the module's factories means reordering both arrays.
    core::TypeInfo const* products[] = {&UIDocument::StaticType(), &UITheme::StaticType(),
                                        &UIVectorImage::StaticType()};
    core::TypeInfo const* sources[] = {&UIDocumentSource::StaticType(), &UIThemeSource::StaticType(),
                                       &UIVectorImageSource::StaticType()};
    for (uint64_t i = 0; i < 3; ++i)
    {
        const resource::ResourceFactoryDesc& desc = ui::kUIResourceModule.Factories()[i];
        EXPECT_EQ(desc.productType(), products[i]);
        EXPECT_EQ(desc.cookedType(), sources[i]);
        // Created with no services at all, so a factory that demanded one in order to exist would
        // fail the next assertion.
        core::UniquePtr<resource::IResourceFactory> factory =
            desc.create(core::DefaultAllocator(), resource::NoResourceServices());
        ASSERT_TRUE(factory);
        // The factory object must agree with the descriptor that created it, which was checked
        // against the same arrays just above.
        EXPECT_EQ(factory->ProductType(), products[i]);
        EXPECT_EQ(factory->CookedType(), sources[i]);
        EXPECT_FALSE(factory->SupportsAsync());
    }
}

// Every kind written as an asset and built back through its factory, in both encodings.
TEST(UIResourceRoundTrip, EachKindInBothEncodings)
{
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        test::UiAssets assets(binary);
        UIDocumentSource document;
        // The ë takes two bytes in UTF-8, so this text also shows that non-ASCII markup comes back
        // unchanged from both encodings.
        document.markup = core::String(u8"<screen><Label text=\"Zoë\"/></screen>");
        UIThemeSource theme;
        theme.stylesheet = core::String(u8"Label { text-color: #ff0000; }\n");
        theme.icons.PushBack(Icon(u8"check", kCheck));
        theme.icons.PushBack(Icon(u8"close", kCross));
        UIVectorImageSource image;
        image.svg = core::String(kCross);
        content::Instance* documentAsset = assets.Add("Hud", document);
        content::Instance* themeAsset = assets.Add("Look", theme);
        content::Instance* imageAsset = assets.Add("Cross", image);
        ASSERT_TRUE(documentAsset && themeAsset && imageAsset);
        if (!binary)
        {
            // Only the XML form has readable member names to look for. The quotes are part of the
            // search for id and svg: a bare svg would already match the icon markup itself.
            const std::vector<uint8_t>& bytes = assets.EnvelopeOf(*themeAsset);
            const std::string envelope(bytes.begin(), bytes.end());
            for (const char* key : {"stylesheet", "icons", "\"id\"", "\"svg\""})
                EXPECT_NE(envelope.find(key), std::string::npos) << key << "\n" << envelope;
        }

        // Build is asked for the product type, not the stored source type; the cast then confirms
        // which kind was made.
        const core::RefPtr<core::Object> builtDocument = assets.Build(UIDocument::StaticType(), *documentAsset);
        ASSERT_NE(As<UIDocument>(builtDocument), nullptr);
        EXPECT_EQ(Std(As<UIDocument>(builtDocument)->markup), Std(document.markup));

        const core::RefPtr<core::Object> builtTheme = assets.Build(UITheme::StaticType(), *themeAsset);
        const UITheme* look = As<UITheme>(builtTheme);
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(Std(look->stylesheet), Std(theme.stylesheet));
        ASSERT_EQ(look->icons.Size(), 2u);
        EXPECT_EQ(Std(look->icons[0].id), "check");
        // Looks at the second icon by index, so the stored order is checked along with the
        // content.
        EXPECT_EQ(Std(look->icons[1].svg), Std(kCross));
        ASSERT_NE(look->FindIcon(u8"check"), nullptr);
        EXPECT_EQ(Std(*look->FindIcon(u8"check")), Std(kCheck));

        const core::RefPtr<core::Object> builtImage = assets.Build(UIVectorImage::StaticType(), *imageAsset);
        ASSERT_NE(As<UIVectorImage>(builtImage), nullptr);
        EXPECT_EQ(Std(As<UIVectorImage>(builtImage)->svg), Std(kCross));

        // The same through the resource manager, by product type.
        const core::RefPtr<resource::ResourceHandle> handle =
            assets.manager->Bind(UITheme::StaticType(), themeAsset->Id());
        // The handle and the object behind it are tested separately, since the next line reads
        // through both.
        ASSERT_TRUE(handle && handle->Get());
        EXPECT_EQ(handle->Get()->GetType(), &UITheme::StaticType());
    }
}

// The lookup is exact and the first match wins: no case folding, no trimming, no prefix match. An
// empty id is an ordinary key, found only when an icon carries it.
TEST(UIResourceTheme, FindIconComparesIdsByteForByte)
{
    UITheme theme;
    EXPECT_EQ(theme.FindIcon(u8"check"), nullptr);
    EXPECT_EQ(theme.FindIcon(u8""), nullptr);
    // Two icons share an id, one has an empty id and one extends another's id, so each case below
    // has a near miss to be confused with.
    theme.icons.PushBack(Icon(u8"check", u8"first"));
    theme.icons.PushBack(Icon(u8"check", u8"second"));
    theme.icons.PushBack(Icon(u8"", u8"unnamed"));
    theme.icons.PushBack(Icon(u8"check-2", u8"longer"));
    const struct
    {
        // For example "chec" is a prefix of a stored id and "check " has a trailing space, so both
        // must miss, while "check-2" must not stop at the shorter "check".
        const char8_t* id;
        const char* svg; // null: not found
    } cases[] = {{u8"check", "first"}, {u8"Check", nullptr}, {u8"CHECK", nullptr}, {u8"", "unnamed"},
                 {u8"check-2", "longer"}, {u8"chec", nullptr}, {u8"check ", nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Std(c.id));
        const core::String* found = theme.FindIcon(c.id);
        // Null becomes "(none)" on both sides, so a miss is never dereferenced and a failure
        // prints readable text.
        EXPECT_EQ(found ? Std(*found) : std::string("(none)"), c.svg ? c.svg : "(none)");
    }
}

// A stored theme whose two icons share an id answers with the first, in both encodings; reading
// into a source that already holds icons leaves exactly the stored ones.
TEST(UIResourceTheme, StoredDuplicatesAndReReadingReplaceIcons)
{
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        test::UiAssets assets(binary);
        UIThemeSource stored;
        stored.icons.PushBack(Icon(u8"mark", u8"<svg id='a'/>"));
        stored.icons.PushBack(Icon(u8"mark", u8"<svg id='b'/>"));
        content::Instance* asset = assets.Add("Dupes", stored);
        ASSERT_NE(asset, nullptr);
        const core::RefPtr<core::Object> built = assets.Build(UITheme::StaticType(), *asset);
        ASSERT_NE(As<UITheme>(built), nullptr);
        ASSERT_NE(As<UITheme>(built)->FindIcon(u8"mark"), nullptr);
        EXPECT_EQ(Std(*As<UITheme>(built)->FindIcon(u8"mark")), "<svg id='a'/>");

        // Starts with three icons, more than the two stored. Appending would leave five and
        // overwriting in place would leave three, so a size of two proves the list was replaced.
        UIThemeSource target;
        for (const char8_t* id : {u8"x", u8"y", u8"z"})
            target.icons.PushBack(Icon(id, u8"old"));
        core::MemoryStream stream(core::DefaultAllocator());
        {
            core::BinarySerializer writer(stream, core::SerializeMode::Write);
            stored.Serialize(writer);
        }
        // Writing leaves the position at the end of the data; without the rewind the reader would
        // start there and find nothing.
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        target.Serialize(reader);
        ASSERT_TRUE(reader.IsOk());
        ASSERT_EQ(target.icons.Size(), 2u);
        EXPECT_EQ(Std(target.icons[0].svg), "<svg id='a'/>");
        EXPECT_EQ(Std(target.icons[1].svg), "<svg id='b'/>");
    }
}

// Each factory given a stored object of another kind makes nothing, quietly.
TEST(UIResourceFactories, ForeignStoredObjectsGiveNull)
{
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        test::UiAssets assets(binary);
        UIThemeSource theme;
        UIDocumentSource document;
        document.markup = core::String(u8"<screen/>");
        content::Instance* themeAsset = assets.Add("Theme", theme);
        content::Instance* documentAsset = assets.Add("Document", document);
        ASSERT_TRUE(themeAsset && documentAsset);
        // Created after the assets are added, so it records only what the builds below log.
        test::LogRecorder log;
        EXPECT_FALSE(assets.Build(UIDocument::StaticType(), *themeAsset));
        EXPECT_FALSE(assets.Build(UITheme::StaticType(), *documentAsset));
        EXPECT_FALSE(assets.Build(UIVectorImage::StaticType(), *documentAsset));
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        // The theme without icons is a theme: it answers null for every id.
        const core::RefPtr<core::Object> empty = assets.Build(UITheme::StaticType(), *themeAsset);
        ASSERT_NE(As<UITheme>(empty), nullptr);
        EXPECT_EQ(As<UITheme>(empty)->FindIcon(u8""), nullptr);
    }
}

// Empty text is valid content, not a failed load: the build has to return a document, not null.
TEST(UIResourceFactories, EmptyMarkupMakesAnEmptyDocument)
{
    test::UiAssets assets(true);
    UIDocumentSource empty;
    content::Instance* asset = assets.Add("Empty", empty);
    ASSERT_NE(asset, nullptr);
    const core::RefPtr<core::Object> built = assets.Build(UIDocument::StaticType(), *asset);
    ASSERT_NE(As<UIDocument>(built), nullptr);
    EXPECT_TRUE(As<UIDocument>(built)->markup.IsEmpty());
}

// The factories take the text and icons over from the source they read; the database makes that
// source through the serializable registry, so a maker that keeps a reference shows what is left.
core::RefPtr<core::ISerializable>& LastMade()
{
    // One slot shared by all makers, so each new source replaces the previous one. The reference
    // held here keeps a source alive after the build that read it.
    static core::RefPtr<core::ISerializable> s_made;
    return s_made;
}

// Each instantiation is a plain function without captures, so its address can be registered as the
// maker for one type id.
template <typename Source>
core::RefPtr<core::ISerializable> MakeAndKeep()
{
    LastMade() = core::RefPtr<core::ISerializable>(core::MakeRef<Source>(core::DefaultAllocator()));
    return LastMade();
}

TEST(UIResourceFactories, ImagesAndThemesTakeOverWhatTheSourceHeld)
{
    test::UiAssets assets(false);
    UIVectorImageSource image;
    image.svg = core::String(kCheck);
    UIThemeSource theme;
    theme.stylesheet = core::String(u8"View { font-size: 16; }");
    theme.icons.PushBack(Icon(u8"check", kCheck));
    content::Instance* imageAsset = assets.Add("Check", image);
    content::Instance* themeAsset = assets.Add("Theme", theme);
    ASSERT_TRUE(imageAsset && themeAsset);

    // Swapped in only after both assets are stored. From here to the re-registration below there
    // is no ASSERT, because an early return would leave these makers in the global registry for
    // later tests.
    core::GlobalSerializableRegistry().Register(UIVectorImageSource::StaticType().id,
                                                &MakeAndKeep<UIVectorImageSource>);
    core::GlobalSerializableRegistry().Register(UIThemeSource::StaticType().id, &MakeAndKeep<UIThemeSource>);
    const core::RefPtr<core::Object> builtImage = assets.Build(UIVectorImage::StaticType(), *imageAsset);
    // Taken before the theme is built, since that build overwrites the slot.
    const core::RefPtr<core::ISerializable> readImage = LastMade();
    const core::RefPtr<core::Object> builtTheme = assets.Build(UITheme::StaticType(), *themeAsset);
    const core::RefPtr<core::ISerializable> readTheme = LastMade();
    // Drops the slot's reference; the sources now live only through the two local references, not
    // until the process exits.
    LastMade() = nullptr;
    core::RegisterSerializable<UIVectorImageSource>(core::GlobalSerializableRegistry());
    core::RegisterSerializable<UIThemeSource>(core::GlobalSerializableRegistry());

    ASSERT_NE(As<UIVectorImage>(builtImage), nullptr);
    EXPECT_EQ(Std(As<UIVectorImage>(builtImage)->svg), Std(kCheck));
    ASSERT_NE(core::Cast<UIVectorImageSource>(readImage.Get()), nullptr);
    // An empty text here, with the full text in the built image, shows that the string was moved
    // and not copied.
    EXPECT_TRUE(core::Cast<UIVectorImageSource>(readImage.Get())->svg.IsEmpty());

    ASSERT_NE(As<UITheme>(builtTheme), nullptr);
    EXPECT_EQ(As<UITheme>(builtTheme)->icons.Size(), 1u);
    const auto* source = core::Cast<UIThemeSource>(readTheme.Get());
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->icons.IsEmpty());
    // The style sheet is copied, not taken.
    EXPECT_EQ(Std(source->stylesheet), Std(As<UITheme>(builtTheme)->stylesheet));
}

// A stored icon count is a claim: one the input cannot hold, or one past what a theme may have,
// fails the read before the list is sized, and the factory names the asset in one Warning.
TEST(UIResourceTheme, ImpossibleIconCountsFailTheReadAndAreReported)
{
    struct Case
    {
        const char* what;
        bool binary;
        const char* count; // XML: the count attribute written
    };
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit count, tried in both encodings. 65537 is 65536
    // + 1, the smallest count above the cap.
    const Case cases[] = {{"binary 0xFFFFFFFF", true, nullptr},
                          {"xml 4294967295", false, "4294967295"},
                          {"xml one past the cap", false, "65537"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::UiAssets assets(c.binary);
        UIThemeSource theme;
        // With this text the payload after the data-version header is 40 bytes: the text's length
        // and 32 bytes, then the icon count.
        theme.stylesheet = core::String(u8"View { font-size: 16; } /*....*/");
        // The byte offsets below depend on this length: 4 bytes of length, 32 of text and 4 of
        // count make the 40. The last 8 bytes of the text are the marker searched for below.
        ASSERT_EQ(theme.stylesheet.Size(), 32u);
        content::Instance* asset = assets.Add("Crafted", theme);
        ASSERT_NE(asset, nullptr);
        // A mutable reference to the stored bytes, so edits made here are what the build reads.
        std::vector<uint8_t>& envelope = assets.EnvelopeOf(*asset);
        std::string text(envelope.begin(), envelope.end());
        if (c.binary)
        {
            const size_t at = text.find("/*....*/");
            ASSERT_NE(at, std::string::npos);
            ASSERT_GE(envelope.size(), at + 8 + 4);
            EXPECT_EQ(envelope.size(), at + 8 + 4) << "the count ends the payload";
            // The count starts right after the 8-byte marker. Four 0xFF bytes give 4294967295 in
            // either byte order.
            std::memset(envelope.data() + at + 8, 0xFF, 4);
        }
        else
        {
            // The theme has no icons, so its count is written as 0. The 9 characters of count="0"
            // are replaced, giving for example count="65537".
            const size_t at = text.find("count=\"0\"");
            ASSERT_NE(at, std::string::npos) << text;
            text.replace(at, 9, std::string("count=\"") + c.count + "\"");
            // The new digits make the text longer, so the whole envelope is assigned again instead
            // of being patched in place.
            envelope.assign(text.begin(), text.end());
        }
        test::LogRecorder log;
        EXPECT_FALSE(assets.Build(UITheme::StaticType(), *asset));
        // Exactly one entry: the failure must be neither silent nor reported twice. It also guards
        // the indexing below.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].category, "UI");
        EXPECT_NE(log.entries[0].message.find("'Crafted'"), std::string::npos) << log.entries[0].message;
    }
}

// Exactly the cap still reads: the check refuses only what no theme may hold.
TEST(UIResourceTheme, AThemeOfExactlyTheCapReads)
{
    UIThemeSource many;
    // All icons but the last stay default-made. Finding the id "last" at the back after reading
    // shows that the list was read through to its end.
    many.icons.Resize(ui::kMaxThemeIcons);
    many.icons[ui::kMaxThemeIcons - 1] = Icon(u8"last", u8"<svg/>");
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        many.Serialize(writer);
        ASSERT_TRUE(writer.IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    UIThemeSource read;
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    read.Serialize(reader);
    ASSERT_TRUE(reader.IsOk());
    ASSERT_EQ(read.icons.Size(), uint64_t(ui::kMaxThemeIcons));
    EXPECT_EQ(Std(read.icons.Back().id), "last");

    // One more than the cap, so the same read that just succeeded now has to be refused.
    many.icons.PushBack(Icon(u8"one-too-many", u8""));
    core::MemoryStream over(core::DefaultAllocator());
    {
        core::BinarySerializer writer(over, core::SerializeMode::Write);
        many.Serialize(writer);
    }
    over.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer refused(over, core::SerializeMode::Read);
    // Reuses the source that still holds the full list from the first read, so the empty list
    // checked below shows that a refused read does not leave old icons behind.
    read.Serialize(refused);
    EXPECT_FALSE(refused.IsOk());
    EXPECT_TRUE(read.icons.IsEmpty());
}

} // namespace
