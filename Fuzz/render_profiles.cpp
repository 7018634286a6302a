// Arbitrary bytes loaded as a profile asset: an EnvironmentProfileSource or PostProcessProfileSource
// envelope (bit 1 of the first byte) in the binary or the XML encoding (bit 0), laid out as
// texture_fixture::FuzzInput lays it out. Profiles ship with games, so a load must end in a profile
// or a null product, never a crash, a hang or an allocation sized by the input; a profile that
// loads writes and reads back to equal values.
#include "../Tests/Engine/Render/ProfileAssetFixture.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

namespace {

template <typename Source>
void VisitProfileSource(core::ISerializer& s, Source& source)
{
    source.Serialize(s);
}

template <typename Profile, typename Source>
void CheckProfile(const core::RefPtr<core::Object>& product, bool binary)
{
    const auto* profile = core::Cast<Profile>(product.Get());
    if (!profile)
        std::abort();
    Source source;
    source.settings = profile->settings;
    fuzz::ExpectStableRoundTrip(source, binary, VisitProfileSource<Source>);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    const bool post = (data[0] & profile_fixture::kPostProcessKind) != 0;
    profile_fixture::ProfileWorld world(binary);
    const core::TypeInfo& type =
        post ? engine::render::PostProcessProfileSource::StaticType() : engine::render::EnvironmentProfileSource::StaticType();
    content::Instance* instance = texture_fixture::StoreFuzzInput(world.assets, data, size, type, u8"data");
    if (!instance)
        return 0;
    if (post)
    {
        const core::RefPtr<core::Object> product = world.postFactory.Create(*world.manager, *instance);
        if (product)
            CheckProfile<engine::render::PostProcessProfile, engine::render::PostProcessProfileSource>(product, binary);
        return 0;
    }
    const core::RefPtr<core::Object> product = world.environmentFactory.Create(*world.manager, *instance);
    if (product)
        CheckProfile<engine::render::EnvironmentProfile, engine::render::EnvironmentProfileSource>(product, binary);
    return 0;
}
