// TextBox and Image handles through their reflection thunks: what a text field answers and what
// setText leaves behind (the whole text past every limit, caret and history reset, no change
// event, an editable label under edit), which texts read as a Guid source, what setSource stores
// and whom it tells (and when the view asks its provider), empty handles and other kinds, and
// the arguments the binding refuses.
#include "UiScriptTestSupport.h"

#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Style/IResourceProvider.h"

#include <functional>
#include <string>
#include <vector>

namespace uiscripttest {
namespace {

// The first 64-bit half supplies the first three groups of the text below and the second half the
// last two: 0x0123abcd456789ef gives 0123abcd-4567-89ef, and 0x0123456789abcdef gives
// 0123-456789abcdef. Change the two constants together, because the tests compare what is stored
// for one with the other.
constexpr core::Guid kId{0x0123abcd456789efull, 0x0123456789abcdefull};
constexpr const char* kIdText = "0123abcd-4567-89ef-0123-456789abcdef";

core::Variant G(const core::Guid& id) { return core::Variant::From(id); }

std::string SourceText(const ui::ImageView& view) { return Text(view.Source.Value().GetView()); }

// Answers every source it is asked for with one 2x2 image and records the texts.
class RecordingProvider final : public ui::IResourceProvider
{
public:
    bool LoadText(core::StringView, core::String&) override { return false; }
    const foundation::image::ImageData* LoadImage(core::StringView path) override
    {
        // Recorded before the answer and without dropping repeats, so the length of this list
        // counts requests. The tests compare it before and after a frame to tell a fresh load from
        // a kept image.
        asked.push_back(Text(path));
        // The same address goes back for any path, which lets a test recognise the loaded image by
        // pointer. The provider keeps ownership.
        return &image;
    }
    std::vector<std::string> asked;
    // 2 x 2 pixels at four bytes each make 16 bytes. This member has to stay above the image,
    // since members are initialised in declaration order and the image is built from these bytes.
    const uint8_t pixels[16] = {};
    foundation::image::OwnedImageData image{2, 2, foundation::image::PixelFormat::RGBA8,
                                            core::Span<const uint8_t>(pixels, sizeof(pixels))};
};

struct Fields : Tree
{
    core::RefPtr<ui::EditText> edit = Attach(New<ui::EditText>());
    core::RefPtr<ui::PasswordBox> password = Attach(New<ui::PasswordBox>());
    core::RefPtr<ui::EditableLabel> editable = Attach(New<ui::EditableLabel>());
    core::RefPtr<ui::NumericField> numeric = Attach(New<ui::NumericField>());
    core::RefPtr<ui::Label> label = Attach(New<ui::Label>());
    core::RefPtr<ui::ImageView> image = Attach(New<ui::ImageView>());
    RecordingProvider provider;

    // Member initialisers run before this body, so the views are already in the group and the
    // provider is already built when the context receives its address.
    Fields() { context.SetResourceProvider(&provider); }

    // Adds the view and hands the same reference back, so a member is created and attached in one
    // initialiser. That reference also keeps a view alive after a test removes it from the group.
    template <typename T>
    core::RefPtr<T> Attach(core::RefPtr<T> view)
    {
        group->AddView(view.Get());
        return view;
    }
};

// Typed through the field's editing behaviour, as keys arrive.
void Type(ui::EditText& field, const char* text)
{
    // Each byte is sent as one character, so this suits ASCII text only; a two-byte UTF-8 letter
    // would arrive as two characters. The cast through uint8_t stops a negative char from widening
    // to a huge code point.
    for (const char* p = text; *p; ++p)
        field.Behavior().HandleTextInput(char32_t(uint8_t(*p)));
}

TEST(UiScriptTextBox, TextIsTheStoredTextOfEveryFieldKind)
{
    Fields t;
    Type(*t.password, "hunter2");
    core::String shown;
    t.password->GetDisplayText(shown);
    // Seven typed characters show as seven asterisks. Checking the mask first gives the password
    // row below its meaning, because the shown and the stored text now surely differ.
    ASSERT_EQ(Text(shown.GetView()), "*******");
    t.edit->SetText(u8"plain");
    t.editable->SetText(u8"Old name");
    t.editable->BeginEdit();
    // The caret goes to the end so that the typed letter is appended, whatever caret or selection
    // BeginEdit leaves behind.
    t.editable->Behavior().MoveEnd(false);
    Type(*t.editable, "r");

    const struct
    {
        ui::View* view;
        const char* text;
    } rows[] = {
        {t.password.Get(), "hunter2"},      // the real characters, not the mask
        {t.edit.Get(), "plain"},
        {t.editable.Get(), "Old namer"},    // under edit: the text as edited so far
        {t.numeric.Get(), ""},              // no text box
        {t.label.Get(), ""},
        {nullptr, ""},
    };
    for (const auto& row : rows)
    {
        // The null row builds an empty handle, which has to answer an empty string just like a
        // view of the wrong kind.
        us::TextBox box{core::RefPtr<ui::View>(row.view)};
        EXPECT_EQ(Text(As<core::String>(Read(box, "text")).GetView()), row.text);
    }
}

TEST(UiScriptTextBox, SetTextStoresTheWholeTextSilentlyAndStartsTheEditingOver)
{
    struct Row
    {
        const char* name;
        std::function<void(ui::EditText&)> setup; // after the user's typing
        const char* given;
    };
    // Each row puts one obstacle in the way of setText, and the given text has to be stored
    // regardless. The second row passes three two-byte characters, six bytes, against a maximum of
    // one, so neither a byte count nor a character count may cut it.
    const Row rows[] = {
        {"past the maximum length", [](ui::EditText& f) { f.MaxLength.SetValue(3); }, "abcdef"},
        {"whole code points past the maximum", [](ui::EditText& f) { f.MaxLength.SetValue(1); },
         "\xC3\xA4\xC3\xB6\xC3\xBC"},
        {"read-only", [](ui::EditText& f) { f.IsReadOnly.SetValue(true); }, "replaced"},
        {"refused by the filter", [](ui::EditText& f) { f.SetFilter(ui::InputFilter::Digits()); }, "abc"},
        {"the text already shown", [](ui::EditText&) {}, "typed"},
        {"empty", [](ui::EditText&) {}, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Fields t;
        uint32_t changes = 0;
        t.edit->TextChanged.Add([&](ui::EditText*) { ++changes; });
        Type(*t.edit, "typed");
        // Without this break the "x" could merge with the typing before it, and one undo would
        // take both away. Kept apart, the undo removes only the "x", leaves "typed" in place and
        // makes a redo step.
        t.edit->Behavior().BreakMergeChain();
        Type(*t.edit, "x");
        t.edit->Behavior().PerformUndo();
        ASSERT_EQ(Text(t.edit->Text()), "typed");
        // Moving to 2 and then extending to 4 selects the "pe" of "typed". The later checks for a
        // caret at 0 and no selection therefore start from a state where both would fail.
        t.edit->Behavior().MoveCursor(2, false);
        t.edit->Behavior().MoveCursor(4, true);
        ASSERT_TRUE(t.edit->Behavior().GetUndoStack().CanRedo());
        row.setup(*t.edit);
        // Taken after the typing, the undo and the row's setup, so any events those raised are
        // left out and only setText can make the counts differ.
        const uint32_t typed = changes;

        us::TextBox box{core::RefPtr<ui::View>(t.edit.Get())};
        ASSERT_TRUE(Call(box, "setText", {S(row.given)}).HasValue());
        EXPECT_EQ(Text(t.edit->Text()), row.given);
        EXPECT_EQ(t.edit->CursorPosition(), 0);
        EXPECT_FALSE(t.edit->Behavior().HasSelection());
        // For the row that passes the text already shown, the stored text can't tell whether the
        // call did anything. The cleared history, caret and selection prove that equal text
        // doesn't cut the call short.
        EXPECT_FALSE(t.edit->Behavior().GetUndoStack().CanUndo());
        EXPECT_FALSE(t.edit->Behavior().GetUndoStack().CanRedo());
        EXPECT_EQ(changes, typed) << "no change event";
        t.edit->Behavior().PerformUndo();
        EXPECT_EQ(Text(t.edit->Text()), row.given) << "the user's undo has nothing to undo";
        // A limit or filter applied late, during a frame, would show up here as a changed text.
        t.Frame(0.0f);
        EXPECT_EQ(Text(t.edit->Text()), row.given) << "a frame changes nothing";
    }
}

TEST(UiScriptTextBox, SetTextReplacesTheTextOfAnEditableLabelUnderEdit)
{
    Fields t;
    t.editable->SetText(u8"Old");
    t.editable->BeginEdit();
    Type(*t.editable, "New");
    ASSERT_TRUE(t.editable->IsEditing());
    us::TextBox box{core::RefPtr<ui::View>(t.editable.Get())};
    box.setText(core::String(u8"Scripted"));
    EXPECT_EQ(Text(t.editable->Text()), "Scripted");
    EXPECT_TRUE(t.editable->IsEditing()) << "the edit goes on over the new text";
    // The same view ignores its own SetText at this moment, so the handle can't simply forward to
    // it while an edit is open. A change that routed setText that way would lose the script's
    // text.
    t.editable->SetText(u8"ignored");
    EXPECT_EQ(Text(t.editable->Text()), "Scripted") << "the label's own SetText waits for the edit to end";
}

TEST(UiScriptImage, SourceReadsGuidTextsOfEitherCaseWithOrWithoutBracesAndNothingElse)
{
    // A text that is no Guid and the all-zero text both read as this value, so a caller can't tell
    // them apart by the answer.
    const core::Guid nil;
    // A plain text has 32 digits and 4 hyphens, 36 characters, and a pair of braces makes it 38.
    // Several refused rows have exactly one of those lengths, so length alone can't decide: the
    // outer characters, each hyphen's place and the digits have to be checked too.
    const struct
    {
        const char* source;
        core::Guid expected;
    } rows[] = {
        {"0123abcd-4567-89ef-0123-456789abcdef", kId},
        {"0123ABCD-4567-89EF-0123-456789ABCDEF", kId},
        {"{0123abcd-4567-89ef-0123-456789abcdef}", kId},
        {"{0123ABCD-4567-89eF-0123-456789AbCdEf}", kId},
        {"", nil},
        {"Images/logo.png", nil},
        {"icon:star", nil},
        {"x0123abcd-4567-89ef-0123-456789abcdefx", nil},  // 38 without the braces
        {"(0123abcd-4567-89ef-0123-456789abcdef)", nil},
        {"{0123abcd-4567-89ef-0123-456789abcdef", nil},   // 37
        {"0123abcd-4567-89ef-0123-456789abcdef}", nil},
        {"{{0123abcd-4567-89ef-0123-456789abcdef}}", nil},
        {"0123abcg-4567-89ef-0123-456789abcdef", nil},   // not a hexadecimal digit
        {"0123abcd4-567-89ef-0123-456789abcdef", nil},   // a hyphen out of place
        {"{0123abcd-4567-89ef-0123-456789abcde}}", nil}, // 38, the inside not a Guid text
        {"00000000-0000-0000-0000-000000000000", nil},
    };
    Fields t;
    us::Image image{core::RefPtr<ui::View>(t.image.Get())};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.source);
        // The property is written directly, past setSource, so the reader meets texts that
        // setSource would never store. One handle serves the whole table, which shows that it
        // reads the current source on each call.
        t.image->Source.SetValue(core::String(core::StringView(reinterpret_cast<const char8_t*>(row.source),
                                                               std::strlen(row.source))));
        EXPECT_EQ(As<core::Guid>(Read(image, "source")), row.expected);
    }
    us::Image overLabel{core::RefPtr<ui::View>(t.label.Get())};
    // The type is checked apart from the value: over a view of another kind the property still
    // answers a Guid, not an empty Variant.
    EXPECT_TRUE(Read(overLabel, "source").Is<core::Guid>());
    EXPECT_EQ(As<core::Guid>(Read(overLabel, "source")), nil);
}

TEST(UiScriptImage, SetSourceStoresLowercaseTextNotifiesOnChangeAndTheViewLoadsAtItsNextPass)
{
    Fields t;
    us::Image image{core::RefPtr<ui::View>(t.image.Get())};
    std::vector<std::string> notified;
    // This handler stays subscribed for the rest of the test, so each later change meets the
    // nested call as well. If the nested call got through, the source would become
    // 00000000-0000-0007-0000-000000000007 and the text checks below would fail.
    t.image->Source.Changed.Add([&](core::String text) {
        notified.push_back(Text(text.GetView()));
        image.setSource(core::Guid(7, 7)); // ignored while the source notifies
    });
    t.Frame(0.0f);
    ASSERT_TRUE(t.provider.asked.empty()) << "an empty source asks for nothing";

    ASSERT_TRUE(Call(image, "setSource", {G(kId)}).HasValue());
    EXPECT_EQ(SourceText(*t.image), kIdText);
    EXPECT_EQ(As<core::Guid>(Read(image, "source")), kId);
    EXPECT_TRUE(t.provider.asked.empty()) << "nothing loads inside the call";
    ASSERT_TRUE(Call(image, "setSource", {G(kId)}).HasValue());
    EXPECT_EQ(notified, std::vector<std::string>{kIdText}) << "the same Guid twice tells once";
    t.Frame(0.0f);
    EXPECT_EQ(t.provider.asked, std::vector<std::string>{kIdText});
    EXPECT_EQ(t.image->GetImage(), &t.provider.image);
    t.Frame(0.0f);
    EXPECT_EQ(t.provider.asked.size(), 1u) << "a loaded source is not asked for again";

    // The nil Guid empties the source; the image goes at the next pass.
    ASSERT_TRUE(Call(image, "setSource", {G(core::Guid())}).HasValue());
    EXPECT_EQ(SourceText(*t.image), "");
    // Only the text has changed so far. The view keeps showing the old image until a frame makes
    // it look at its source again.
    EXPECT_EQ(t.image->GetImage(), &t.provider.image);
    t.Frame(0.0f);
    EXPECT_EQ(t.image->GetImage(), nullptr);
    // The two entries are the Guid text and the empty text. The repeated set and the nested sets
    // added none.
    EXPECT_EQ(notified.size(), 2u);

    // A braced or upper-case source naming the same Guid is another text: it changes, and the
    // view asks its provider again.
    for (const char* markup : {"{0123abcd-4567-89ef-0123-456789abcdef}", "0123ABCD-4567-89EF-0123-456789ABCDEF"})
    {
        SCOPED_TRACE(markup);
        t.image->Source.SetValue(
            core::String(core::StringView(reinterpret_cast<const char8_t*>(markup), std::strlen(markup))));
        t.Frame(0.0f);
        // Both counts are taken after the markup text has been announced and loaded, so the single
        // step checked below belongs to setSource alone.
        const size_t asked = t.provider.asked.size();
        const size_t told = notified.size();
        ASSERT_EQ(As<core::Guid>(Read(image, "source")), kId);
        ASSERT_TRUE(Call(image, "setSource", {G(kId)}).HasValue());
        EXPECT_EQ(SourceText(*t.image), kIdText);
        EXPECT_EQ(notified.size(), told + 1);
        t.Frame(0.0f);
        ASSERT_EQ(t.provider.asked.size(), asked + 1);
        EXPECT_EQ(t.provider.asked.back(), kIdText);
    }

    // A detached view stores the text and loads once it is drawn inside a context again.
    t.group->RemoveView(t.image.Get());
    // The view is out of the tree here but alive through the reference in the fixture. The second
    // half is 1, which shows that leading zeros are written out: 0000-000000000001.
    image.setSource(core::Guid(0xffffffffffffffffull, 1));
    EXPECT_EQ(SourceText(*t.image), "ffffffff-ffff-ffff-0000-000000000001");
    const size_t asked = t.provider.asked.size();
    t.group->AddView(t.image.Get());
    t.Frame(0.0f);
    ASSERT_EQ(t.provider.asked.size(), asked + 1);
    EXPECT_EQ(t.provider.asked.back(), "ffffffff-ffff-ffff-0000-000000000001");
}

TEST(UiScriptTextImage, EmptyHandlesAndOtherKindsReadNeutralValuesAndChangeNothing)
{
    Fields t;
    t.label->Text.SetValue(core::String(u8"caption"));
    t.image->Source.SetValue(core::String(u8"Images/logo.png"));
    // Saved instead of assumed, because the text a new numeric field shows is not what this test
    // is about.
    const std::string numericText = Text(t.numeric->Text());
    const core::TypeInfo& boxType = core::TypeOf<us::TextBox>();
    const core::TypeInfo& imageType = core::TypeOf<us::Image>();
    // The empty handles come from the reflected constructor called with no arguments, not from
    // C++, so the binding's own way of making them is covered.
    const core::Result<core::Variant> madeBox = boxType.constructors[0].invoke(core::Span<const core::Variant>());
    const core::Result<core::Variant> madeImage = imageType.constructors[0].invoke(core::Span<const core::Variant>());
    ASSERT_TRUE(madeBox.HasValue() && madeBox.Value().Is<us::TextBox>());
    ASSERT_TRUE(madeImage.HasValue() && madeImage.Value().Is<us::Image>());

    // Index 0 is the empty handle in both arrays, and the isValid checks below rely on that. The
    // others hold views of kinds the handle doesn't serve, among them a numeric field, which
    // doesn't count as a text box.
    us::TextBox boxes[] = {As<us::TextBox>(madeBox.Value()), us::TextBox(core::RefPtr<ui::View>(t.label.Get())),
                           us::TextBox(core::RefPtr<ui::View>(t.numeric.Get())),
                           us::TextBox(core::RefPtr<ui::View>(t.image.Get()))};
    us::Image images[] = {As<us::Image>(madeImage.Value()), us::Image(core::RefPtr<ui::View>(t.label.Get())),
                          us::Image(core::RefPtr<ui::View>(t.edit.Get()))};
    EXPECT_FALSE(As<bool>(Call(boxes[0], "isValid")));
    EXPECT_FALSE(As<bool>(Call(images[0], "isValid")));
    for (us::TextBox& box : boxes)
    {
        EXPECT_EQ(Text(box.text().GetView()), "");
        // The call has to succeed and do nothing: a handle without a fitting view is not an error
        // for the script.
        ASSERT_TRUE(Call(box, "setText", {S("x")}).HasValue());
    }
    for (us::Image& image : images)
    {
        EXPECT_TRUE(image.source().IsNil());
        ASSERT_TRUE(Call(image, "setSource", {G(kId)}).HasValue());
        // The nil Guid is tried as well, because on a real image it empties the source instead of
        // storing a text.
        ASSERT_TRUE(Call(image, "setSource", {G(core::Guid())}).HasValue());
    }
    EXPECT_EQ(Text(t.label->Text.Value().GetView()), "caption");
    EXPECT_EQ(SourceText(*t.image), "Images/logo.png");
    EXPECT_EQ(Text(t.edit->Text()), "");
    EXPECT_EQ(Text(t.numeric->Text()), numericText);
}

TEST(UiScriptTextImage, TheBindingRefusesOtherArgumentsAndWritesOfTheProperties)
{
    Fields t;
    // The braces make a wrongly accepted call visible. The first two rows name this same Guid, and
    // storing it would rewrite the source without braces.
    t.image->Source.SetValue(core::String(u8"{0123abcd-4567-89ef-0123-456789abcdef}"));
    t.edit->SetText(u8"kept");
    us::Image image{core::RefPtr<ui::View>(t.image.Get())};
    us::TextBox box{core::RefPtr<ui::View>(t.edit.Get())};
    struct Row
    {
        const char* what;
        core::Result<core::Variant> result;
    };
    // The calls run while this array is being filled, so the loop only inspects results, and the
    // checks after it see the views once the whole series has been tried.
    const Row rows[] = {
        {"a string holding a Guid text", Call(image, "setSource", {S(kIdText)})},
        {"a braced Guid text", Call(image, "setSource", {S("{0123abcd-4567-89ef-0123-456789abcdef}")})},
        {"a file name", Call(image, "setSource", {S("Images/logo.png")})},
        {"nothing", Call(image, "setSource", {core::Variant()})},
        {"two halves", Call(image, "setSource", {core::Variant::From(uint64_t(1)), core::Variant::From(uint64_t(2))})},
        {"no argument", Call(image, "setSource")},
        {"a number as text", Call(box, "setText", {D(1.0)})},
        {"two texts", Call(box, "setText", {S("a"), S("b")})},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.result.Error(), core::ErrorCode::InvalidArgument) << row.what;
    EXPECT_EQ(SourceText(*t.image), "{0123abcd-4567-89ef-0123-456789abcdef}");
    EXPECT_EQ(Text(t.edit->Text()), "kept");

    const core::PropertyInfo* source = FindProperty(core::TypeOf<us::Image>(), "source");
    const core::PropertyInfo* text = FindProperty(core::TypeOf<us::TextBox>(), "text");
    ASSERT_TRUE(source && text);
    // The value has the property's own type, so the refusal concerns writing itself and not the
    // argument. Scripts have to go through setSource and setText.
    EXPECT_EQ(source->set(core::Instance(&image, &core::TypeOf<us::Image>()), G(kId)).Code(),
              core::ErrorCode::NotSupported);
    EXPECT_EQ(text->set(core::Instance(&box, &core::TypeOf<us::TextBox>()), S("x")).Code(),
              core::ErrorCode::NotSupported);
    EXPECT_EQ(SourceText(*t.image), "{0123abcd-4567-89ef-0123-456789abcdef}");
    EXPECT_EQ(Text(t.edit->Text()), "kept");
    // Pins the declared parameter type, by the address of its type record, which is what keeps
    // strings out in the rows above.
    EXPECT_EQ(FindMethod(core::TypeOf<us::Image>(), "setSource", 1)->params[0].type(), &core::TypeOf<core::Guid>());
    EXPECT_EQ(source->type, &core::TypeOf<core::Guid>());
}

} // namespace
} // namespace uiscripttest
