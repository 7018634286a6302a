// Particle streams: a particle system's live particles as a structure of arrays. Every attribute
// (position, velocity, colour, age, ...) is one stream of `capacity` elements, and particle i is
// element i of every stream; only the first `aliveCount` elements are live. Position, Age and
// Lifetime always exist, the other streams exist once a module has declared them.
//
// Removal moves the last live particle into the freed slot of every stream, so particle order is
// not stable, but a particle's attributes always stay at one index.
//
// Memory: all storage is taken from DefaultAllocator() once, when a stream is declared, at the
// full capacity; spawning, simulation and removal never allocate. Streams are never removed one by
// one: the container is re-created when the capacity changes.
//
// Failure: indexing past a stream's size is the element array's contract violation; everything
// else (an unknown element type, an id of 64 or more) is ignored without a report.
// Threads: main thread only, no locking.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::particles {

// Names a stream and is its slot in the container. Ids 10 to 63 are free slots with no meaning.
enum class ParticleStreamId : uint8_t
{
    Position = 0,      // Float3
    Velocity = 1,      // Float3
    StartVelocity = 2, // Float3
    Color = 3,         // Float4, RGBA
    Size = 4,          // Float2
    Age = 5,           // float, seconds
    Lifetime = 6,      // float, seconds; a particle is dead once age >= lifetime
    Rotation = 7,      // float
    RotationSpeed = 8, // float
    Axis = 9,          // Float3
};

enum class StreamElementType : uint8_t
{
    Float = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    Int = 4, // 32-bit signed
};

inline constexpr int kMaxParticleStreams = 64;

// One stream. The container owns it and holds the live count.
class ParticleStream
{
public:
    ParticleStream(ParticleStreamId id, StreamElementType type, int capacity) noexcept
        : m_id(id), m_type(type), m_capacity(capacity)
    {
    }
    ParticleStream(const ParticleStream&) = delete;
    ParticleStream& operator=(const ParticleStream&) = delete;
    virtual ~ParticleStream() = default;

    // Whether the elements live in host memory.
    virtual bool IsCPU() const = 0;
    // Copies element count - 1 over element `index` when index < count - 1; nothing otherwise.
    virtual void SwapRemoveElement(int index, int count) = 0;

    ParticleStreamId Id() const noexcept { return m_id; }
    StreamElementType ElementType() const noexcept { return m_type; }
    int Capacity() const noexcept { return m_capacity; }
    bool IsGPU() const { return !IsCPU(); }

private:
    ParticleStreamId m_id;
    StreamElementType m_type;
    int m_capacity;
};

template <typename T>
struct StreamElementTypeOf;
template <>
struct StreamElementTypeOf<float>
{
    static constexpr StreamElementType kValue = StreamElementType::Float;
};
template <>
struct StreamElementTypeOf<core::Float2>
{
    static constexpr StreamElementType kValue = StreamElementType::Float2;
};
template <>
struct StreamElementTypeOf<core::Float3>
{
    static constexpr StreamElementType kValue = StreamElementType::Float3;
};
template <>
struct StreamElementTypeOf<core::Float4>
{
    static constexpr StreamElementType kValue = StreamElementType::Float4;
};
template <>
struct StreamElementTypeOf<int>
{
    static constexpr StreamElementType kValue = StreamElementType::Int;
};

// A stream in host memory: exactly `capacity` elements, zero-filled when made. Instantiated for
// float, Float2, Float3, Float4 and int.
template <typename T>
class CPUStream final : public ParticleStream
{
public:
    CPUStream(ParticleStreamId id, int capacity)
        : ParticleStream(id, StreamElementTypeOf<T>::kValue, capacity), m_data(core::DefaultAllocator())
    {
        m_data.Resize(static_cast<uint64_t>(capacity));
    }

    bool IsCPU() const override { return true; }
    void SwapRemoveElement(int index, int count) override
    {
        const int last = count - 1;
        if (index < last)
            m_data[static_cast<uint64_t>(index)] = m_data[static_cast<uint64_t>(last)];
    }

    // Bounds-checked: an index at or past the capacity is a contract violation.
    T& operator[](int index) { return m_data[static_cast<uint64_t>(index)]; }
    const T& operator[](int index) const { return m_data[static_cast<uint64_t>(index)]; }
    T* Data() noexcept { return m_data.Data(); }
    const T* Data() const noexcept { return m_data.Data(); }
    uint64_t Size() const noexcept { return m_data.Size(); }
    core::Array<T>& Elements() noexcept { return m_data; }
    const core::Array<T>& Elements() const noexcept { return m_data; }

private:
    core::Array<T> m_data;
};

extern template class CPUStream<float>;
extern template class CPUStream<core::Float2>;
extern template class CPUStream<core::Float3>;
extern template class CPUStream<core::Float4>;
extern template class CPUStream<int>;

// The streams of one particle system. Movable, not copyable.
class ParticleStreamContainer
{
public:
    // aliveCount 0, then the Position, Age and Lifetime streams with `capacity` zeroed elements
    // (a negative capacity counts as 0).
    explicit ParticleStreamContainer(int capacity);
    ParticleStreamContainer(const ParticleStreamContainer&) = delete;
    ParticleStreamContainer& operator=(const ParticleStreamContainer&) = delete;
    // Takes the other's streams, capacity and live count; the other keeps its capacity only.
    ParticleStreamContainer(ParticleStreamContainer&& other) noexcept;
    ParticleStreamContainer& operator=(ParticleStreamContainer&& other) noexcept;
    ~ParticleStreamContainer();

    // Creates a zeroed stream of `type` in slot `id` unless the slot is taken (whatever the taken
    // slot's type), the type is outside 0 to 4 or the id is 64 or more.
    void EnsureStream(ParticleStreamId id, StreamElementType type);
    // Null when the slot is empty or the id is 64 or more.
    ParticleStream* GetStream(ParticleStreamId id) const noexcept;
    int Capacity() const noexcept { return m_capacity; }

    // The typed stream, or null unless the slot holds a CPU stream of the table's element type: a
    // stream declared under the right id with another type is invisible here.
    CPUStream<core::Float3>* Positions() const noexcept;
    CPUStream<core::Float3>* Velocities() const noexcept;
    CPUStream<core::Float3>* StartVelocities() const noexcept;
    CPUStream<core::Float4>* Colors() const noexcept;
    CPUStream<core::Float2>* Sizes() const noexcept;
    CPUStream<float>* Ages() const noexcept;
    CPUStream<float>* Lifetimes() const noexcept;
    CPUStream<float>* Rotations() const noexcept;
    CPUStream<float>* RotationSpeeds() const noexcept;
    CPUStream<core::Float3>* Axes() const noexcept;

    // Age / lifetime clamped above at 1; 1 without an Age or Lifetime stream or for a lifetime of 0
    // or less. `index` must lie below the stream size.
    float GetLifeRatio(int index) const;
    // Moves the last live particle into `index` in every stream, then drops the live count by one.
    // The caller guarantees 0 <= index < aliveCount.
    void SwapRemove(int index);
    // Removes every particle whose age >= lifetime in one backward pass; returns how many. Nothing
    // without an Age or Lifetime stream.
    int CompactDead();

    // aliveCount clamped to 0 to the capacity: how far a loop over the raw element arrays may go.
    int LiveCount() const noexcept { return aliveCount < 0 ? 0 : (aliveCount > m_capacity ? m_capacity : aliveCount); }

    int aliveCount = 0;

private:
    template <typename T>
    CPUStream<T>* Typed(ParticleStreamId id) const noexcept;
    void DestroyStreams() noexcept;

    ParticleStream* m_streams[kMaxParticleStreams] = {};
    int m_capacity = 0;
};

} // namespace foundation::particles
