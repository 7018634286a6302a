// The process-wide lists of font parsers and atlas bakers, looked up by file extension or by font,
// and the slot of the optional atlas cache. The lists live on the default allocator from first use to
// process exit; at exit only their storage is released, not the registered objects. Shutdown destroys
// the registered objects (through the default allocator) and empties a list. Registration happens
// before fonts load; everything runs on the main thread, without locks.
#pragma once

#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::fonts {

// The extension of a path's final component (after the last "/" or "\"), from its last "." to its
// end, dot included; empty when the component has no "." or its only "." is its first character.
core::StringView FontFileExtension(core::StringView path) noexcept;

class FontParserFactory
{
public:
    // A null parser, or one already listed, is ignored. The list order is the lookup order.
    static void RegisterParser(IFontParser* parser);
    static void UnregisterParser(IFontParser* parser);
    static IFontParser* GetParserForExtension(core::StringView extension);

    // OutOfRange (3) when no parser supports the extension.
    static core::Result<IFont*> ParseFromFile(core::StringView path, const FontLoadOptions& options,
                                              core::IAllocator& allocator);
    static core::Result<IFont*> ParseFromMemory(core::Span<const uint8_t> bytes, core::StringView extension,
                                                const FontLoadOptions& options, core::IAllocator& allocator);
    static core::Result<IFont*> ParseFromStream(core::IStream& stream, core::StringView extension,
                                                const FontLoadOptions& options, core::IAllocator& allocator);

    static uint64_t ParserCount();
    static bool HasParsers();
    static void Shutdown();

private:
    static core::Array<IFontParser*>& ParserStore();
};

class FontAtlasBakerFactory
{
public:
    static void RegisterBaker(IFontAtlasBaker* baker);
    static void UnregisterBaker(IFontAtlasBaker* baker);
    static IFontAtlasBaker* GetBakerForExtension(core::StringView extension);
    static IFontAtlasBaker* GetBakerForFont(const IFont& font);
    static IFontAtlasBaker* GetBakerForFont(const IFont& font, const FontLoadOptions& options);

    static void SetAtlasCache(IFontAtlasCache* cache);
    static IFontAtlasCache* AtlasCache();

    // Only the first baker whose CanBake(font, options) holds is used; the cache is consulted only
    // once such a baker is found. OutOfRange (3) without one.
    static core::Result<IFontAtlas*> Bake(IFont& font, const FontLoadOptions& options, core::IAllocator& allocator);
    // The first baker supporting the extension, without CanBake and without the cache.
    static core::Result<IFontAtlas*> BakeFromExtension(core::StringView extension, IFont& font,
                                                       const FontLoadOptions& options, core::IAllocator& allocator);

    static uint64_t BakerCount();
    static bool HasBakers();
    static void Shutdown();

private:
    static core::Array<IFontAtlasBaker*>& BakerStore();
    static IFontAtlasCache*& CacheSlot();
};

} // namespace foundation::fonts
