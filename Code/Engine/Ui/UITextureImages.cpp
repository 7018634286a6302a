/*
 * Turns texture asset ids found in markup and scripts into placeholder images, and keeps each
 * renderer's external texture table in step with them. Load finds or creates an entry, Refresh
 * compares it with its handle's texture, and any difference raises m_generation. SyncOn polls the
 * entries, compares the generation with the one recorded for that renderer, and runs RegisterOn
 * only when they differ. An image let go passes through Retire and stays allocated until
 * FreeCaughtUp sees that the recorded renderers have reached its generation. The generation must
 * therefore be raised before an image is retired, and a renderer's table updated before its new
 * generation is recorded.
 */
#include "Engine/Ui/UITextureImages.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/VgRenderer/VGRenderer.h"

#include <utility>

namespace engine::ui {

namespace core = foundation::core;
namespace image = foundation::image;
using foundation::texture::Texture;

namespace {

// The handle's texture, or null while it holds none (or something else).
Texture* TextureOf(const UISubsystem::TextureImages::Entry& entry) noexcept
{
    return entry.handle ? core::Cast<Texture>(entry.handle->Get()) : nullptr;
}

} // namespace

// ---- VGRenderer's table ----

void VGRendererTextures::RegisterExternalTexture(const image::ImageData* image, foundation::rhi::TextureView* view)
{
    m_renderer.RegisterExternalTexture(image, view);
}

void VGRendererTextures::UnregisterExternalTexture(const image::ImageData* image)
{
    m_renderer.UnregisterExternalTexture(image);
}

bool VGRendererTextures::IsExternalTextureRegistered(const image::ImageData* image) const
{
    return m_renderer.IsExternalTextureRegistered(image);
}

// ---- texture images ----

UISubsystem::TextureImages::TextureImages(core::IAllocator& allocator) noexcept
    : m_allocator(allocator), m_entries(allocator), m_retired(allocator), m_rendererGenerations(allocator)
{
}

UISubsystem::TextureImages::~TextureImages()
{
    // The renderer table, the retired images, then the entries.
    m_rendererGenerations.Destroy();
    m_retired.Clear();
    m_entries.Clear();
}

bool UISubsystem::TextureImages::LoadText(core::StringView path, core::String& out)
{
    (void)path;
    (void)out;
    return false;
}

// The image is not pinned, so it can be freed once its entry is dropped. Callers hold the pointer
// only as long as ImageGeneration stays the same, then ask again.
const image::ImageData* UISubsystem::TextureImages::LoadImage(core::StringView text)
{
    return Load(text, false);
}

const image::ImageData* UISubsystem::TextureImages::LoadPinnedImage(core::StringView text)
{
    return Load(text, true);
}

const image::ImageData* UISubsystem::TextureImages::Load(core::StringView text, bool pin)
{
    // With braces the text has 38 characters, and SubStr(1, 36) leaves the bare Guid. Text of any
    // other shape goes to TryParse unchanged.
    if (text.Size() == core::Guid::kTextLength + 2 && text[0] == u8'{' && text[text.Size() - 1] == u8'}')
        text = text.SubStr(1, core::Guid::kTextLength);
    core::Guid id;
    if (!core::Guid::TryParse(text, id) || id.IsNil())
        return nullptr;
    Entry* entry = Find(id);
    if (!entry)
    {
        // No entry is made without a manager, so the same text can still bind once Reset supplies
        // one.
        if (!m_manager)
            return nullptr;
        // Scripts can name any number of ids, and each would bind an asset for good.
        if (m_entries.Size() >= kMaxEntries)
        {
            if (!m_limitLogged)
                core::Logf(core::LogLevel::Warning, u8"UI",
                           u8"UI texture image limit ({}) reached - further image sources show nothing", kMaxEntries);
            m_limitLogged = true;
            return nullptr;
        }
        core::UniquePtr<Entry> made(m_allocator.New<Entry>(), &m_allocator);
        made->id = id;
        made->handle = m_manager->Bind(Texture::StaticType(), id);
        m_entries.PushBack(std::move(made));
        entry = m_entries.Back().Get();
    }
    // Refreshing here lets a texture that is already loaded show on the first request instead of
    // waiting for the next Poll.
    Refresh(*entry);
    // The entry stays although the caller gets null: when the texture gains a view, Poll raises
    // the generation and views ask again.
    if (entry->boundTexture == 0)
        return nullptr;
    // Pinning is sticky: a later unpinned request for the same texture does not undo it. A request
    // that returned null above pins nothing.
    entry->pinned = entry->pinned || pin;
    return entry->image.Get();
}

UISubsystem::TextureImages::Entry* UISubsystem::TextureImages::Find(const core::Guid& id) noexcept
{
    for (core::UniquePtr<Entry>& entry : m_entries)
        if (entry->id == id)
            return entry.Get();
    return nullptr;
}

void UISubsystem::TextureImages::Refresh(Entry& entry)
{
    const Texture* texture = TextureOf(entry);
    // A texture without a view counts as none, giving 0. A reload is noticed because the new
    // texture's Uid differs from the recorded one.
    const uint64_t current = texture && texture->View() ? texture->Uid() : 0;
    if (current == entry.boundTexture)
        return;
    if (current != 0)
    {
        // One image per entry: views and renderers keep knowing it through a reload of another size.
        if (entry.image)
            entry.image->SetSize(texture->Width(), texture->Height());
        else
            entry.image = core::UniquePtr<TexturePlaceholder>(
                m_allocator.New<TexturePlaceholder>(texture->Width(), texture->Height()), &m_allocator);
    }
    // A texture that went away leaves its image with the entry, unregistered at the next sync.
    entry.boundTexture = current;
    // Raised on loss as well as gain. Starting at generation 1, a boundTexture going 0, 7, 9, 0
    // ends at generation 4, with the one image kept throughout.
    ++m_generation;
}

void UISubsystem::TextureImages::Poll()
{
    // Compacts in place and keeps the order. With A, B, C and B failed, C moves from slot 2 to
    // slot 1, kept ends at 2, and one empty slot is popped.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        Entry& entry = *m_entries[i];
        Refresh(entry);
        // No such asset (or no factory for it): only a different text can show something.
        const bool failed = !entry.handle || (entry.handle->State() == foundation::resource::ResourceState::Failed &&
                                              !entry.handle->Get());
        if (!failed)
        {
            // Skips moving an entry onto itself while nothing has been dropped yet.
            if (kept != i)
                m_entries[kept] = std::move(m_entries[i]);
            ++kept;
            continue;
        }
        if (entry.image)
        {
            // Must come before Retire, which stamps the current generation. A renderer last synced
            // at 5 still maps the image, so the stamp has to be 6 for it to count as behind.
            ++m_generation;
            Retire(std::move(entry.image), entry.pinned);
        }
        m_entries[i] = core::UniquePtr<Entry>();
    }
    while (m_entries.Size() > kept)
        m_entries.PopBack();
}

void UISubsystem::TextureImages::SyncOn(IExternalTextures& renderer, uint64_t frame)
{
    // Several renderers may sync in one frame; only the first call with a new frame number polls.
    if (frame != m_lastFrame)
    {
        m_lastFrame = frame;
        Poll();
    }
    const void* identity = renderer.Identity();
    // A renderer with no record is treated as behind and gets the full registration.
    if (const uint64_t* seen = m_rendererGenerations.Find(identity); seen && *seen == m_generation)
        return;
    // The order matters: the renderer drops the retired images, then its generation is recorded,
    // and only then may FreeCaughtUp count it and free them.
    RegisterOn(renderer);
    m_rendererGenerations.InsertOrAssign(identity, m_generation);
    FreeCaughtUp();
}

void UISubsystem::TextureImages::SyncOn(foundation::vg::renderer::VGRenderer& renderer, uint64_t frame)
{
    // The wrapper can be temporary because its identity is the VGRenderer's address, not its own.
    VGRendererTextures table(renderer);
    SyncOn(table, frame);
}

void UISubsystem::TextureImages::RegisterOn(IExternalTextures& renderer) const
{
    // Pinned images remain in this list, so a renderer may be asked again to unregister an image
    // it no longer has.
    for (const Retired& retired : m_retired)
        renderer.UnregisterExternalTexture(retired.image.Get());
    for (const core::UniquePtr<Entry>& entry : m_entries)
    {
        if (!entry->image)
            continue;
        const Texture* texture = TextureOf(*entry);
        if (texture && entry->boundTexture != 0 && texture->View())
            renderer.RegisterExternalTexture(entry->image.Get(), texture->View());
        else
            renderer.UnregisterExternalTexture(entry->image.Get());
    }
}

void UISubsystem::TextureImages::RegisterOn(foundation::vg::renderer::VGRenderer& renderer) const
{
    VGRendererTextures table(renderer);
    RegisterOn(table);
}

void UISubsystem::TextureImages::ForgetRenderer(const void* identity)
{
    m_rendererGenerations.Remove(identity);
    // The forgotten renderer may have been the slowest one, so images waiting for it can go now.
    FreeCaughtUp();
}

void UISubsystem::TextureImages::Reset(foundation::resource::ResourceManager* manager)
{
    if (manager == m_manager)
        return;
    m_manager = manager;
    // Raised before the loop so that every image retired below carries a generation no renderer
    // has reached.
    ++m_generation;
    for (core::UniquePtr<Entry>& entry : m_entries)
        if (entry->image)
            Retire(std::move(entry->image), entry->pinned);
    m_entries.Clear();
    m_limitLogged = false;
    FreeCaughtUp();
}

void UISubsystem::TextureImages::Retire(core::UniquePtr<TexturePlaceholder> image, bool pinned)
{
    Retired retired;
    retired.image = std::move(image);
    retired.generation = m_generation;
    retired.pinned = pinned;
    m_retired.PushBack(std::move(retired));
}

void UISubsystem::TextureImages::FreeCaughtUp()
{
    // With no renderer recorded this stays at the maximum, and every unpinned image is freed at
    // once. With renderers at 5 and 7 it becomes 5: an image retired at 5 goes, one retired at 6
    // waits.
    uint64_t slowest = ~uint64_t(0);
    for (const auto& renderer : m_rendererGenerations)
        slowest = renderer.value < slowest ? renderer.value : slowest;
    // A renderer synced to the retiring generation (or later) has unregistered the image, and views
    // ask again under the new generation before they use what they had.
    for (uint64_t i = 0; i < m_retired.Size();)
    {
        // After a removal the index stays put, since the next element has moved into its place.
        if (!m_retired[i].pinned && m_retired[i].generation <= slowest)
            m_retired.RemoveAt(i);
        else
            ++i;
    }
}

uint64_t UISubsystem::TextureImages::RendererGeneration(const void* identity) const noexcept
{
    const uint64_t* seen = m_rendererGenerations.Find(identity);
    // Generations start at 1, so 0 cannot be mistaken for a synced renderer.
    return seen ? *seen : 0;
}

uint64_t UISubsystem::TextureImages::CountShowing(core::Span<IExternalTextures* const> renderers,
                                                  const image::ImageData* image)
{
    uint64_t count = 0;
    for (IExternalTextures* renderer : renderers)
        if (renderer && image && renderer->IsExternalTextureRegistered(image))
            ++count;
    return count;
}

// ---- theme parses ----

bool ThemeSheetResources::LoadText(core::StringView name, core::String& text)
{
    const core::String* icon = m_theme ? m_theme->FindIcon(name) : nullptr;
    if (!icon)
        return false;
    text = *icon;
    return true;
}

const image::ImageData* ThemeSheetResources::LoadImage(core::StringView text)
{
    // Pinned because the parsed sheet keeps the pointer after this provider is gone.
    return m_images ? m_images->LoadPinnedImage(text) : nullptr;
}

} // namespace engine::ui
