// The engine's buses: the four fixed bus groups with their volumes, mutes and effect chains, and the
// named custom buses of a layout, with their parents and chains.
#include "Foundation/Audio/AudioEngineImpl.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

namespace foundation::audio {

namespace {

// Turns a bus layout into mixer nodes and answers volume, mute and effect queries about them. A
// layout is applied to the fixed groups first, because custom buses hang on them, directly or
// through other custom buses. Each bus is a group node followed by its effect nodes, the last of
// which feeds the parent's group, so a child's sound also passes through the parent's chain. The
// stored volume and mute outlive the node's current gain, so unmuting restores the volume. Custom
// buses refer to each other by index, so parents must be resolved again after any bus is added or
// removed.
constexpr uint8_t kEffectLowPass = 1;
constexpr uint8_t kEffectHighPass = 2;
constexpr uint8_t kEffectDelay = 3;
constexpr uint8_t kEffectReverb = 4;

// The fixed bus a name selects ("master", "effects", "music", "ui", ASCII case ignored), or -1.
int32_t FixedBusNamed(core::StringView name) noexcept
{
    // The order must match the values of AudioBus, because callers cast the returned index
    // straight to it.
    static const char* const kNames[kFixedBusCount] = {"master", "effects", "music", "ui"};
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
    {
        const char* fixed = kNames[bus];
        uint64_t i = 0;
        for (; i < name.Size() && fixed[i] != 0; ++i)
        {
            char8_t c = name[i];
            if (c >= u8'A' && c <= u8'Z')
                c = static_cast<char8_t>(c - u8'A' + u8'a');
            if (c != static_cast<char8_t>(fixed[i]))
                break;
        }
        // Both strings must end together: "mus" and "musical" both fail against "music". An empty
        // name matches nothing, since no fixed name is empty.
        if (i == name.Size() && fixed[i] == 0)
            return static_cast<int32_t>(bus);
    }
    return -1;
}

} // namespace

MixerNode* AudioEngine::Impl::FixedParentNode(uint32_t bus) const noexcept
{
    // Master goes to the endpoint, and so do the other buses when there is no Master group to
    // carry them.
    if (bus == 0 || !busGroups[0])
        return mixer.Endpoint();
    return busGroups[0];
}

// Makes the node for one description and returns false if there is none, either because the kind
// is unknown or because creation failed. The caller then owns what is in `out`: for a reverb that
// is `out.reverb`, and `out.node` only points into it.
bool AudioEngine::Impl::CreateEffectNode(const AudioBusEffectDesc& desc, BusEffectNode& out)
{
    out = BusEffectNode{desc.kind, nullptr, nullptr};
    switch (desc.kind)
    {
    case kEffectLowPass:
        // Written as "greater than, else the limit" so that NaN also falls to 10 Hz. The clamps
        // below use the same form.
        out.node = mixer.CreateLowPass(desc.frequencyHz > 10.0f ? desc.frequencyHz : 10.0f);
        break;
    case kEffectHighPass:
        out.node = mixer.CreateHighPass(desc.frequencyHz > 10.0f ? desc.frequencyHz : 10.0f);
        break;
    case kEffectDelay:
    {
        // The floor keeps the line from being zero frames long at ordinary rates: 0.001 s at 48000
        // Hz is 48 frames.
        const float seconds = desc.delaySeconds > 0.001f ? desc.delaySeconds : 0.001f;
        const double frames = static_cast<double>(seconds) * mixer.SampleRate();
        // A delay longer than 32 bits of frames is as long as they hold.
        const uint32_t length = frames >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
        // Decay stays within 0 to 0.99. Below 1, each repeat is quieter than the last, so the echo
        // dies away.
        const float decay = desc.delayDecay > 0.0f ? (desc.delayDecay < 0.99f ? desc.delayDecay : 0.99f) : 0.0f;
        out.node = mixer.CreateDelay(length, decay);
        break;
    }
    case kEffectReverb:
        out.reverb = CreateReverbNode(allocator, mixer,
                                      AudioReverbParams{desc.roomSize, desc.damping, desc.wetLevel, -1.0f});
        out.node = out.reverb ? out.reverb->node : nullptr;
        break;
    default:
        break;
    }
    return out.node != nullptr;
}

// Wires source, effects and parent in a row: two descriptions A and B give source -> A -> B ->
// parent. With no usable description the source goes straight to the parent. New nodes are
// appended to `chain`, so the caller clears it first.
void AudioEngine::Impl::BuildEffectChain(MixerNode* source, core::Array<BusEffectNode>& chain, MixerNode* parent,
                                         const core::Array<AudioBusEffectDesc>& descriptions)
{
    MixerNode* previous = source;
    for (const AudioBusEffectDesc& desc : descriptions)
    {
        BusEffectNode effect;
        // An effect that can't be made is left out, and the next one attaches to the last that
        // could, so the sound is never cut off by one bad entry.
        if (!CreateEffectNode(desc, effect))
            continue;
        mixer.Attach(previous, 0, effect.node);
        previous = effect.node;
        chain.PushBack(effect);
    }
    mixer.Attach(previous, 0, parent);
}

// Destroys the nodes without rewiring what fed them. The source must be attached elsewhere before
// the call, or be about to be destroyed itself.
void AudioEngine::Impl::ClearEffectChain(core::Array<BusEffectNode>& chain)
{
    for (BusEffectNode& effect : chain)
    {
        // A reverb's node belongs to its ReverbNode, so it is destroyed through that and not a
        // second time as a plain node.
        if (effect.reverb)
            DestroyReverbNode(mixer, effect.reverb);
        else
            mixer.DestroyNode(effect.node);
    }
    chain.Clear();
}

void AudioEngine::Impl::BuildBusEffects(uint32_t bus, const core::Array<AudioBusEffectDesc>* descriptions)
{
    MixerNode* group = busGroups[bus];
    MixerNode* parent = FixedParentNode(bus);
    // The group bypasses the old chain before the chain is destroyed, so it doesn't feed a node
    // that is going away. This direct link also stays as the final wiring when `descriptions` is
    // null.
    if (group)
        mixer.Attach(group, 0, parent);
    ClearEffectChain(busEffects[bus]);
    if (group && descriptions)
        BuildEffectChain(group, busEffects[bus], parent, *descriptions);
}

// The result is a position in `customBuses`, good only until a bus is removed. -1 means no such
// bus.
int32_t AudioEngine::Impl::FindCustomBus(core::StringView name) const noexcept
{
    for (uint64_t i = 0; i < customBuses.Size(); ++i)
        if (customBuses[i]->name == name)
            return static_cast<int32_t>(i);
    return -1;
}

MixerNode* AudioEngine::Impl::CustomBusParentNode(const CustomBusData& bus) const noexcept
{
    // A parent without a group can't carry sound, so the bus falls back to its fixed parent. That
    // is Master whenever a custom parent was set, because RebuildCustomBuses resets it before it
    // resolves the parent.
    if (bus.parentIndex >= 0 && uint64_t(bus.parentIndex) < customBuses.Size() &&
        customBuses[uint64_t(bus.parentIndex)]->groupReady)
        return customBuses[uint64_t(bus.parentIndex)]->group;
    MixerNode* fixed = busGroups[static_cast<uint32_t>(bus.fixedParent)];
    return fixed ? fixed : mixer.Endpoint();
}

// Brings `customBuses` in line with the descriptions. Buses whose names stay keep their group
// node, and with it the voices and child groups attached there. Parents, settings and effect
// chains are set anew for each accepted bus, whether it is new or kept.
void AudioEngine::Impl::RebuildCustomBuses(const core::Array<AudioNamedBus>& descriptions)
{
    // Names are looked up through tables, and the cycle walk remembers what it learnt, so a layout
    // of many buses or a long chain of parents costs time in proportion to its size.
    // 1. The accepted descriptions: named, not a repeat, not a fixed bus's name.
    core::Array<const AudioNamedBus*> accepted(allocator);
    core::HashMap<core::String, bool> acceptedNames(allocator);
    for (const AudioNamedBus& desc : descriptions)
    {
        if (desc.name.IsEmpty())
            continue;
        if (acceptedNames.Contains(desc.name))
        {
            core::Logf(core::LogLevel::Warning, u8"Audio", u8"bus layout: duplicate custom bus '{}' ignored",
                       core::EscapeForLog(desc.name));
            continue;
        }
        if (FixedBusNamed(desc.name) >= 0)
        {
            core::Logf(core::LogLevel::Warning, u8"Audio", u8"bus layout: custom bus '{}' shadows a fixed bus - ignored",
                       core::EscapeForLog(desc.name));
            continue;
        }
        acceptedNames.InsertOrAssign(desc.name, true);
        // Stores a pointer into `descriptions`, which must therefore stay unchanged until the
        // function ends.
        accepted.PushBack(&desc);
    }

    // 2. Buses the layout no longer names go, from the last to the first.
    for (uint64_t i = customBuses.Size(); i > 0; --i)
        if (!acceptedNames.Contains(customBuses[i - 1]->name))
            DestroyCustomBus(static_cast<uint32_t>(i - 1));

    // 3. New buses after the survivors, in acceptance order.
    core::HashMap<core::String, int32_t> indexOf(allocator);
    // Indices are taken after the removals, which may have moved the survivors.
    for (uint64_t i = 0; i < customBuses.Size(); ++i)
        indexOf.InsertOrAssign(customBuses[i]->name, static_cast<int32_t>(i));
    for (const AudioNamedBus* desc : accepted)
    {
        if (indexOf.Contains(desc->name))
            continue;
        CustomBusData* bus = allocator.New<CustomBusData>(allocator);
        if (!bus)
            continue;
        bus->name = core::String(desc->name.GetView(), allocator);
        // Master is a temporary parent, since the real one may not exist yet. Step 6 attaches the
        // group to its proper place.
        bus->group = busGroups[0] ? mixer.CreateGroup(busGroups[0]) : nullptr;
        bus->groupReady = bus->group != nullptr;
        // The size before the push is the index the new bus is about to get.
        indexOf.InsertOrAssign(bus->name, static_cast<int32_t>(customBuses.Size()));
        customBuses.PushBack(bus);
    }
    const auto find = [&](const core::String& name) {
        const int32_t* index = indexOf.Find(name);
        return index ? *index : -1;
    };

    // 4. Parents, resolved once every bus exists.
    for (const AudioNamedBus* desc : accepted)
    {
        const int32_t index = find(desc->name);
        if (index < 0)
            continue;
        CustomBusData& bus = *customBuses[uint64_t(index)];
        // A surviving bus still holds the parent of the previous layout, whose index may now mean
        // another bus, so both fields are reset first.
        bus.fixedParent = AudioBus::Master;
        bus.parentIndex = -1;
        if (desc->parent.IsEmpty())
            continue;
        const int32_t fixed = FixedBusNamed(desc->parent);
        if (fixed >= 0)
        {
            bus.fixedParent = AudioBus(fixed);
            continue;
        }
        const int32_t parent = find(desc->parent);
        // A bus that names itself as parent is treated like one with an unknown parent.
        if (parent >= 0 && parent != index)
            bus.parentIndex = parent;
        else
            core::Logf(core::LogLevel::Warning, u8"Audio",
                       u8"bus layout: custom bus '{}' has unknown parent '{}' - parented to Master",
                       core::EscapeForLog(desc->name), core::EscapeForLog(desc->parent));
    }

    // 5. Cycles, in index order: a bus whose walk up its parents comes back to it is cut and hangs
    // under Master, so the member of a cycle with the lowest index is the one cut. Only the walking
    // bus is ever cut, so what a walk learns of the buses it passed holds for every later walk:
    // a bus that reaches a fixed parent is settled; one that leads into a cycle it is not part of
    // is never cut by its own walk either.
    enum : uint8_t
    {
        kUnknown = 0,
        kReachesFixed = 1,
        kLeadsIntoCycle = 2,
        kOnWalk = 3,
    };
    const uint64_t count = customBuses.Size();
    core::Array<uint8_t> learnt(allocator);
    learnt.Resize(count);
    for (uint8_t& state : learnt)
        state = kUnknown;
    core::Array<uint64_t> walk(allocator);
    // Example with parents 0->1, 1->2, 2->1. The walk from 0 comes back to 1, not to 0, so 0 is
    // marked kLeadsIntoCycle while 1 and 2 return to kUnknown. The walk from 1 comes back to 1, so
    // bus 1 is cut and hangs under Master. Bus 2 is settled by that same walk, and bus 0 keeps its
    // parent.
    for (uint64_t i = 0; i < count; ++i)
    {
        if (learnt[i] != kUnknown)
            continue;
        walk.Clear();
        int32_t at = static_cast<int32_t>(i);
        // Holds if the loop ends because `at` went negative, which means the last bus on the walk
        // has a fixed parent.
        uint8_t outcome = kReachesFixed;
        while (at >= 0)
        {
            const uint64_t k = uint64_t(at);
            if (learnt[k] == kReachesFixed || learnt[k] == kLeadsIntoCycle)
            {
                outcome = learnt[k];
                break;
            }
            if (learnt[k] == kOnWalk)
            {
                outcome = k == i ? kOnWalk : kLeadsIntoCycle;
                break;
            }
            learnt[k] = kOnWalk;
            walk.PushBack(k);
            at = customBuses[k]->parentIndex;
        }
        if (outcome == kOnWalk)
        {
            // Back at i: every bus on the walk is in i's cycle, which the cut opens.
            core::Logf(core::LogLevel::Warning, u8"Audio",
                       u8"bus layout: custom bus '{}' is part of a parent CYCLE - parented to Master",
                       core::EscapeForLog(customBuses[i]->name));
            customBuses[i]->parentIndex = -1;
            customBuses[i]->fixedParent = AudioBus::Master;
            outcome = kReachesFixed;
        }
        if (outcome == kReachesFixed)
        {
            for (uint64_t k : walk)
                learnt[k] = kReachesFixed;
            continue;
        }
        // Into a cycle of later buses: the buses before the cycle are settled as leading into it;
        // the cycle's own members are left for their own walks.
        const uint64_t entry = uint64_t(at);
        for (uint64_t k : walk)
        {
            if (k == entry)
                break;
            learnt[k] = kLeadsIntoCycle;
        }
        // The mark kOnWalk must not outlive its walk, or a later walk would take these buses for
        // its own.
        for (uint64_t k : walk)
            if (learnt[k] == kOnWalk)
                learnt[k] = kUnknown;
    }

    // 6. Settings and chains.
    for (const AudioNamedBus* desc : accepted)
    {
        const int32_t index = find(desc->name);
        if (index < 0)
            continue;
        CustomBusData& bus = *customBuses[uint64_t(index)];
        bus.volume = NonNegative(desc->settings.volume);
        bus.muted = desc->settings.muted;
        if (!bus.groupReady)
            continue;
        // A muted bus keeps its volume in `bus.volume` and only the node goes to zero.
        mixer.SetVolume(bus.group, bus.muted ? 0.0f : bus.volume);
        MixerNode* parent = CustomBusParentNode(bus);
        // As in BuildBusEffects, the group leaves the old chain before that chain is destroyed.
        mixer.Attach(bus.group, 0, parent);
        ClearEffectChain(bus.effects);
        BuildEffectChain(bus.group, bus.effects, parent, desc->settings.effects);
    }

    // 7. The run children of custom buses take the new parents' gains.
    ApplyAllRunGains();
}

// Moves live voices off the bus, then takes its nodes down from the leaves to the group. Buses
// that named this one as parent are not updated here; in a rebuild, later steps give them new
// parents.
void AudioEngine::Impl::DestroyCustomBus(uint32_t index)
{
    CustomBusData* bus = customBuses[index];
    for (uint32_t i = 0; i < SlotCount(); ++i)
    {
        VoiceSlot& slot = slots[i];
        if (slot.state == VoiceState::Free || !(slot.busName == bus->name))
            continue;
        // The voice carries on in its scene's or run's group for its fixed bus, and falls back to
        // the endpoint if there is none.
        MixerNode* parent = GroupFor(slot.sceneGroup, slot.runGroup, slot.bus);
        mixer.Attach(VoiceTail(slot), 0, parent ? parent : mixer.Endpoint());
        slot.busName.Clear();
    }
    // Dying voices are not moved but reaped, before the nodes they may hang on are destroyed.
    ReapDyingVoicesWhere([&](const DyingVoice& voice) { return voice.customBus == bus; });
    // The ids are copied out first, because FreeChildGroup removes entries from the map being
    // walked.
    core::Array<uint64_t> ids(allocator);
    for (const auto& entry : bus->sceneChildren)
        ids.PushBack(entry.key);
    // Scene children go before run children, because they are attached beneath them.
    for (uint64_t id : ids)
        FreeChildGroup(bus->sceneChildren, id);
    ids.Clear();
    for (const auto& entry : bus->runChildren)
        ids.PushBack(entry.key);
    for (uint64_t id : ids)
        FreeChildGroup(bus->runChildren, id);
    ClearEffectChain(bus->effects);
    if (bus->groupReady)
        mixer.DestroyNode(bus->group);
    allocator.Delete(bus);
    customBuses.RemoveAt(index);
}

void AudioEngine::Impl::DestroyAllCustomBuses()
{
    while (!customBuses.IsEmpty())
        DestroyCustomBus(static_cast<uint32_t>(customBuses.Size() - 1));
}

void AudioEngine::ApplyBusLayout(const AudioBusLayout& layout)
{
    Impl& impl = *m_impl;
    if (!impl.initialized)
        return;
    // Master comes first at index 0. Custom buses follow after the loop, attached to groups and
    // not to effect nodes, so the chains rebuilt here don't affect their links.
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
    {
        impl.busVolume[bus] = NonNegative(layout.buses[bus].volume);
        impl.busMuted[bus] = layout.buses[bus].muted;
        impl.ApplyBus(bus);
        impl.BuildBusEffects(bus, &layout.buses[bus].effects);
    }
    impl.RebuildCustomBuses(layout.customBuses);
}

void AudioEngine::SetBusVolume(AudioBus bus, float volume)
{
    const uint32_t i = static_cast<uint32_t>(bus);
    if (i >= kFixedBusCount)
        return;
    m_impl->busVolume[i] = NonNegative(volume);
    m_impl->ApplyBus(i);
}

// Returns the stored volume even while the bus is muted. A value outside the fixed buses gives 0.
float AudioEngine::BusVolume(AudioBus bus) const noexcept
{
    const uint32_t i = static_cast<uint32_t>(bus);
    return i < kFixedBusCount ? m_impl->busVolume[i] : 0.0f;
}

void AudioEngine::SetBusMuted(AudioBus bus, bool muted)
{
    const uint32_t i = static_cast<uint32_t>(bus);
    if (i >= kFixedBusCount)
        return;
    m_impl->busMuted[i] = muted;
    m_impl->ApplyBus(i);
}

bool AudioEngine::BusMuted(AudioBus bus) const noexcept
{
    const uint32_t i = static_cast<uint32_t>(bus);
    return i < kFixedBusCount && m_impl->busMuted[i];
}

// Counts the nodes that were built, so it can be lower than the number of effects in the layout.
uint32_t AudioEngine::BusEffectCount(AudioBus bus) const noexcept
{
    const uint32_t i = static_cast<uint32_t>(bus);
    return i < kFixedBusCount ? static_cast<uint32_t>(m_impl->busEffects[i].Size()) : 0;
}

// Covers custom buses only. "Master" gives false, since a layout can't add a custom bus with a
// fixed bus's name.
bool AudioEngine::HasNamedBus(core::StringView name) const noexcept
{
    return m_impl->FindCustomBus(name) >= 0;
}

uint32_t AudioEngine::NamedBusCount() const noexcept
{
    return static_cast<uint32_t>(m_impl->customBuses.Size());
}

void AudioEngine::SetNamedBusVolume(core::StringView name, float volume)
{
    const int32_t index = m_impl->FindCustomBus(name);
    if (index < 0)
        return;
    CustomBusData& bus = *m_impl->customBuses[uint64_t(index)];
    bus.volume = NonNegative(volume);
    // While the bus is muted, the new volume is only stored; setting it on the node would make the
    // bus audible. SetNamedBusMuted applies it on unmuting.
    if (bus.groupReady && !bus.muted)
        m_impl->mixer.SetVolume(bus.group, bus.volume);
}

float AudioEngine::NamedBusVolume(core::StringView name) const noexcept
{
    const int32_t index = m_impl->FindCustomBus(name);
    return index < 0 ? 0.0f : m_impl->customBuses[uint64_t(index)]->volume;
}

void AudioEngine::SetNamedBusMuted(core::StringView name, bool muted)
{
    const int32_t index = m_impl->FindCustomBus(name);
    if (index < 0)
        return;
    CustomBusData& bus = *m_impl->customBuses[uint64_t(index)];
    bus.muted = muted;
    // For example, with volume 0.7 muting sets the node to 0 and unmuting sets it back to 0.7.
    if (bus.groupReady)
        m_impl->mixer.SetVolume(bus.group, muted ? 0.0f : bus.volume);
}

bool AudioEngine::NamedBusMuted(core::StringView name) const noexcept
{
    const int32_t index = m_impl->FindCustomBus(name);
    return index >= 0 && m_impl->customBuses[uint64_t(index)]->muted;
}

// An unknown name gives 0, the same as a bus without effects.
uint32_t AudioEngine::NamedBusEffectCount(core::StringView name) const noexcept
{
    const int32_t index = m_impl->FindCustomBus(name);
    return index < 0 ? 0 : static_cast<uint32_t>(m_impl->customBuses[uint64_t(index)]->effects.Size());
}

} // namespace foundation::audio
