/*
 * Keeps particle attributes in a fixed table of 64 owning pointers, where a stream's id is its
 * index. The constructor and EnsureStream fill slots, moves hand the pointers over, and
 * DestroyStreams frees them, so each stream has one owner at a time. The named getters all go
 * through Typed, which checks the element type before casting. Both removal methods apply the same
 * swap to each existing stream before lowering aliveCount, which keeps a particle's attributes at
 * one index.
 */
#include "Foundation/Particles/Streams.h"

namespace foundation::particles {

// These match the extern template declarations in the header. Another element type needs an entry
// in both places, a StreamElementTypeOf specialization and a case in EnsureStream.
template class CPUStream<float>;
template class CPUStream<core::Float2>;
template class CPUStream<core::Float3>;
template class CPUStream<core::Float4>;
template class CPUStream<int>;

namespace {

bool IsValidSlot(ParticleStreamId id) noexcept { return static_cast<unsigned>(id) < kMaxParticleStreams; }

template <typename T>
ParticleStream* NewStream(ParticleStreamId id, int capacity)
{
    // Taken from the same allocator that DestroyStreams returns it to; the two must change
    // together.
    return core::DefaultAllocator().New<CPUStream<T>>(id, capacity);
}

} // namespace

// The capacity is settled before the body runs because EnsureStream reads it. Without the clamp,
// -1 would become an enormous unsigned size when the stream's array is resized.
ParticleStreamContainer::ParticleStreamContainer(int capacity) : m_capacity(capacity < 0 ? 0 : capacity)
{
    EnsureStream(ParticleStreamId::Position, StreamElementType::Float3);
    EnsureStream(ParticleStreamId::Age, StreamElementType::Float);
    EnsureStream(ParticleStreamId::Lifetime, StreamElementType::Float);
}

ParticleStreamContainer::ParticleStreamContainer(ParticleStreamContainer&& other) noexcept
    : aliveCount(other.aliveCount), m_capacity(other.m_capacity)
{
    for (int i = 0; i < kMaxParticleStreams; ++i)
    {
        m_streams[i] = other.m_streams[i];
        // Emptying the source slot stops its destructor from freeing a stream that now belongs
        // here.
        other.m_streams[i] = nullptr;
    }
    other.aliveCount = 0;
}

ParticleStreamContainer& ParticleStreamContainer::operator=(ParticleStreamContainer&& other) noexcept
{
    // Without this test, self-assignment would destroy the very streams it is about to take.
    if (this == &other)
        return *this;
    DestroyStreams();
    for (int i = 0; i < kMaxParticleStreams; ++i)
    {
        m_streams[i] = other.m_streams[i];
        other.m_streams[i] = nullptr;
    }
    m_capacity = other.m_capacity;
    aliveCount = other.aliveCount;
    other.aliveCount = 0;
    return *this;
}

ParticleStreamContainer::~ParticleStreamContainer() { DestroyStreams(); }

void ParticleStreamContainer::DestroyStreams() noexcept
{
    for (ParticleStream*& stream : m_streams)
    {
        // Deletion goes through the base pointer; the virtual destructor is what releases the
        // typed array.
        core::DefaultAllocator().Delete(stream);
        stream = nullptr;
    }
}

void ParticleStreamContainer::EnsureStream(ParticleStreamId id, StreamElementType type)
{
    if (!IsValidSlot(id))
        return;
    ParticleStream*& slot = m_streams[static_cast<unsigned>(id)];
    // The first declaration wins and its data survives, so several modules can ask for the same
    // stream in any order.
    if (slot)
        return;
    switch (type)
    {
    case StreamElementType::Float: slot = NewStream<float>(id, m_capacity); break;
    case StreamElementType::Float2: slot = NewStream<core::Float2>(id, m_capacity); break;
    case StreamElementType::Float3: slot = NewStream<core::Float3>(id, m_capacity); break;
    case StreamElementType::Float4: slot = NewStream<core::Float4>(id, m_capacity); break;
    case StreamElementType::Int: slot = NewStream<int>(id, m_capacity); break;
    default: break;
    }
}

ParticleStream* ParticleStreamContainer::GetStream(ParticleStreamId id) const noexcept
{
    return IsValidSlot(id) ? m_streams[static_cast<unsigned>(id)] : nullptr;
}

template <typename T>
CPUStream<T>* ParticleStreamContainer::Typed(ParticleStreamId id) const noexcept
{
    ParticleStream* stream = GetStream(id);
    // CPUStream is the only CPU implementation, so a CPU stream of T's element type is a CPUStream<T>.
    if (!stream || !stream->IsCPU() || stream->ElementType() != StreamElementTypeOf<T>::kValue)
        return nullptr;
    // The cast itself checks nothing at run time, so the element type test above is what makes it
    // valid.
    return static_cast<CPUStream<T>*>(stream);
}

CPUStream<core::Float3>* ParticleStreamContainer::Positions() const noexcept
{
    return Typed<core::Float3>(ParticleStreamId::Position);
}
CPUStream<core::Float3>* ParticleStreamContainer::Velocities() const noexcept
{
    return Typed<core::Float3>(ParticleStreamId::Velocity);
}
CPUStream<core::Float3>* ParticleStreamContainer::StartVelocities() const noexcept
{
    return Typed<core::Float3>(ParticleStreamId::StartVelocity);
}
CPUStream<core::Float4>* ParticleStreamContainer::Colors() const noexcept
{
    return Typed<core::Float4>(ParticleStreamId::Color);
}
CPUStream<core::Float2>* ParticleStreamContainer::Sizes() const noexcept
{
    return Typed<core::Float2>(ParticleStreamId::Size);
}
CPUStream<float>* ParticleStreamContainer::Ages() const noexcept { return Typed<float>(ParticleStreamId::Age); }
CPUStream<float>* ParticleStreamContainer::Lifetimes() const noexcept
{
    return Typed<float>(ParticleStreamId::Lifetime);
}
CPUStream<float>* ParticleStreamContainer::Rotations() const noexcept
{
    return Typed<float>(ParticleStreamId::Rotation);
}
CPUStream<float>* ParticleStreamContainer::RotationSpeeds() const noexcept
{
    return Typed<float>(ParticleStreamId::RotationSpeed);
}
CPUStream<core::Float3>* ParticleStreamContainer::Axes() const noexcept
{
    return Typed<core::Float3>(ParticleStreamId::Axis);
}

float ParticleStreamContainer::GetLifeRatio(int index) const
{
    CPUStream<float>* ages = Ages();
    CPUStream<float>* lifetimes = Lifetimes();
    if (!ages || !lifetimes)
        return 1.0f;
    const float lifetime = (*lifetimes)[index];
    // The negated form also catches a NaN lifetime and keeps zero out of the division. With a
    // lifetime of 2, an age of 1.5 gives 0.75 and an age of 3 gives 1.
    if (!(lifetime > 0.0f))
        return 1.0f;
    const float ratio = (*ages)[index] / lifetime;
    return ratio > 1.0f ? 1.0f : ratio;
}

void ParticleStreamContainer::SwapRemove(int index)
{
    for (ParticleStream* stream : m_streams)
    {
        if (stream)
            stream->SwapRemoveElement(index, aliveCount);
    }
    // Lowered only after the loop, since each stream needs the old count to find the last
    // particle. With 5 alive, removing index 1 copies element 4 over it; removing index 4 copies
    // nothing.
    --aliveCount;
}

int ParticleStreamContainer::CompactDead()
{
    CPUStream<float>* ageStream = Ages();
    CPUStream<float>* lifetimeStream = Lifetimes();
    if (!ageStream || !lifetimeStream)
        return 0;
    // These raw pointers stay valid through the pass because a removal overwrites elements in
    // place and never resizes an array.
    const float* ages = ageStream->Data();
    const float* lifetimes = lifetimeStream->Data();
    // The declared streams, gathered once: a removal then touches only them.
    ParticleStream* present[kMaxParticleStreams];
    int presentCount = 0;
    for (ParticleStream* stream : m_streams)
        if (stream)
            present[presentCount++] = stream;
    // Backwards: the particle moved into a freed slot has already been looked at and is live.
    int removed = 0;
    // Starting from the clamped count keeps the raw reads inside the arrays. With 4 particles of
    // which 1 and 3 are dead, step 3 just drops the last one, step 1 receives particle 2, and the
    // result is particles 0 and 2 with 2 removed.
    for (int i = LiveCount() - 1; i >= 0; --i)
    {
        // A lifetime of 0 counts as dead at age 0, while a NaN on either side fails the comparison
        // and the particle stays.
        if (ages[i] >= lifetimes[i])
        {
            for (int k = 0; k < presentCount; ++k)
                present[k]->SwapRemoveElement(i, aliveCount);
            --aliveCount;
            ++removed;
        }
    }
    return removed;
}

} // namespace foundation::particles
