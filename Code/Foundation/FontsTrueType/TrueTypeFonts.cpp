/*
 * Turns font bytes into faces and faces into glyph atlases, and registers both steps with the font
 * factories. The stream, file and memory entries all end in Build, which hands the bytes to a new
 * face; Bake later packs that face into an atlas. Results belong to the caller and come from the
 * allocator passed in, while the parser and baker live in two static slots filled by Initialize
 * and emptied by Shutdown.
 */
#include "Foundation/FontsTrueType/TrueTypeFonts.h"

#include "Foundation/Fonts/FontRegistry.h"

#include <cstring>

namespace foundation::fonts {

namespace {

// Entries must be lower case and four bytes long, because IsTrueTypeExtension lowers only its
// argument and compares exactly four bytes.
const core::StringView kTrueTypeExtensions[] = {u8".ttf", u8".ttc", u8".otf"};

char8_t LowerAscii(char8_t c) noexcept { return c >= u8'A' && c <= u8'Z' ? char8_t(c - u8'A' + u8'a') : c; }

} // namespace

core::Span<const core::StringView> TrueTypeExtensions() noexcept
{
    // The count is written out, so it has to change together with the array.
    return core::Span<const core::StringView>(kTrueTypeExtensions, 3);
}

bool IsTrueTypeExtension(core::StringView extension) noexcept
{
    // The dot is part of the extension: ".TTF" matches, "ttf" does not. The test also keeps the
    // indexing below in range.
    if (extension.Size() != 4)
        return false;
    for (core::StringView known : kTrueTypeExtensions)
    {
        bool same = true;
        for (uint64_t i = 0; i < 4 && same; ++i)
            same = LowerAscii(extension[i]) == known[i];
        if (same)
            return true;
    }
    return false;
}

core::Result<IFont*> TrueTypeFontParser::Build(core::Array<uint8_t>&& bytes, const FontLoadOptions& options,
                                               core::IAllocator& allocator)
{
    TrueTypeFont* font = allocator.New<TrueTypeFont>();
    if (!font)
        return core::ErrorCode::OutOfMemory;
    const core::Status status = font->Initialize(std::move(bytes), options.pixelHeight);
    if (!status.IsOk())
    {
        // Until it is returned the face belongs to Build, so a refused one is freed here and only
        // the error code leaves.
        allocator.Delete(font);
        return status.Code();
    }
    return static_cast<IFont*>(font);
}

core::Result<IFont*> TrueTypeFontParser::ParseFromStream(core::IStream& stream, const FontLoadOptions& options,
                                                         core::IAllocator& allocator)
{
    // Reading starts at the current position: a stream of 1000 bytes standing at 200 yields 800.
    // The test for zero or less also stops a negative difference from becoming a huge unsigned
    // size.
    const int64_t remaining = stream.Size() - stream.Tell();
    if (remaining <= 0)
        return core::ErrorCode::OutOfMemory;
    core::Array<uint8_t> bytes;
    bytes.ResizeForOverwrite(uint64_t(remaining));
    if (stream.Read(bytes.Data(), remaining) != remaining)
        return core::ErrorCode::OutOfMemory;
    return Build(std::move(bytes), options, allocator);
}

core::Result<IFont*> TrueTypeFontParser::ParseFromMemory(core::Span<const uint8_t> bytes,
                                                         const FontLoadOptions& options, core::IAllocator& allocator)
{
    core::Array<uint8_t> copy;
    // Too short to hold a font header: refused before anything is copied.
    if (bytes.Size() >= 12)
    {
        copy.ResizeForOverwrite(bytes.Size());
        std::memcpy(copy.Data(), bytes.Data(), bytes.Size());
    }
    // Short input arrives here as an empty array, so the refusal comes from Initialize as it does
    // for other bad data.
    return Build(std::move(copy), options, allocator);
}

core::Result<IFont*> TrueTypeFontParser::ParseFromFile(core::StringView path, const FontLoadOptions& options,
                                                       core::IAllocator& allocator)
{
    core::FileStream stream(path, core::sys::FileMode::Read);
    if (!stream.IsValid())
        return core::ErrorCode::Unknown;
    // The face keeps the bytes read, not the stream, so the file can close on return.
    return ParseFromStream(stream, options, allocator);
}

core::Result<IFontAtlas*> TrueTypeFontAtlasBaker::Bake(IFont& font, const FontLoadOptions& options,
                                                       core::IAllocator& allocator)
{
    // The cast below is valid only for this backend's own faces, so the type id must be checked
    // first.
    if (font.BackendTypeId() != TrueTypeFont::kBackendTypeId)
        return core::ErrorCode::OutOfRange;
    TrueTypeFontAtlas* atlas = allocator.New<TrueTypeFontAtlas>();
    if (!atlas)
        return core::ErrorCode::OutOfMemory;
    const core::Status status = atlas->Create(static_cast<TrueTypeFont&>(font), options);
    if (!status.IsOk())
    {
        atlas->Release();
        allocator.Delete(atlas);
        // The code from Create is kept because the font service enlarges the atlas on
        // AlreadyExists.
        return status.Code();
    }
    return static_cast<IFontAtlas*>(atlas);
}

// Returns the pointer by reference so that Initialize and Shutdown can assign the slot itself.
TrueTypeFontParser*& TrueTypeFonts::ParserSlot()
{
    static TrueTypeFontParser* slot = nullptr;
    return slot;
}

TrueTypeFontAtlasBaker*& TrueTypeFonts::BakerSlot()
{
    static TrueTypeFontAtlasBaker* slot = nullptr;
    return slot;
}

void TrueTypeFonts::Initialize()
{
    if (!ParserSlot())
    {
        ParserSlot() = core::DefaultAllocator().New<TrueTypeFontParser>();
        FontParserFactory::RegisterParser(ParserSlot());
    }
    if (!BakerSlot())
    {
        BakerSlot() = core::DefaultAllocator().New<TrueTypeFontAtlasBaker>();
        FontAtlasBakerFactory::RegisterBaker(BakerSlot());
    }
}

// Each object is unregistered before it is deleted, so the factory is not left with a dangling
// pointer. Clearing the slot makes a second call harmless and lets Initialize create a new one.
void TrueTypeFonts::Shutdown()
{
    if (TrueTypeFontParser*& parser = ParserSlot())
    {
        FontParserFactory::UnregisterParser(parser);
        core::DefaultAllocator().Delete(parser);
        parser = nullptr;
    }
    if (TrueTypeFontAtlasBaker*& baker = BakerSlot())
    {
        FontAtlasBakerFactory::UnregisterBaker(baker);
        core::DefaultAllocator().Delete(baker);
        baker = nullptr;
    }
}

bool TrueTypeFonts::IsInitialized() { return ParserSlot() != nullptr && BakerSlot() != nullptr; }

} // namespace foundation::fonts
