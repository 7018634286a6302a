// The mixer: node creation and release on the main thread, the command queue, and the block loop
// that the device callback or Read runs.
#include "Foundation/Audio/Mixer.h"

#include "Foundation/Audio/MixerDevice.h"
#include "Foundation/Audio/MixerNodes.h"
#include "Foundation/Audio/MixerQueue.h"
#include "Foundation/Audio/MixerStream.h"
#include "Foundation/Core/Log.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace foundation::audio {

using detail::CommandOp;
using detail::MixerCommand;

namespace {

// How long the main thread waits for a device's renderer to make room in a full queue.
constexpr auto kFullQueueWait = std::chrono::seconds(1);

// Whole frames in a duration, rounded down: 250 ms at 48000 Hz is 12000, 1 ms at 44100 Hz is 44.
// The product is widened to 64 bits first, so long fades do not overflow.
uint64_t FadeFrames(uint32_t milliseconds, uint32_t sampleRate)
{
    return uint64_t(milliseconds) * sampleRate / 1000u;
}

// Takes a link out of its parent's input list, which is threaded through the children's output
// links. Walking the address of the pointer rather than the link makes the first input no special
// case. A link without a parent is left as it is.
void Unlink(detail::OutputLink& link)
{
    if (!link.parent)
        return;
    detail::OutputLink** at = &link.parent->firstInput;
    while (*at && *at != &link)
        at = &(*at)->next;
    if (*at)
        *at = link.next;
    link.parent = nullptr;
    link.next = nullptr;
}

// Moves a link to the end of the parent's input list. Unlinking first keeps a link in one list at
// most, so attaching again is a move and not a second input; a null parent simply leaves it
// detached.
void Link(detail::OutputLink& link, MixerNode* parent)
{
    Unlink(link);
    if (!parent)
        return;
    detail::OutputLink** at = &parent->firstInput;
    while (*at)
        at = &(*at)->next;
    *at = &link;
    link.parent = parent;
}

// Replaces whatever fade the sound had. A negative `from` starts at the gain the sound has now,
// which is read before the fader is overwritten, so a new fade takes over from a running one
// without a jump. Zero frames leaves the fader inactive.
void ApplyFade(detail::SoundState& sound, float from, float to, uint64_t frames)
{
    const float start = from < 0.0f ? sound.CurrentFadeGain() : from;
    sound.fade.from = start;
    sound.fade.to = to;
    sound.fade.length = frames;
    sound.fade.position = 0;
    sound.fade.active = frames > 0;
}

} // namespace

// The render thread's side of the commands.
struct MixerRender
{
    // Carries out one command. It runs from Render between blocks, on the thread that renders, so
    // links and plain node fields change without a lock. Several cases cast the node with no check
    // of its kind: the Mixer method that posts the command must have tested it.
    static void Apply(Mixer& mixer, const MixerCommand& command)
    {
        MixerNode* node = command.node;
        detail::SoundState* sound = node ? node->Sound() : nullptr;
        switch (command.op)
        {
        case CommandOp::Attach:
            if (command.bus < node->outputCount)
                Link(node->outputs[command.bus], command.other);
            break;
        case CommandOp::Remove:
        {
            // The node is cut off in both directions, from its parents and from its inputs. The
            // inputs are not destroyed with it; they are left without a parent and can be attached
            // elsewhere.
            for (uint32_t i = 0; i < node->outputCount; ++i)
                Unlink(node->outputs[i]);
            for (detail::OutputLink* link = node->firstInput; link;)
            {
                // Read before the link is cleared, or the walk would end at the first input.
                detail::OutputLink* next = link->next;
                link->parent = nullptr;
                link->next = nullptr;
                link = next;
            }
            node->firstInput = nullptr;
            // Hands the node back to the main thread on a lock-free stack. A failed exchange
            // reloads `head`, so `nextReleased` is written again for each attempt. The release
            // order makes the unlinking above visible to CollectReleased, and after the push the
            // node must not be touched here, as it may already be freed.
            MixerNode* head = mixer.m_released.load(std::memory_order_relaxed);
            do
                node->nextReleased = head;
            while (!mixer.m_released.compare_exchange_weak(head, node, std::memory_order_release,
                                                           std::memory_order_relaxed));
            break;
        }
        case CommandOp::SetVolume:
            if (sound)
                sound->volume = command.values[0];
            break;
        case CommandOp::Start:
            if (sound)
            {
                if (node->kind == MixerNodeKind::Voice)
                {
                    auto* voice = static_cast<detail::VoiceNode*>(node);
                    // A voice that ran to its end is rewound; one that was stopped midway goes on
                    // from where it stood.
                    if (voice->atEnd)
                        voice->SeekTo(0);
                }
                sound->playing = true;
                sound->publishedPlaying.store(true, std::memory_order_release);
            }
            break;
        case CommandOp::Stop:
            if (sound)
                sound->Halt();
            break;
        case CommandOp::SetFade:
            if (sound)
                ApplyFade(*sound, command.values[0], command.values[1], command.frames[0]);
            break;
        case CommandOp::StopWithFade:
            if (sound)
            {
                // A fade of no frames is inactive, so there is no fade end to stop at and the
                // sound is halted at once.
                if (command.frames[0] == 0)
                    sound->Halt();
                else
                {
                    ApplyFade(*sound, -1.0f, 0.0f, command.frames[0]);
                    sound->stopAtFadeEnd = true;
                }
            }
            break;
        case CommandOp::ResetStopAndFade:
            if (sound)
            {
                // Both go together: the pending stop belongs to the fade, and clearing the fade
                // alone would leave the flag set for a later one.
                sound->stopAtFadeEnd = false;
                sound->fade = detail::Fader{};
            }
            break;
        case CommandOp::SetPan:
            static_cast<detail::VoiceNode*>(node)->pan = command.values[0];
            break;
        case CommandOp::SetPitch:
            static_cast<detail::VoiceNode*>(node)->pitch = command.values[0];
            break;
        case CommandOp::SetLooping:
            static_cast<detail::VoiceNode*>(node)->looping = command.frames[0] != 0;
            break;
        case CommandOp::SetLoopRegion:
        {
            auto* voice = static_cast<detail::VoiceNode*>(node);
            voice->loopStart = command.frames[0];
            voice->loopEnd = command.frames[1];
            break;
        }
        case CommandOp::Seek:
        {
            auto* voice = static_cast<detail::VoiceNode*>(node);
            // For a ring voice the second number is the serial that RequestSeek gave out on the
            // main thread, so the render side knows which request this command belongs to.
            if (voice->ring)
                voice->SeekRing(command.frames[0], command.frames[1]);
            else
                voice->SeekTo(command.frames[0]);
            break;
        }
        case CommandOp::SetCutoff:
            static_cast<detail::BiquadNode*>(node)->SetCutoff(command.values[0], mixer.m_sampleRate);
            break;
        case CommandOp::SetOutputVolume:
            static_cast<detail::SplitterNode*>(node)->volumes[command.bus] = command.values[0];
            break;
        case CommandOp::SetMasterVolume:
            mixer.m_masterVolume = command.values[0];
            break;
        case CommandOp::SetSpatial:
        {
            auto* voice = static_cast<detail::VoiceNode*>(node);
            // `bus` serves as the on/off flag here, and `frames[0]` carries the attenuation model
            // already brought into range by SetSpatial.
            voice->spatial = command.bus != 0;
            voice->placement.model = static_cast<AttenuationModel>(command.frames[0]);
            voice->placement.minDistance = command.values[0];
            voice->placement.maxDistance = command.values[1];
            voice->placement.rolloff = command.values[2];
            voice->placement.dopplerFactor = command.values[3];
            break;
        }
        case CommandOp::SetSpatialCone:
        {
            auto* voice = static_cast<detail::VoiceNode*>(node);
            voice->placement.coneInnerRadians = command.values[0];
            voice->placement.coneOuterRadians = command.values[1];
            voice->placement.coneOuterGain = command.values[2];
            break;
        }
        case CommandOp::SetVoicePosition:
        {
            auto* voice = static_cast<detail::VoiceNode*>(node);
            voice->placement.position = {command.values[0], command.values[1], command.values[2]};
            voice->placement.velocity = {command.values[3], command.values[4], command.values[5]};
            break;
        }
        case CommandOp::SetListenerPlacement:
        {
            detail::ListenerState& listener = mixer.m_listeners[command.bus];
            listener.position = {command.values[0], command.values[1], command.values[2]};
            listener.velocity = {command.values[3], command.values[4], command.values[5]};
            break;
        }
        case CommandOp::SetListenerAxes:
        {
            detail::ListenerState& listener = mixer.m_listeners[command.bus];
            listener.forward = {command.values[0], command.values[1], command.values[2]};
            listener.up = {command.values[3], command.values[4], command.values[5]};
            break;
        }
        case CommandOp::SetListenerEnabled:
            mixer.m_listeners[command.bus].enabled = command.frames[0] != 0;
            break;
        }
    }
};

Mixer::Mixer(core::IAllocator& allocator) : m_allocator(allocator) {}

Mixer::~Mixer() { Close(); }

// Prepares the mixer and starts the device last. With a device, the rate and channel count come
// from the device and those in `settings` are ignored; they count only when headless. A failure
// after the device was opened closes it again, so Open can be retried. An open mixer is refused,
// not reopened.
core::Status Mixer::Open(const MixerSettings& settings)
{
    if (IsOpen())
        return core::ErrorCode::AlreadyExists;
    uint32_t rate = settings.sampleRate;
    uint32_t channels = settings.channels;
    if (!settings.headless)
    {
        detail::DeviceFormat format;
        m_device = detail::OpenMixerDevice(m_allocator, &Mixer::DeviceRender, this, format);
        if (!m_device)
            return core::ErrorCode::NotSupported;
        rate = format.sampleRate;
        channels = format.channels;
    }
    // Applies to the device's format as well as to the caller's settings. The block limit bounds
    // the buffers that AdoptNode sizes from it, and a block of zero frames would keep Render
    // looping for ever.
    if (rate < kMinSampleRate || rate > kMaxSampleRate || channels == 0 || channels > kMaxChannels ||
        settings.maxBlockFrames == 0 || settings.maxBlockFrames > 65536)
    {
        core::Logf(core::LogLevel::Error, u8"Audio", u8"The mixer cannot run at {} Hz with {} channels", rate, channels);
        detail::CloseMixerDevice(m_allocator, m_device);
        m_device = nullptr;
        return core::ErrorCode::InvalidArgument;
    }
    m_headless = settings.headless;
    m_sampleRate = rate;
    m_channels = channels;
    m_maxBlockFrames = settings.maxBlockFrames;
    m_masterVolume = 1.0f;
    m_block = 0;
    m_listenerCount = settings.listenerCount == 0 ? 1 : (settings.listenerCount > kMaxListeners ? kMaxListeners : settings.listenerCount);
    for (detail::ListenerState& listener : m_listeners)
        listener = detail::ListenerState{};
    m_commands = m_allocator.New<detail::SpscQueue<MixerCommand>>(m_allocator, settings.commandCapacity);
    // AdoptNode passes null through, so the one test below covers a missing or invalid queue, a
    // node that could not be allocated and a node without storage.
    MixerNode* endpoint = m_commands && m_commands->IsValid() ? AdoptNode(m_allocator.New<detail::EndpointNode>())
                                                               : nullptr;
    if (!endpoint)
    {
        m_allocator.Delete(m_commands);
        m_commands = nullptr;
        detail::CloseMixerDevice(m_allocator, m_device);
        m_device = nullptr;
        return core::ErrorCode::OutOfMemory;
    }
    m_endpoint = endpoint;
    // The device's callback uses the queue, the endpoint and the block settings, so they must all
    // be in place before it is started.
    detail::StartMixerDevice(m_device);
    return {};
}

// Tears down in dependency order: the device whose callback renders the nodes, then the stream
// worker that serves the rings, then the nodes that own those rings, and the queue last. Node
// pointers held by callers are dead afterwards, including those of nodes never passed to
// DestroyNode.
void Mixer::Close()
{
    detail::CloseMixerDevice(m_allocator, m_device);
    m_device = nullptr;
    m_allocator.Delete(m_streams);
    m_streams = nullptr;
    // Nodes waiting here are still on the live list, so the loop below frees them; dropping the
    // stack keeps a later CollectReleased from freeing them twice.
    m_released.store(nullptr, std::memory_order_relaxed);
    // With a reserve of zero FreeNode deletes voices instead of parking them as spares.
    m_voiceReserve = 0;
    while (m_live)
        FreeNode(m_live);
    // Spares are off the live list and need their own loop. They cannot be kept for the next Open,
    // since their storage was sized for this block length and channel count.
    while (m_spareVoices)
    {
        MixerNode* node = m_spareVoices;
        m_spareVoices = node->nextLive;
        m_allocator.Free(node->storage);
        m_allocator.Delete(node);
    }
    m_spareVoiceCount = 0;
    m_endpoint = nullptr;
    m_allocator.Delete(m_commands);
    m_commands = nullptr;
}

// Takes ownership of a new node, gives it its sample buffers and puts it at the head of the live
// list. Null is accepted and returned, so callers can pass an allocation straight in; if the
// storage fails, the node is deleted here and must not be used again.
MixerNode* Mixer::AdoptNode(MixerNode* node)
{
    if (!node)
        return nullptr;
    node->channels = m_channels;
    const uint64_t blockSamples = uint64_t(m_maxBlockFrames) * m_channels;
    // One allocation holds a block for each output, and one more for a custom node's mixed input.
    // With 512 frames and 2 channels a block is 1024 samples: a custom node with one output gets
    // 2048, its output at 0 and its input at 1024.
    uint64_t samples = blockSamples * node->outputCount;
    if (node->kind == MixerNodeKind::Custom)
        samples += blockSamples;
    node->storage = m_allocator.Allocate(samples * sizeof(float), 64);
    if (!node->storage)
    {
        m_allocator.Delete(node);
        return nullptr;
    }
    auto* floats = static_cast<float*>(node->storage);
    std::memset(floats, 0, samples * sizeof(float));
    for (uint32_t i = 0; i < node->outputCount; ++i)
        node->buffers[i] = floats + blockSamples * i;
    if (node->kind == MixerNodeKind::Custom)
        static_cast<detail::CustomNode*>(node)->input = floats + blockSamples * node->outputCount;
    node->nextLive = m_live;
    if (m_live)
        m_live->prevLive = node;
    m_live = node;
    return node;
}

// Takes a node off the live list and frees what it owns, or parks a voice for reuse. The renderer
// must no longer reach the node: it has come back through the released stack, was never attached,
// or the device is closed.
void Mixer::FreeNode(MixerNode* node)
{
    if (node->prevLive)
        node->prevLive->nextLive = node->nextLive;
    else
        m_live = node->nextLive;
    if (node->nextLive)
        node->nextLive->prevLive = node->prevLive;
    if (node->kind == MixerNodeKind::Delay)
        m_allocator.Free(static_cast<detail::DelayNode*>(node)->line);
    if (node->kind == MixerNodeKind::Voice)
    {
        auto* voice = static_cast<detail::VoiceNode*>(node);
        if (detail::RingSource* ring = voice->ring)
        {
            // The worker must let go of the ring before it is deleted. During Close the worker is
            // already gone and there is nothing to tell.
            if (m_streams)
                m_streams->Remove(ring);
            m_allocator.Delete(ring);
            voice->ring = nullptr;
        }
        if (m_spareVoiceCount < m_voiceReserve)
        {
            // The renderer no longer reaches it: its samples may go, its storage stays for reuse.
            voice->source = core::RefPtr<PcmBuffer>();
            node->prevLive = nullptr;
            node->nextLive = m_spareVoices;
            m_spareVoices = node;
            ++m_spareVoiceCount;
            return;
        }
    }
    m_allocator.Free(node->storage);
    m_allocator.Delete(node);
}

// Prepares voices ahead of time so that TakeVoice need not allocate while sounds are being
// started. A smaller count than before does not trim spares already parked; it only stops further
// voices from being parked beyond it.
void Mixer::ReserveVoices(uint32_t count)
{
    CollectReleased();
    if (!IsOpen())
        return;
    // Must be set before the loop: each new voice is adopted and at once given to FreeNode, which
    // parks it only while the spares are below the reserve. Otherwise it would be deleted and the
    // count would never grow.
    m_voiceReserve = count;
    while (m_spareVoiceCount < count)
    {
        // Out of memory ends the loop early with fewer spares and no error; TakeVoice then falls
        // back to allocating.
        auto* voice = static_cast<detail::VoiceNode*>(AdoptNode(m_allocator.New<detail::VoiceNode>()));
        if (!voice)
            break;
        FreeNode(voice);
    }
}

// Gives a voice in its default state that is on the live list but attached to nothing, from the
// spares when there is one. Null only when a fresh allocation fails.
detail::VoiceNode* Mixer::TakeVoice()
{
    MixerNode* spare = m_spareVoices;
    if (!spare)
        return static_cast<detail::VoiceNode*>(AdoptNode(m_allocator.New<detail::VoiceNode>()));
    m_spareVoices = spare->nextLive;
    --m_spareVoiceCount;
    // A fresh record in the same memory: nothing of the last voice survives but the storage.
    void* storage = spare->storage;
    // The destructor and the new object wipe the record, so the storage address is saved above and
    // put back below, along with the channel count that AdoptNode would have set.
    auto* old = static_cast<detail::VoiceNode*>(spare);
    old->~VoiceNode();
    auto* voice = new (static_cast<void*>(old)) detail::VoiceNode();
    voice->channels = m_channels;
    voice->storage = storage;
    voice->buffers[0] = static_cast<float*>(storage);
    voice->nextLive = m_live;
    if (m_live)
        m_live->prevLive = voice;
    m_live = voice;
    return voice;
}

// Frees the nodes the renderer has finished with. The exchange takes the whole stack in one step,
// and its acquire order pairs with the release in Apply. The create methods and DestroyNode call
// it first, so a destroyed node's memory goes at some later call, not at once.
void Mixer::CollectReleased()
{
    MixerNode* node = m_released.exchange(nullptr, std::memory_order_acquire);
    while (node)
    {
        // FreeNode may delete the node, so its successor is read first.
        MixerNode* next = node->nextReleased;
        FreeNode(node);
        node = next;
    }
}

// Sends a change to the render side; commands take effect in the order they are posted. When the
// queue is full and a device is running, waiting helps because its callback drains the queue. When
// headless, only Read drains it, so waiting would gain nothing and the command is dropped at once.
void Mixer::Post(const MixerCommand& command)
{
    if (!m_commands)
        return;
    if (m_commands->Push(command))
        return;
    if (m_device)
    {
        const auto until = std::chrono::steady_clock::now() + kFullQueueWait;
        while (std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (m_commands->Push(command))
                return;
        }
    }
    core::Logf(core::LogLevel::Error, u8"Audio", u8"The mixer's command queue is full; a change was dropped");
}

void Mixer::SetMasterVolume(float volume)
{
    MixerCommand command;
    command.op = CommandOp::SetMasterVolume;
    command.values[0] = volume;
    Post(command);
}

// A group is created playing and already attached, to the endpoint when `parent` is null.
MixerNode* Mixer::CreateGroup(MixerNode* parent)
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    auto* group = static_cast<detail::GroupNode*>(AdoptNode(m_allocator.New<detail::GroupNode>()));
    if (!group)
        return nullptr;
    // Written directly because the renderer first learns of the group through the Attach command;
    // after that, changes have to go through the queue.
    group->sound.playing = true;
    group->sound.publishedPlaying.store(true, std::memory_order_relaxed);
    Attach(group, 0, parent ? parent : m_endpoint);
    return group;
}

// Makes a voice over decoded samples held in memory. It comes back stopped and unattached, so the
// caller sets it up, attaches it and starts it. Null for an empty source or one whose rate or
// channel count is out of range.
MixerNode* Mixer::CreateVoice(core::RefPtr<PcmBuffer> source)
{
    CollectReleased();
    if (!IsOpen() || !source || source->channels == 0 || source->channels > kMaxChannels ||
        source->sampleRate < kMinSampleRate || source->sampleRate > kMaxSampleRate)
        return nullptr;
    detail::VoiceNode* voice = TakeVoice();
    if (!voice)
        return nullptr;
    // A bare pointer into the buffer; it stays valid because the voice takes over the reference
    // below.
    voice->data = source->samples.Data();
    voice->sourceChannels = source->channels;
    voice->sourceFrames = source->Frames();
    voice->sourceRate = source->sampleRate;
    // Source frames to advance for each mixer frame: 44100 Hz in a 48000 Hz mixer gives 0.91875.
    voice->rateRatio = static_cast<double>(source->sampleRate) / static_cast<double>(m_sampleRate);
    voice->engineRate = m_sampleRate;
    // Voices point at the mixer's own listener array, so a listener command reaches them without a
    // copy for each voice.
    voice->listeners = m_listeners;
    voice->listenerCount = m_listenerCount;
    // Moved last, since the lines above still read through `source`.
    voice->source = static_cast<core::RefPtr<PcmBuffer>&&>(source);
    return voice;
}

// Completes a voice whose samples arrive through a ring filled by the stream worker, which is
// created with the first such voice. It owns `ring` from the moment of the call and deletes it on
// failure, so callers must not free it themselves.
MixerNode* Mixer::CreateRingVoice(detail::RingSource* ring, uint32_t channels, uint32_t sampleRate)
{
    if (!m_streams)
        m_streams = m_allocator.New<detail::StreamWorker>();
    detail::VoiceNode* voice = m_streams ? TakeVoice() : nullptr;
    if (!voice)
    {
        m_allocator.Delete(ring);
        return nullptr;
    }
    voice->engineRate = m_sampleRate;
    voice->listeners = m_listeners;
    voice->listenerCount = m_listenerCount;
    // The format is taken from the ring once the worker has opened the sound.
    voice->sourceChannels = channels;
    voice->sourceRate = sampleRate;
    voice->rateRatio = 0.0;
    voice->ring = ring;
    if (!m_streams->Add(ring))
        core::Logf(core::LogLevel::Error, u8"Audio", u8"The mixer's streaming worker could not start; streamed voices play silence");
    return voice;
}

MixerNode* Mixer::CreateEncodedVoice(core::RefPtr<EncodedAudio> encoded)
{
    CollectReleased();
    if (!IsOpen() || !encoded)
        return nullptr;
    // Opened here only to refuse data that does not decode while the caller can still be told, and
    // to learn the channel count. The ring gets the encoded bytes, not this decoder.
    AudioDecoder probe(m_allocator);
    if (!probe.OpenMemory(core::Span<const uint8_t>(encoded->bytes.Data(), encoded->bytes.Size()), 0))
        return nullptr;
    auto* ring = m_allocator.New<detail::RingSource>(m_allocator);
    if (!ring)
        return nullptr;
    ring->encoded = static_cast<core::RefPtr<EncodedAudio>&&>(encoded);
    return CreateRingVoice(ring, probe.Channels(), 0);
}

MixerNode* Mixer::CreateStreamVoice(IAudioStreamSource& source, core::RefPtr<core::RefCounted> owner)
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    auto* ring = m_allocator.New<detail::RingSource>(m_allocator);
    if (!ring)
        return nullptr;
    // The ring keeps just the address of `source`, so the source must live as long as the ring
    // does; the reference to `owner` is held beside it for that purpose. The source is not opened
    // here, so the channel count of 1 passed below is provisional.
    ring->streamSource = &source;
    ring->streamOwner = static_cast<core::RefPtr<core::RefCounted>&&>(owner);
    return CreateRingVoice(ring, 1, 0);
}

// Tells whether starting the voice now would find its ring filled. True also means there is
// nothing to wait for: null, another kind of node, or a voice without a ring. An outstanding seek
// is tested first, because until it is applied the ring's other figures describe the old position.
bool Mixer::IsStreamReady(const MixerNode* voice) const noexcept
{
    if (!voice || voice->kind != MixerNodeKind::Voice)
        return true;
    const detail::RingSource* ring = static_cast<const detail::VoiceNode*>(voice)->ring;
    if (!ring)
        return true;
    // A seek the renderer has yet to take, or the worker to carry out.
    if (ring->seekApplied.load(std::memory_order_acquire) < ring->seekSerialMain)
        return false;
    if (ring->Over())
        return true;
    if (!ring->ready.load(std::memory_order_acquire))
        return false;
    // Frames before the discard mark were made obsolete by a seek and count as consumed. With
    // capacity 1000, 1500 written, 200 consumed and a mark at 500, the ring holds 1500 - 500 =
    // 1000 valid frames and is full; without the mark it would seem to hold 1300.
    uint64_t consumed = ring->consumed.load(std::memory_order_acquire);
    const uint64_t stale = ring->discardUntil.load(std::memory_order_acquire);
    if (consumed < stale)
        consumed = stale;
    return ring->written.load(std::memory_order_acquire) - consumed == ring->capacity;
}

uint64_t Mixer::StreamRingBytes(const MixerNode* voice) const noexcept
{
    if (!voice || voice->kind != MixerNodeKind::Voice)
        return 0;
    const detail::RingSource* ring = static_cast<const detail::VoiceNode*>(voice)->ring;
    // Capacity and channels may be read only after `ready` is seen set. 48000 frames of stereo
    // then come to 384000 bytes.
    if (!ring || !ring->ready.load(std::memory_order_acquire))
        return 0;
    return ring->capacity * ring->channels * sizeof(float);
}

MixerNode* Mixer::CreateBiquad(MixerNodeKind kind, float cutoffHz)
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    auto* filter = static_cast<detail::BiquadNode*>(AdoptNode(m_allocator.New<detail::BiquadNode>(kind)));
    // Set directly, as the node is not attached yet and the renderer cannot see it. Later changes
    // go through SetCutoff and the queue.
    if (filter)
        filter->SetCutoff(cutoffHz, m_sampleRate);
    return filter;
}

MixerNode* Mixer::CreateLowPass(float cutoffHz) { return CreateBiquad(MixerNodeKind::LowPass, cutoffHz); }

MixerNode* Mixer::CreateHighPass(float cutoffHz) { return CreateBiquad(MixerNodeKind::HighPass, cutoffHz); }

// Zero frames becomes one, so the line is never empty. The line is separate from the node's
// storage: 4800 frames of stereo take 38400 bytes. It is cleared, so silence comes out before the
// first echo.
MixerNode* Mixer::CreateDelay(uint32_t frames, float decay)
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    const uint32_t lineFrames = frames == 0 ? 1 : frames;
    const uint64_t bytes = uint64_t(lineFrames) * m_channels * sizeof(float);
    auto* line = static_cast<float*>(m_allocator.Allocate(bytes, 64));
    if (!line)
        return nullptr;
    std::memset(line, 0, bytes);
    auto* delay = static_cast<detail::DelayNode*>(AdoptNode(m_allocator.New<detail::DelayNode>()));
    // AdoptNode has already deleted the node, and the line was not yet its property, so it is
    // freed here. Once assigned below, FreeNode frees it.
    if (!delay)
    {
        m_allocator.Free(line);
        return nullptr;
    }
    delay->line = line;
    delay->lineFrames = lineFrames;
    delay->decay = decay;
    return delay;
}

MixerNode* Mixer::CreateSplitter()
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    return AdoptNode(m_allocator.New<detail::SplitterNode>());
}

MixerNode* Mixer::CreateCustomNode(const CustomNodeDesc& desc)
{
    CollectReleased();
    if (!IsOpen())
        return nullptr;
    auto* node = m_allocator.New<detail::CustomNode>();
    if (!node)
        return nullptr;
    node->desc = desc;
    // The release callback belongs to the node only once it is adopted: a failed creation leaves
    // `user` to the caller.
    node->desc.release = nullptr;
    if (!AdoptNode(node))
        return nullptr;
    node->desc.release = desc.release;
    return node;
}

// Only asks the renderer to let go of the node; a later CollectReleased frees it. The caller must
// not use the pointer after this call. A headless mixer frees it only once Read has run the
// command, or at Close. The endpoint is refused because Render depends on it.
void Mixer::DestroyNode(MixerNode* node)
{
    CollectReleased();
    if (!node || node == m_endpoint || !IsOpen())
        return;
    MixerCommand command;
    command.op = CommandOp::Remove;
    command.node = node;
    Post(command);
}

// Connects one output of a node to a parent, replacing its earlier connection; a null parent
// detaches it. The link changes when the next block begins, not during the call.
void Mixer::Attach(MixerNode* node, uint32_t outputBus, MixerNode* parent)
{
    if (!node || node == m_endpoint || outputBus >= node->outputCount)
        return;
    MixerCommand command;
    command.op = CommandOp::Attach;
    command.node = node;
    command.bus = outputBus;
    command.other = parent;
    Post(command);
}

namespace {

MixerCommand NodeCommand(CommandOp op, MixerNode* node, float value = 0.0f)
{
    MixerCommand command;
    command.op = op;
    command.node = node;
    command.values[0] = value;
    return command;
}

// These tests guard the posting methods. Apply casts voices without checking, so a call on the
// wrong kind of node has to end here.
bool IsSound(const MixerNode* node) { return node && (node->kind == MixerNodeKind::Group || node->kind == MixerNodeKind::Voice); }
bool IsVoice(const MixerNode* node) { return node && node->kind == MixerNodeKind::Voice; }

} // namespace

void Mixer::SetVolume(MixerNode* node, float volume)
{
    if (IsSound(node))
        Post(NodeCommand(CommandOp::SetVolume, node, volume));
}

void Mixer::Start(MixerNode* node)
{
    if (!IsSound(node))
        return;
    // A decoded-while-playing voice that has ended starts again from its first frame: only its
    // worker can rewind it.
    if (node->kind == MixerNodeKind::Voice && static_cast<detail::VoiceNode*>(node)->ring && AtEnd(node))
        SeekToFrame(node, 0);
    // Published here as well as by the renderer, so IsPlaying answers true straight after the call
    // rather than a block later.
    node->Sound()->publishedPlaying.store(true, std::memory_order_release);
    Post(NodeCommand(CommandOp::Start, node));
}

void Mixer::Stop(MixerNode* node)
{
    if (!IsSound(node))
        return;
    node->Sound()->publishedPlaying.store(false, std::memory_order_release);
    Post(NodeCommand(CommandOp::Stop, node));
}

// A negative `from` fades from the gain at the moment the renderer takes the command, which this
// thread does not know.
void Mixer::SetFade(MixerNode* node, float from, float to, uint32_t milliseconds)
{
    if (!IsSound(node))
        return;
    MixerCommand command = NodeCommand(CommandOp::SetFade, node, from);
    command.values[1] = to;
    command.frames[0] = FadeFrames(milliseconds, m_sampleRate);
    Post(command);
}

// Unlike Stop, this leaves the published flag alone, because the sound is still heard while it
// fades.
void Mixer::StopWithFade(MixerNode* node, uint32_t milliseconds)
{
    if (!IsSound(node))
        return;
    MixerCommand command = NodeCommand(CommandOp::StopWithFade, node);
    command.frames[0] = FadeFrames(milliseconds, m_sampleRate);
    Post(command);
}

void Mixer::ResetStopAndFade(MixerNode* node)
{
    if (IsSound(node))
        Post(NodeCommand(CommandOp::ResetStopAndFade, node));
}

bool Mixer::IsPlaying(const MixerNode* node) const noexcept
{
    if (!IsSound(node))
        return false;
    return const_cast<MixerNode*>(node)->Sound()->publishedPlaying.load(std::memory_order_acquire);
}

void Mixer::SetPan(MixerNode* voice, float pan)
{
    if (IsVoice(voice))
        Post(NodeCommand(CommandOp::SetPan, voice, pan));
}

void Mixer::SetPitch(MixerNode* voice, float pitch)
{
    if (IsVoice(voice))
        Post(NodeCommand(CommandOp::SetPitch, voice, pitch));
}

void Mixer::SetLooping(MixerNode* voice, bool looping)
{
    if (!IsVoice(voice))
        return;
    // Two readers need the setting: the worker reads it from the ring, the renderer from the
    // voice. The ring's copy is atomic and set at once; the voice's goes through the queue.
    if (detail::RingSource* ring = static_cast<detail::VoiceNode*>(voice)->ring)
        ring->looping.store(looping, std::memory_order_relaxed);
    MixerCommand command = NodeCommand(CommandOp::SetLooping, voice);
    command.frames[0] = looping ? 1 : 0;
    Post(command);
}

void Mixer::SetLoopRegion(MixerNode* voice, uint64_t startFrame, uint64_t endFrame)
{
    if (!IsVoice(voice))
        return;
    if (detail::RingSource* ring = static_cast<detail::VoiceNode*>(voice)->ring)
    {
        ring->loopStart.store(startFrame, std::memory_order_relaxed);
        ring->loopEnd.store(endFrame, std::memory_order_relaxed);
    }
    MixerCommand command = NodeCommand(CommandOp::SetLoopRegion, voice);
    command.frames[0] = startFrame;
    command.frames[1] = endFrame;
    Post(command);
}

// Moves a voice to a frame of its source, counted at the source's own rate. For a ring voice
// RequestSeek comes before the post, and its serial travels with the command; IsStreamReady
// answers false until that serial has been applied.
void Mixer::SeekToFrame(MixerNode* voice, uint64_t frame)
{
    if (!IsVoice(voice))
        return;
    MixerCommand command = NodeCommand(CommandOp::Seek, voice);
    command.frames[0] = frame;
    // A decoded-while-playing voice hands the frame to its worker, which restarts its decoder there.
    if (detail::RingSource* ring = static_cast<detail::VoiceNode*>(voice)->ring)
        command.frames[1] = ring->RequestSeek(frame);
    Post(command);
}

// The position the renderer last published, so a seek still in the queue does not show in it yet.
// 0 for anything but a voice.
double Mixer::CursorSeconds(const MixerNode* voice) const noexcept
{
    return IsVoice(voice) ? static_cast<const detail::VoiceNode*>(voice)->publishedCursor.load(std::memory_order_acquire)
                          : 0.0;
}

bool Mixer::AtEnd(const MixerNode* voice) const noexcept
{
    return IsVoice(voice) && static_cast<const detail::VoiceNode*>(voice)->publishedAtEnd.load(std::memory_order_acquire);
}

void Mixer::SetSpatial(MixerNode* voice, bool spatial, const VoiceSpatialParams& params)
{
    if (!IsVoice(voice))
        return;
    MixerCommand shape = NodeCommand(CommandOp::SetSpatial, voice, params.minDistance);
    shape.bus = spatial ? 1 : 0;
    // An unknown model falls back to Inverse here, so the cast in Apply yields one of the known
    // values.
    shape.frames[0] = static_cast<uint64_t>(params.model) > 3 ? uint64_t(AttenuationModel::Inverse) : uint64_t(params.model);
    shape.values[1] = params.maxDistance;
    shape.values[2] = params.rolloff;
    shape.values[3] = params.dopplerFactor;
    MixerCommand cone = NodeCommand(CommandOp::SetSpatialCone, voice, params.coneInnerRadians);
    cone.values[1] = params.coneOuterRadians;
    cone.values[2] = params.coneOuterGain;
    // The renderer may drain the queue between two posts. The command that switches spatial mode
    // goes last, so the cone and position are in place when it takes effect.
    Post(cone);
    SetVoicePosition(voice, params.position, params.velocity);
    Post(shape);
}

namespace {

// Fills slots 0 to 2 from `a` and 3 to 5 from `b`, the layout Apply reads back for positions with
// velocities and for forward with up.
void PutPair(MixerCommand& command, core::Float3 a, core::Float3 b)
{
    command.values[0] = a.x;
    command.values[1] = a.y;
    command.values[2] = a.z;
    command.values[3] = b.x;
    command.values[4] = b.y;
    command.values[5] = b.z;
}

} // namespace

void Mixer::SetVoicePosition(MixerNode* voice, core::Float3 position, core::Float3 velocity)
{
    if (!IsVoice(voice))
        return;
    MixerCommand command = NodeCommand(CommandOp::SetVoicePosition, voice);
    PutPair(command, position, velocity);
    Post(command);
}

void Mixer::SetListener(uint32_t index, core::Float3 position, core::Float3 forward, core::Float3 up,
                        core::Float3 velocity)
{
    // Apply indexes the listener array without a check, so the bound is kept here.
    if (index >= m_listenerCount)
        return;
    MixerCommand placement;
    placement.op = CommandOp::SetListenerPlacement;
    placement.bus = index;
    PutPair(placement, position, velocity);
    MixerCommand axes;
    axes.op = CommandOp::SetListenerAxes;
    axes.bus = index;
    PutPair(axes, forward, up);
    Post(placement);
    Post(axes);
}

void Mixer::SetListenerEnabled(uint32_t index, bool enabled)
{
    if (index >= m_listenerCount)
        return;
    MixerCommand command;
    command.op = CommandOp::SetListenerEnabled;
    command.bus = index;
    command.frames[0] = enabled ? 1 : 0;
    Post(command);
}

void Mixer::SetCutoff(MixerNode* filter, float cutoffHz)
{
    if (filter && (filter->kind == MixerNodeKind::LowPass || filter->kind == MixerNodeKind::HighPass))
        Post(NodeCommand(CommandOp::SetCutoff, filter, cutoffHz));
}

void Mixer::SetOutputVolume(MixerNode* splitter, uint32_t outputBus, float volume)
{
    if (!splitter || splitter->kind != MixerNodeKind::Splitter || outputBus >= 2)
        return;
    MixerCommand command = NodeCommand(CommandOp::SetOutputVolume, splitter, volume);
    command.bus = outputBus;
    Post(command);
}

void Mixer::Read(float* output, uint32_t frames)
{
    // With a device its callback already runs Render; a second caller would compete for the queue
    // and the nodes, so Read works only when headless. When refused, `output` is left unwritten.
    if (!m_headless || !IsOpen() || !output)
        return;
    Render(output, frames);
}

void Mixer::DeviceRender(void* user, float* output, uint32_t frames)
{
    static_cast<Mixer*>(user)->Render(output, frames);
}

// Renders in blocks no longer than the nodes' buffers: with a limit of 512, a request for 1200
// frames runs as 512, 512 and 176. Queued commands are applied before each block, so changes take
// effect at block boundaries and the graph stays fixed within one.
void Mixer::Render(float* output, uint32_t frames)
{
    const uint32_t channels = m_channels;
    while (frames > 0)
    {
        const uint32_t count = frames < m_maxBlockFrames ? frames : m_maxBlockFrames;
        MixerCommand command;
        while (m_commands->Pop(command))
            MixerRender::Apply(*this, command);
        // Open resets the counter to 0 and it is raised before use, so the first block is number
        // 1. The endpoint is called directly, so its block number is set by hand.
        const uint64_t block = ++m_block;
        m_endpoint->renderedBlock = block;
        m_endpoint->Process(block, count);
        const float* mixed = m_endpoint->buffers[0];
        const float master = m_masterVolume;
        for (uint64_t i = 0, n = uint64_t(count) * channels; i < n; ++i)
        {
            // Limits the result to -1..1 after the master volume: 0.8 at volume 1.5 is 1.2 and
            // becomes 1. NaN fails both range tests and is caught by being unequal to itself, so
            // it goes out as silence.
            float v = mixed[i] * master;
            if (v > 1.0f)
                v = 1.0f;
            else if (v < -1.0f)
                v = -1.0f;
            else if (v != v)
                v = 0.0f;
            output[i] = v;
        }
        output += uint64_t(count) * channels;
        frames -= count;
        // Raised after the block is written, with release order, so a thread that acquires the new
        // count also sees the work behind it.
        m_renderedFrames.fetch_add(count, std::memory_order_release);
    }
}

} // namespace foundation::audio
