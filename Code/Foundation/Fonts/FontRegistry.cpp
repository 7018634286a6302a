/*
 * Keeps process-wide lists of font parsers and atlas bakers and hands each request to the first
 * registered entry that accepts it, so registration order is priority. Parsers are picked by file
 * extension, bakers by extension or by asking whether they can bake the font. A request nobody
 * accepts returns OutOfRange. The lists have no lock. Shutdown deletes whatever is still
 * registered through DefaultAllocator(), so an object created any other way must be unregistered
 * first.
 */
#include "Foundation/Fonts/FontRegistry.h"

namespace foundation::fonts {

// Returns the extension with its dot, or empty when there is none. For "fonts.v2/body.ttf" the
// last separator puts componentStart at 9, so the dot in the folder name is skipped; the last dot
// after it is at 13, giving ".ttf". "a.tar.gz" gives ".gz", and a trailing dot gives ".".
core::StringView FontFileExtension(core::StringView path) noexcept
{
    uint64_t componentStart = 0;
    for (uint64_t i = 0; i < path.Size(); ++i)
        if (path.Data()[i] == u8'/' || path.Data()[i] == u8'\\')
            componentStart = i + 1;
    // The size serves as "no dot found", since a real index is always smaller.
    uint64_t dot = path.Size();
    for (uint64_t i = componentStart; i < path.Size(); ++i)
        if (path.Data()[i] == u8'.')
            dot = i;
    // A name whose only dot comes first, such as ".ttf", counts as having no extension.
    if (dot == path.Size() || dot == componentStart)
        return {};
    return path.SubStr(dot, path.Size() - dot);
}

namespace {

// Ignores null and repeated registration; a pointer listed twice would be deleted twice by
// DestroyAll.
template <typename T>
void AppendUnique(core::Array<T*>& list, T* item)
{
    if (!item)
        return;
    for (T* existing : list)
        if (existing == item)
            return;
    list.PushBack(item);
}

// Takes the pointer out without deleting it, so the object is again the caller's to destroy.
// Stopping at the first match is enough because AppendUnique admits no duplicates; an unknown
// pointer changes nothing.
template <typename T>
void RemoveItem(core::Array<T*>& list, T* item)
{
    for (uint64_t i = 0; i < list.Size(); ++i)
        if (list[i] == item)
        {
            list.RemoveAt(i);
            return;
        }
}

template <typename T>
T* FirstForExtension(const core::Array<T*>& list, core::StringView extension)
{
    for (T* item : list)
        if (item->SupportsExtension(extension))
            return item;
    return nullptr;
}

// Clearing the list after the deletes leaves no dangling pointers, so a second Shutdown does
// nothing and new items can be registered afterwards.
template <typename T>
void DestroyAll(core::Array<T*>& list)
{
    for (T* item : list)
        core::DefaultAllocator().Delete(item);
    list.Clear();
}

} // namespace

core::Array<IFontParser*>& FontParserFactory::ParserStore()
{
    // Lives to process exit; its destructor frees the storage only, never the parsers.
    static core::Array<IFontParser*> store;
    return store;
}

void FontParserFactory::RegisterParser(IFontParser* parser) { AppendUnique(ParserStore(), parser); }
void FontParserFactory::UnregisterParser(IFontParser* parser) { RemoveItem(ParserStore(), parser); }
IFontParser* FontParserFactory::GetParserForExtension(core::StringView extension)
{
    return FirstForExtension(ParserStore(), extension);
}

core::Result<IFont*> FontParserFactory::ParseFromFile(core::StringView path, const FontLoadOptions& options,
                                                      core::IAllocator& allocator)
{
    IFontParser* parser = GetParserForExtension(FontFileExtension(path));
    if (!parser)
        return core::ErrorCode::OutOfRange;
    return parser->ParseFromFile(path, options, allocator);
}

// Bytes carry no file name, so the caller supplies the extension, with its leading dot as parsers
// list it.
core::Result<IFont*> FontParserFactory::ParseFromMemory(core::Span<const uint8_t> bytes, core::StringView extension,
                                                        const FontLoadOptions& options, core::IAllocator& allocator)
{
    IFontParser* parser = GetParserForExtension(extension);
    if (!parser)
        return core::ErrorCode::OutOfRange;
    return parser->ParseFromMemory(bytes, options, allocator);
}

core::Result<IFont*> FontParserFactory::ParseFromStream(core::IStream& stream, core::StringView extension,
                                                        const FontLoadOptions& options, core::IAllocator& allocator)
{
    IFontParser* parser = GetParserForExtension(extension);
    if (!parser)
        return core::ErrorCode::OutOfRange;
    return parser->ParseFromStream(stream, options, allocator);
}

uint64_t FontParserFactory::ParserCount() { return ParserStore().Size(); }
bool FontParserFactory::HasParsers() { return !ParserStore().IsEmpty(); }
void FontParserFactory::Shutdown() { DestroyAll(ParserStore()); }

core::Array<IFontAtlasBaker*>& FontAtlasBakerFactory::BakerStore()
{
    static core::Array<IFontAtlasBaker*> store;
    return store;
}

// Returned by reference so that SetAtlasCache can assign through it; null means no cache is in
// use.
IFontAtlasCache*& FontAtlasBakerFactory::CacheSlot()
{
    static IFontAtlasCache* slot = nullptr;
    return slot;
}

void FontAtlasBakerFactory::RegisterBaker(IFontAtlasBaker* baker) { AppendUnique(BakerStore(), baker); }
void FontAtlasBakerFactory::UnregisterBaker(IFontAtlasBaker* baker) { RemoveItem(BakerStore(), baker); }
IFontAtlasBaker* FontAtlasBakerFactory::GetBakerForExtension(core::StringView extension)
{
    return FirstForExtension(BakerStore(), extension);
}

IFontAtlasBaker* FontAtlasBakerFactory::GetBakerForFont(const IFont& font)
{
    for (IFontAtlasBaker* baker : BakerStore())
        if (baker->CanBake(font))
            return baker;
    return nullptr;
}

IFontAtlasBaker* FontAtlasBakerFactory::GetBakerForFont(const IFont& font, const FontLoadOptions& options)
{
    for (IFontAtlasBaker* baker : BakerStore())
        if (baker->CanBake(font, options))
            return baker;
    return nullptr;
}

void FontAtlasBakerFactory::SetAtlasCache(IFontAtlasCache* cache) { CacheSlot() = cache; }
IFontAtlasCache* FontAtlasBakerFactory::AtlasCache() { return CacheSlot(); }

// The baker is chosen before the cache is consulted, so a font no baker accepts fails even if an
// atlas for it is cached. A null Lookup counts as a miss and leads to a bake.
core::Result<IFontAtlas*> FontAtlasBakerFactory::Bake(IFont& font, const FontLoadOptions& options,
                                                      core::IAllocator& allocator)
{
    IFontAtlasBaker* baker = GetBakerForFont(font, options);
    if (!baker)
        return core::ErrorCode::OutOfRange;
    IFontAtlasCache* cache = CacheSlot();
    if (cache)
        if (IFontAtlas* cached = cache->Lookup(font, options, allocator))
            return cached;
    core::Result<IFontAtlas*> baked = baker->Bake(font, options, allocator);
    // Failed bakes are not stored. The same pointer then goes to the caller, who owns it, so Store
    // must neither take it over nor rely on it staying alive.
    if (baked.HasValue() && cache)
        cache->Store(font, options, baked.Value());
    return baked;
}

// Selects by extension alone: neither CanBake nor the atlas cache is consulted, so each call bakes
// anew.
core::Result<IFontAtlas*> FontAtlasBakerFactory::BakeFromExtension(core::StringView extension, IFont& font,
                                                                   const FontLoadOptions& options,
                                                                   core::IAllocator& allocator)
{
    IFontAtlasBaker* baker = GetBakerForExtension(extension);
    if (!baker)
        return core::ErrorCode::OutOfRange;
    return baker->Bake(font, options, allocator);
}

uint64_t FontAtlasBakerFactory::BakerCount() { return BakerStore().Size(); }
bool FontAtlasBakerFactory::HasBakers() { return !BakerStore().IsEmpty(); }
// Leaves the cache slot set and its object undeleted; SetAtlasCache(nullptr) detaches it.
void FontAtlasBakerFactory::Shutdown() { DestroyAll(BakerStore()); }

} // namespace foundation::fonts
