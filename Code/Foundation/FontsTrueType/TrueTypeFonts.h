// The parser and the atlas baker of TrueType and OpenType files, and TrueTypeFonts, which registers
// one of each with the font factories. Both report ".ttf", ".ttc", ".otf" and accept them in any
// letter case. ParseFromFile is a tool entry that opens a plain file; content reaches fonts through
// the file system or memory. Main thread only.
#pragma once

#include "Foundation/FontsTrueType/TrueTypeFont.h"

namespace foundation::fonts {

// ".ttf", ".ttc", ".otf", in this order.
core::Span<const core::StringView> TrueTypeExtensions() noexcept;
bool IsTrueTypeExtension(core::StringView extension) noexcept;

class TrueTypeFontParser final : public IFontParser
{
public:
    core::Span<const core::StringView> SupportedExtensions() const override { return TrueTypeExtensions(); }
    bool SupportsExtension(core::StringView extension) const override { return IsTrueTypeExtension(extension); }
    // Reads what remains of the stream; nothing left or a short read is OutOfMemory (4).
    core::Result<IFont*> ParseFromStream(core::IStream& stream, const FontLoadOptions& options,
                                         core::IAllocator& allocator) override;
    core::Result<IFont*> ParseFromMemory(core::Span<const uint8_t> bytes, const FontLoadOptions& options,
                                         core::IAllocator& allocator) override;
    // Unknown (1) when the file does not open.
    core::Result<IFont*> ParseFromFile(core::StringView path, const FontLoadOptions& options,
                                       core::IAllocator& allocator) override;

    // A face at the options' pixel height over the bytes; the other option fields are ignored.
    static core::Result<IFont*> Build(core::Array<uint8_t>&& bytes, const FontLoadOptions& options,
                                      core::IAllocator& allocator);
};

class TrueTypeFontAtlasBaker final : public IFontAtlasBaker
{
public:
    core::Span<const core::StringView> SupportedExtensions() const override { return TrueTypeExtensions(); }
    bool SupportsExtension(core::StringView extension) const override { return IsTrueTypeExtension(extension); }
    bool CanBake(const IFont& font) const override { return font.BackendTypeId() == TrueTypeFont::kBackendTypeId; }
    bool CanBake(const IFont& font, const FontLoadOptions& options) const override
    {
        return CanBake(font) && !options.distanceField;
    }
    // OutOfRange (3) for a font that is not a TrueType face; AlreadyExists (7) when it does not fit.
    core::Result<IFontAtlas*> Bake(IFont& font, const FontLoadOptions& options, core::IAllocator& allocator) override;
};

class TrueTypeFonts
{
public:
    // Creates and registers one parser and one baker (default allocator); again, it does nothing.
    static void Initialize();
    // Unregisters and frees them. Not after the factories' own Shutdown, which destroys them already.
    static void Shutdown();
    static bool IsInitialized();

private:
    static TrueTypeFontParser*& ParserSlot();
    static TrueTypeFontAtlasBaker*& BakerSlot();
};

} // namespace foundation::fonts
