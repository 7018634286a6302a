// Label: a text on one line, on several lines split at line feeds, or wrapped to the width it is
// given, aligned on both axes, optionally cut with a trailing ellipsis, in its own or the style's
// font and colour. Shaping is the costly part of a frame, so a label keeps one cache for measuring
// and one for drawing, each keyed by everything that changes its result; measuring at one width and
// drawing at another thrashes neither. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class Label : public View
{
public:
    // One result of shaping or measuring and the key it was made for. The lines view the cache's own
    // copy of the text, so the cache is neither copied nor moved.
    struct ShapedCache
    {
        ShapedCache() = default;
        ShapedCache(const ShapedCache&) = delete;
        ShapedCache& operator=(const ShapedCache&) = delete;

        // Floats compare exactly, texts byte by byte.
        bool Matches(core::StringView text, core::StringView family, float size, float maxWidth,
                     bool wrap) const noexcept;
        // Stores the key (copies of text and family) and clears the results.
        void Rekey(core::StringView text, core::StringView family, float size, float maxWidth, bool wrap);

        core::String text;
        core::String family;
        // -1 in a fresh cache, which therefore matches no key.
        float size = -1.0f;
        // The wrap or truncation width; -1 when none applies.
        float maxWidth = -1.0f;
        bool wrap = false;
        core::Float2 extent{0.0f, 0.0f};
        core::Array<core::StringView> lines;
        // The text as shown when cut with an ellipsis.
        core::String displayText;
    };

    Label();
    // `text` is taken without notification.
    explicit Label(core::StringView text);
    ~Label() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Label" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // The font's ascent; -1 when detached or without a font service or font.
    float GetBaseline() const override;
    // The text in the whole bounds: padding and border do not move it.
    void OnDraw(UIDrawContext& context) override;
    // Its text, alignment, font and colour all mark it for a redraw when they change.
    bool CanReplayDrawing() const override { return true; }
    // The text's own size, without padding; (0, font size) without text or font.
    void OnMeasure(const BoxConstraints& constraints) override;

    // Sets `Text` and asks for a layout pass even when the text did not change.
    void SetText(core::StringView text);

    // `FontSize` when set, else the "font-size" style, else 16.
    float ResolveFontSize() const;
    // From the attached context's font service; null when detached or without service or font.
    fonts::CachedFont* ResolveFont() const;
    fonts::CachedFont* ResolveFont(fonts::IFontService* service) const;
    // `TextColor` when set, else the "text-color" style, else (220, 225, 235); never dimmed for the
    // disabled look, which only drawing applies.
    core::Color ResolvedTextColor() const;
    // `Ellipsis`, or the "text-overflow" style exactly "ellipsis".
    bool EffectiveEllipsis() const;

    // Characters a label lays out and draws; the rest of a longer text is dropped, with one
    // Warning naming the view: layout memory grows with every character.
    static constexpr uint64_t kMaxCharacters = 65536;
    // `text` cut after its first `maxCharacters` characters (UTF-8 sequences).
    static core::StringView FirstCharacters(core::StringView text, uint64_t maxCharacters) noexcept;
    // `Text` within kMaxCharacters.
    core::StringView LaidOutText();

    static bool HasNewlines(core::StringView text) noexcept;
    // Appends the pieces between line feeds, the one after the last included: "a\n" gives "a" and "".
    static void SplitLines(core::StringView text, core::Array<core::StringView>& lines);

    // A fresh cache until the label first measures or draws with a font.
    const ShapedCache& MeasureCache() const noexcept { return m_measureCache ? *m_measureCache : EmptyCache(); }
    const ShapedCache& DrawCache() const noexcept { return m_drawCache ? *m_drawCache : EmptyCache(); }

    Property<core::String> Text;
    Property<fonts::TextAlignment> TextAlign;
    Property<fonts::VerticalAlignment> VerticalAlign{fonts::VerticalAlignment::Middle};
    Property<bool> WordWrap;
    Property<bool> Ellipsis;
    // Hides View::FontSize(), the style's size; ResolveFontSize() is the label's effective one.
    Property<core::Optional<float>> FontSize;
    Property<core::String> FontFamily;
    Property<core::Optional<core::Color>> TextColor;

private:
    void BindProperties();
    // The line views of `cache`, split from its own text when its lines are not made yet.
    static const core::Array<core::StringView>& CachedLines(ShapedCache& cache);

    static const ShapedCache& EmptyCache() noexcept;
    // Made on first use, so a label that is never laid out or drawn (a hidden page of a document)
    // does not carry them; null when the allocator had no room, and then nothing is measured or drawn.
    static ShapedCache* EnsureCache(core::UniquePtr<ShapedCache>& cache);

    core::UniquePtr<ShapedCache> m_measureCache;
    core::UniquePtr<ShapedCache> m_drawCache;
    // The size of the last text cut, so each long text is reported once.
    uint64_t m_cutTextSize = 0;
};

} // namespace foundation::ui
