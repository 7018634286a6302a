/*
 * Reads and writes a whole particle effect, wraps it as a resource and binds the textures, meshes
 * and materials it refers to. SerializeEffect goes through the systems, each with its settings and
 * then its modules, and ends with the links between them; one set of functions serves both
 * directions. A bad value marks the payload as failed and each level returns on seeing that, which
 * can leave a partly filled effect. During a resource read a thread-local place follows along so
 * the log can name the failing spot. The factory reads the object before resolving its references,
 * and cloning is a write followed by a read.
 */
#include "Foundation/ParticlesResource/ParticlesResource.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Particles/Registry.h"

#include <mutex>
#include <utility>

namespace foundation::particles {

using core::ErrorCode;
using core::ISerializer;
using core::KeyedScalar;

namespace {

bool Reading(const ISerializer& s) { return s.Mode() == core::SerializeMode::Read; }

// Where a resource's read stands, so a refusal can name the field it failed at. Only the resource
// reader sets one (the record functions also serve clones and tools, which report on their own).
struct ReadPlace
{
    // -1 stands for a field of the effect itself rather than of one system.
    int system = -1;
    // Null while the read is at a plain field; once set, Describe names the list entry and ignores
    // field. Both names point at string literals and are not owned.
    const char* list = nullptr; // "initializers", "behaviors"
    int module = -1;
    const char* field = "name";
};
// Per thread, so resources read at the same time do not overwrite each other's place. While it is
// null the At functions do nothing.
thread_local ReadPlace* t_place = nullptr;

// Clears the list as well: otherwise a failure in a field read after a module list would still be
// reported as an entry of that list.
void At(const char* field) noexcept
{
    if (t_place)
    {
        t_place->field = field;
        t_place->list = nullptr;
        t_place->module = -1;
    }
}

void AtModule(const char* list, int module) noexcept
{
    if (t_place)
    {
        t_place->list = list;
        t_place->module = module;
    }
}

// Passing -1 leaves the systems again, as SerializeLinks does.
void AtSystem(int system) noexcept
{
    if (t_place)
        t_place->system = system;
}

// Gives for example "system 2, behaviors entry 3", "system 2, field 'trail'" or, outside the
// systems, "field 'links'". Indexes count from 0.
core::String Describe(const ReadPlace& place)
{
    core::String where;
    if (place.system >= 0)
        where = core::Format(u8"system {}, ", place.system);
    if (place.list)
        return core::Format(u8"{}{} entry {}", where, reinterpret_cast<const char8_t*>(place.list), place.module);
    return core::Format(u8"{}field '{}'", where, reinterpret_cast<const char8_t*>(place.field));
}

// Opens an array and, reading, refuses a count beyond `cap`. False when the caller must stop.
bool BeginCountedArray(ISerializer& s, uint32_t& count, uint32_t cap)
{
    // When reading, count comes back holding the stored number. The cap is tested before a single
    // element is read, so a damaged count cannot start a huge loop. On false the array stays open,
    // as the payload has already failed.
    s.BeginArray(count);
    if (!s.IsPayloadOk())
        return false;
    if (Reading(s) && count > cap)
    {
        s.FailPayload(ErrorCode::InvalidArgument);
        return false;
    }
    return true;
}

template <typename E>
void KeyedEnum(ISerializer& s, const char* key, E& value)
{
    // Goes through one byte, so enumerators have to stay within 0 to 255, and renumbering them
    // changes the meaning of data already stored.
    uint8_t raw = static_cast<uint8_t>(value);
    KeyedScalar(s, key, raw);
    value = static_cast<E>(raw);
}

void SerializeFlipbook(ISerializer& s, FlipbookSettings& flipbook)
{
    KeyedScalar(s, "enabled", flipbook.enabled);
    KeyedScalar(s, "columns", flipbook.columns);
    KeyedScalar(s, "rows", flipbook.rows);
    KeyedScalar(s, "fps", flipbook.fps);
    KeyedScalar(s, "overLifetime", flipbook.overLifetime);
    KeyedScalar(s, "startFrame", flipbook.startFrame);
}

void SerializeEmitter(ISerializer& s, ParticleEmitter& emitter)
{
    s.Key("emitter");
    s.BeginObject();
    KeyedEnum(s, "mode", emitter.mode);
    KeyedScalar(s, "spawnRate", emitter.spawnRate);
    KeyedScalar(s, "burstCount", emitter.burstCount);
    KeyedScalar(s, "burstInterval", emitter.burstInterval);
    KeyedScalar(s, "burstCycles", emitter.burstCycles);
    KeyedScalar(s, "isEmitting", emitter.isEmitting);
    KeyedScalar(s, "duration", emitter.duration);
    KeyedScalar(s, "looping", emitter.looping);
    s.EndObject();
}

void SerializeMaterialRefs(ISerializer& s, core::Array<core::Guid>& refs)
{
    s.Key("materialRefs");
    uint32_t count = uint32_t(refs.Size());
    if (!BeginCountedArray(s, count, kMaxMaterialRefs))
        return;
    if (Reading(s))
    {
        // The loop appends, so references already in the array would otherwise stay in front of
        // the ones read.
        refs.Clear();
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        {
            core::Guid id;
            s.GuidValue(id);
            // Keeps an id only if it was really read. A nil id is kept too, since the position in
            // the list is what ties a reference to its material.
            if (s.IsPayloadOk())
                refs.PushBack(id);
        }
    }
    else
    {
        for (uint32_t i = 0; i < count; ++i)
            s.GuidValue(refs[i]);
    }
    s.EndArray();
}

// Reading refuses trail settings that could ask for storage beyond the caps.
bool TrailWithinCaps(const TrailSettings& trail, int capacity)
{
    // Applies even to a disabled trail, so a count outside the range never enters an accepted
    // effect.
    if (trail.maxPoints < 0 || trail.maxPoints > kMaxTrailPointsPerParticle)
        return false;
    if (!trail.enabled || trail.maxPoints < 2)
        return true;
    // The product is what the cap limits, as each particle may hold maxPoints points. It is taken
    // in 64 bits so that a large capacity cannot wrap round to a small number and pass.
    return uint64_t(capacity) * uint64_t(trail.maxPoints) <= kMaxTrailPoints;
}

// One module list under `key`: per module an object of "type" and the module's own entries.
template <typename B, typename Add>
void SerializeModules(ISerializer& s, const char* key, ParticleSystem& system, int count, B* (ParticleSystem::*get)(int) const noexcept,
                      Add add)
{
    s.Key(key);
    At(key);
    uint32_t stored = uint32_t(count);
    if (!BeginCountedArray(s, stored, uint32_t(kMaxModulesPerList)))
        return;
    if (!Reading(s))
    {
        // Writing keeps one object per counted entry: a null module becomes an object with type 0
        // and nothing else, so the count still matches the objects that follow.
        for (uint32_t i = 0; i < stored; ++i)
        {
            B* module = (system.*get)(int(i));
            s.BeginObject();
            uint64_t type = module ? module->GetType()->id : 0;
            KeyedScalar(s, "type", type);
            if (module)
                module->Serialize(s);
            s.EndObject();
        }
        s.EndArray();
        return;
    }
    for (uint32_t i = 0; i < stored; ++i)
    {
        AtModule(key, int(i));
        s.BeginObject();
        uint64_t type = 0;
        KeyedScalar(s, "type", type);
        if (!s.IsPayloadOk())
            return;
        // The stored id alone decides which class is created. An id that yields no object leaves
        // isModule false and is refused below.
        core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(type);
        bool isModule = false;
        // Walks from the object's own type up through its bases until it meets B, so a behavior's
        // id in the initializer list is refused. Comparing ids as well as addresses accepts a base
        // described by a second record of the same type.
        for (const core::TypeInfo* record = made ? made->GetType() : nullptr; record && !isModule; record = record->base)
            isModule = record == &B::StaticType() || record->id == B::StaticType().id;
        if (!isModule)
        {
            s.FailPayload(ErrorCode::NotSupported);
            return;
        }
        // The unchecked cast relies on the walk above having found B. The new pointer is a second
        // reference; made gives up its own at the end of the pass.
        core::RefPtr<B> module(static_cast<B*>(made.Get()));
        module->Serialize(s);
        s.EndObject();
        // Checked before add, so a module whose own entries failed never joins the system. The
        // modules read before it remain.
        if (!s.IsPayloadOk())
            return;
        add(std::move(module));
    }
    s.EndArray();
}

void SerializeLinks(ISerializer& s, ParticleEffect& effect)
{
    s.Key("links");
    At("links");
    // Links belong to the effect; without this the report would blame the last system read.
    AtSystem(-1);
    const core::Span<const SubEmitterLink> links = effect.SubEmitterLinks();
    uint32_t count = uint32_t(links.Size());
    if (!BeginCountedArray(s, count, uint32_t(kMaxSubEmitterLinks)))
        return;
    const bool reading = Reading(s);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Reading starts from the default link and never touches the span, which matters because
        // AddSubEmitterLink below may change the array the span looks at.
        SubEmitterLink link = reading ? SubEmitterLink::Default() : links[i];
        s.BeginObject();
        KeyedScalar(s, "trigger", link.trigger);
        KeyedScalar(s, "child", link.child);
        KeyedScalar(s, "spawnCount", link.spawnCount);
        KeyedScalar(s, "probability", link.probability);
        KeyedScalar(s, "inheritPosition", link.inheritPosition);
        KeyedScalar(s, "inheritVelocity", link.inheritVelocity);
        KeyedScalar(s, "velInheritFactor", link.velInheritFactor);
        KeyedScalar(s, "inheritColor", link.inheritColor);
        s.EndObject();
        if (!s.IsPayloadOk())
            return;
        // Appends without clearing, so links already in the effect would stay in front.
        if (reading)
            effect.AddSubEmitterLink(link);
    }
    s.EndArray();
}

// SystemMaterials returns a reference, so its empty answer needs an array that outlives the call;
// one shared constant serves every resource.
const core::Array<ParticleEffectResource::MaterialProxy>& EmptyMaterials()
{
    static const core::Array<ParticleEffectResource::MaterialProxy> s_empty;
    return s_empty;
}

} // namespace

// --- the effect record ------------------------------------------------------------------------

void SerializeInitializers(ISerializer& s, ParticleSystem& system)
{
    // Modules are added in stored order. The lambda hands its reference on to the system, so
    // nothing else holds the module afterwards.
    SerializeModules<ParticleInitializer>(s, "initializers", system, system.InitializerCount(),
                                          &ParticleSystem::GetInitializer,
                                          [&](core::RefPtr<ParticleInitializer> m) { system.AddInitializer(std::move(m)); });
}

void SerializeBehaviors(ISerializer& s, ParticleSystem& system)
{
    SerializeModules<ParticleBehavior>(s, "behaviors", system, system.BehaviorCount(), &ParticleSystem::GetBehavior,
                                       [&](core::RefPtr<ParticleBehavior> m) { system.AddBehavior(std::move(m)); });
}

// Reading creates a new system and uses index only to report the place; writing uses it to fetch
// the system. Past that split both directions run the same lines, so an entry added there is both
// read and written.
void SerializeSystem(ISerializer& s, ParticleEffect& effect, int index)
{
    ParticleSystem* system = nullptr;
    int32_t maxParticles = 1;
    uint64_t seed = 0;
    if (Reading(s))
    {
        AtSystem(index);
        At("maxParticles");
        // Capacity and seed come first in the stored form because AddSystem needs both before
        // there is a system to hold the other fields.
        KeyedScalar(s, "maxParticles", maxParticles);
        KeyedScalar(s, "seed", seed);
        if (!s.IsPayloadOk())
            return;
        // Zero or a negative capacity is raised to 1 rather than refused.
        if (maxParticles < 1)
            maxParticles = 1;
        // The first test also protects the sum: a capacity of 2147483647 is refused before it is
        // added to the capacity of the earlier systems, where it could overflow an int.
        if (maxParticles > kMaxEffectParticles || effect.TotalCapacity() + maxParticles > kMaxEffectParticles)
        {
            s.FailPayload(ErrorCode::InvalidArgument);
            return;
        }
        system = effect.AddSystem(maxParticles, seed);
        if (!system)
        {
            s.FailPayload(ErrorCode::InvalidArgument);
            return;
        }
    }
    else
    {
        // A null system writes no entries; the caller still closes the object it opened for it.
        system = effect.GetSystem(index);
        if (!system)
            return;
        maxParticles = system->MaxParticles();
        seed = system->Seed();
        KeyedScalar(s, "maxParticles", maxParticles);
        KeyedScalar(s, "seed", seed);
    }

    ParticleSystem& p = *system;
    // The place moves only from block to block: "name" stands for everything down to meshScale,
    // "materialRefs" also for the sort and soft settings, and "flipbook" also for the prewarm and
    // lod values.
    At("name");
    core::KeyedText(s, "name", p.name);
    KeyedEnum(s, "desiredMode", p.desiredMode);
    KeyedEnum(s, "simSpace", p.simulationSpace);
    KeyedEnum(s, "blend", p.blendMode);
    KeyedEnum(s, "render", p.renderMode);
    s.Key("textureRef");
    s.GuidValue(p.textureRef);
    s.Key("meshRef");
    s.GuidValue(p.meshRef);
    KeyedScalar(s, "meshScale", p.meshScale);
    At("materialRefs");
    SerializeMaterialRefs(s, p.materialRefs);
    // Stops here because a refused list returns with its array still open, and the entries below
    // would be read from the wrong position.
    if (!s.IsPayloadOk())
        return;
    KeyedScalar(s, "sort", p.sortParticles);
    KeyedScalar(s, "soft", p.softParticles);
    KeyedScalar(s, "softDistance", p.softDistance);
    At("trail");
    s.Key("trail");
    Serialize(s, p.trail);
    // Needs both the trail and the capacity, so it comes after both are known, and runs only on a
    // good payload so that an earlier failure is not judged again.
    if (Reading(s) && s.IsPayloadOk() && !TrailWithinCaps(p.trail, p.MaxParticles()))
    {
        s.FailPayload(ErrorCode::InvalidArgument);
        return;
    }
    At("flipbook");
    // The flipbook's entries follow without an object of their own, unlike the emitter's, so
    // "enabled" supersedes this key. Wrapping them in an object would change the stored form.
    s.Key("flipbook");
    SerializeFlipbook(s, p.flipbook);
    KeyedScalar(s, "prewarm", p.prewarmTime);
    KeyedScalar(s, "lodStart", p.lodStartDistance);
    KeyedScalar(s, "lodCull", p.lodCullDistance);
    KeyedScalar(s, "lodMinRate", p.lodMinRate);
    At("emitter");
    SerializeEmitter(s, p.emitter);
    if (!s.IsPayloadOk())
        return;
    SerializeInitializers(s, p);
    if (s.IsPayloadOk())
        SerializeBehaviors(s, p);
}

void SerializeEffect(ISerializer& s, ParticleEffect& effect)
{
    At("name");
    core::KeyedText(s, "name", effect.name);
    At("systems");
    s.Key("systems");
    // The count is the present number of systems when writing; when reading, BeginArray replaces
    // it. Reading adds to the systems already in the effect, so it expects an empty one.
    uint32_t count = uint32_t(effect.SystemCount());
    if (!BeginCountedArray(s, count, uint32_t(kMaxEffectSystems)))
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        s.BeginObject();
        SerializeSystem(s, effect, int(i));
        if (!s.IsPayloadOk())
            return;
        s.EndObject();
    }
    s.EndArray();
    if (!s.IsPayloadOk())
        return;
    // Links come last, once all the systems they connect have been read.
    SerializeLinks(s, effect);
}

// --- the resource -----------------------------------------------------------------------------

ParticleEffectResource::ParticleEffectResource() : m_effect(u8"Effect") {}

core::TypeInfo const& ParticleEffectResource::StaticType() noexcept
{
    // Built on the first call, which also fetches the record of ISerializable; that base pointer
    // is what lets a walk up the type chain reach it.
    static const core::TypeInfo s_record = core::MakeTypeInfo<ParticleEffectResource>(
        "ParticleEffectResource", "rtti::particles", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void ParticleEffectResource::Serialize(ISerializer& s)
{
    if (!Reading(s))
    {
        SerializeEffect(s, m_effect);
        return;
    }
    ReadPlace place;
    // The previous place is put back afterwards, so a resource read inside another on the same
    // thread leaves the outer report intact. place lives on this stack frame: returning between
    // the two assignments would leave t_place pointing at a dead object.
    ReadPlace* const outer = t_place;
    t_place = &place;
    SerializeEffect(s, m_effect);
    t_place = outer;
    // A refused effect gets no product and plays nothing: this line is all its author learns.
    if (!s.IsPayloadOk())
        core::Logf(core::LogLevel::Warning, u8"Particles",
                   u8"particle effect '{}' was refused at {}: a value there is damaged or beyond its cap",
                   core::EscapeForLog(m_effect.name), Describe(place));
}

ParticleEffectResource::TextureProxy ParticleEffectResource::SystemTexture(int index) const
{
    // An index outside the array, such as one for a system added after the references were
    // resolved, answers an empty proxy.
    return index >= 0 && uint64_t(index) < m_systemTextures.Size() ? m_systemTextures[uint64_t(index)] : TextureProxy();
}

ParticleEffectResource::MeshProxy ParticleEffectResource::SystemMesh(int index) const
{
    return index >= 0 && uint64_t(index) < m_systemMeshes.Size() ? m_systemMeshes[uint64_t(index)] : MeshProxy();
}

const core::Array<ParticleEffectResource::MaterialProxy>& ParticleEffectResource::SystemMaterials(int index) const
{
    // The reference points into the resource, so it holds only until SetSystemMaterials replaces
    // the lists.
    return index >= 0 && uint64_t(index) < m_systemMaterials.Size() ? m_systemMaterials[uint64_t(index)]
                                                                     : EmptyMaterials();
}

void ParticleEffectResource::SetSystemTextures(core::Array<TextureProxy>&& textures)
{
    // Handing the resource its own array leaves it alone, since moving an array into itself could
    // empty it.
    if (&textures != &m_systemTextures)
        m_systemTextures = std::move(textures);
}

void ParticleEffectResource::SetSystemMeshes(core::Array<MeshProxy>&& meshes)
{
    if (&meshes != &m_systemMeshes)
        m_systemMeshes = std::move(meshes);
}

void ParticleEffectResource::SetSystemMaterials(core::Array<core::Array<MaterialProxy>>&& materials)
{
    if (&materials != &m_systemMaterials)
        m_systemMaterials = std::move(materials);
}

void ResolveParticleEffectResources(ParticleEffectResource& resource, resource::ResourceManager& manager)
{
    using Resource = ParticleEffectResource;
    const ParticleEffect& effect = resource.Effect();
    const int count = effect.SystemCount();
    // The proxies are gathered in local arrays and handed over at the end, replacing earlier ones.
    // Each array gets one entry per system, empty where there is no system or a nil id, so a
    // system's index finds its proxies.
    core::Array<Resource::TextureProxy> textures;
    core::Array<Resource::MeshProxy> meshes;
    core::Array<core::Array<Resource::MaterialProxy>> materials;
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystem* system = effect.GetSystem(i);
        textures.PushBack(system && !system->textureRef.IsNil()
                              ? Resource::TextureProxy(manager.Bind(texture::Texture::StaticType(), system->textureRef))
                              : Resource::TextureProxy());
    }
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystem* system = effect.GetSystem(i);
        meshes.PushBack(system && !system->meshRef.IsNil()
                            ? Resource::MeshProxy(manager.Bind(geometry::StaticMesh::StaticType(), system->meshRef))
                            : Resource::MeshProxy());
    }
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystem* system = effect.GetSystem(i);
        core::Array<Resource::MaterialProxy> list;
        if (system)
            for (uint64_t k = 0; k < system->materialRefs.Size(); ++k)
            {
                const core::Guid& id = system->materialRefs[k];
                // A nil id still takes its place in the list: three references with the middle one
                // nil give three proxies, the middle one empty, so positions match materialRefs.
                list.PushBack(id.IsNil() ? Resource::MaterialProxy()
                                         : Resource::MaterialProxy(manager.Bind(materials::Material::StaticType(), id)));
            }
        materials.PushBack(std::move(list));
    }
    resource.SetSystemTextures(std::move(textures));
    resource.SetSystemMeshes(std::move(meshes));
    resource.SetSystemMaterials(std::move(materials));
}

// Copies by writing to memory and reading back, so modules are created anew and not shared with
// the source. That needs their types registered and holds the copy to the same caps as a load.
// Pass an empty destination, as reading adds to it; on false it may hold part of the effect.
bool CloneEffect(const ParticleEffect& source, ParticleEffect& destination)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The inner scope ends the writer before the stream is rewound and read.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        // Writing only reads the effect.
        SerializeEffect(writer, const_cast<ParticleEffect&>(source));
        if (!writer.IsPayloadOk())
            return false;
    }
    // Writing leaves the position behind the data, so without this the reader would start at the
    // end.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    SerializeEffect(reader, destination);
    return reader.IsPayloadOk();
}

core::RefPtr<core::Object> ParticleEffectFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    core::RefPtr<core::ISerializable> object = instance.ReadObject();
    if (!object)
        return core::RefPtr<core::Object>();
    // An object of another type is returned as it was read, with nothing bound. For an effect the
    // references are bound before the caller gets it.
    if (ParticleEffectResource* effect = core::Cast<ParticleEffectResource>(object.Get()))
        ResolveParticleEffectResources(*effect, manager);
    return core::RefPtr<core::Object>(object);
}

void RegisterParticleEffectResource()
{
    // The module types have to be known before an effect is read, since each module is created
    // from its stored id. This call stands outside the once flag and so runs every time.
    RegisterParticleModules();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Two registries are filled: one holds the type's record, the other lets a stored object
        // of this type be created. The flag keeps a later call from registering either again.
        core::GlobalTypeRegistry().Register(ParticleEffectResource::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<ParticleEffectResource>(core::GlobalSerializableRegistry());
    });
}

} // namespace foundation::particles
