/*
 * Answers what an access kind does to a resource by looking it up in one constant table, with the
 * kind's number as the row index. The three public functions differ only in the column they
 * return, and all go through the same bounds-checked lookup, so the table is the one place that
 * gives a kind its meaning.
 */
#include "Foundation/RenderGraph/Types.h"

namespace foundation::rendergraph {

namespace {

struct AccessMeaning
{
    bool reads;
    bool writes;
    ResourceState state;
};

// Rows must follow the enumerators' numeric order: ColorWrite is 5, so the sixth row answers for
// it. A row missing at the end would still compile, zero-filled, as a kind that neither reads nor
// writes.
constexpr AccessMeaning kAccessTable[kAccessKindCount] = {
    {true, false, ResourceState::ShaderRead},                                 // ReadTexture
    {true, false, ResourceState::ShaderRead},                                 // ReadBuffer
    {true, false, ResourceState::DepthRead},                                  // ReadDepth
    {true, false, ResourceState::CopySource},                                 // CopySrc
    {true, false, ResourceState::DepthRead},                                  // SampleDepth
    {false, true, ResourceState::RenderTarget},                               // ColorWrite
    {false, true, ResourceState::DepthWrite},                                 // DepthWrite
    {false, true, ResourceState::StorageWrite},                               // WriteStorage
    {false, true, ResourceState::CopyDest},                                   // CopyDst
    {true, true, ResourceState::ShaderRead | ResourceState::StorageWrite},    // RWStorage
    {true, true, ResourceState::DepthWrite},                                  // DepthRW
    {true, true, ResourceState::RenderTarget},                                // ColorRW
};

const AccessMeaning* Meaning(RGAccessKind kind) noexcept
{
    const auto index = uint32_t(kind);
    // A kind cast from a stray number, say 200, fails the test against 12 and gives null, which
    // each caller turns into its fallback.
    return index < kAccessKindCount ? &kAccessTable[index] : nullptr;
}

} // namespace

bool AccessReads(RGAccessKind kind) noexcept
{
    const AccessMeaning* m = Meaning(kind);
    return m && m->reads;
}

bool AccessWrites(RGAccessKind kind) noexcept
{
    const AccessMeaning* m = Meaning(kind);
    return m && m->writes;
}

ResourceState AccessState(RGAccessKind kind) noexcept
{
    const AccessMeaning* m = Meaning(kind);
    return m ? m->state : ResourceState::Undefined;
}

} // namespace foundation::rendergraph
