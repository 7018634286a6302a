// Reads untrusted replicated state into a reflected object with one replicated property of each
// field type and one read-only one, records each state into an interpolation buffer and samples
// it. The input is a run of steps, each an f64 server time (its bit pattern, any value), a u8
// repeat count (the state is recorded 1 + count times) and one state payload, laid out by the bit
// streams with no alignment; steps go on until the input runs out (64 at most).
//
// Promises checked: no value that is not finite ever reaches the object, through a read or a
// sample; the read-only property keeps its value; a timeline never holds more than its cap of
// samples, and its times stay finite and ascending; a step's reads take at most one step's bits
// and the reader never reports more than the input held (ASan sees the fetches themselves, the
// input being copied to a block of its exact size).
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace foundation;
using fuzz::Check;

namespace fuzz_replicated_state {

struct Fields
{
    bool flag = false;
    float f32 = 0.0f;
    double f64 = 0.0;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float pinned = 0.25f; // read-only: consumed from the wire, never assigned
    int64_t i64 = 0;
    uint64_t u64 = 0;
    core::Float2 f2;
    core::Float3 f3;
    core::Float4 f4;
    core::Quaternion q;
};

void RegisterFields()
{
    const char* const mark = net::kReplicatedAttribute;
    static const core::TypeData s_type = core::TypeBuilder<Fields>("Fields", "fuzz")
                                             .Property<&Fields::flag>("flag")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::f32>("f32")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::f64>("f64")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::i8>("i8")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::u8>("u8")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::i16>("i16")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::u16>("u16")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::i32>("i32")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::u32>("u32")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::pinned>("pinned", core::PropertyFlags::ReadOnly)
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::i64>("i64")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::u64>("u64")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::f2>("f2")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::f3>("f3")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::f4>("f4")
                                             .PropAttribute(mark, true)
                                             .Property<&Fields::q>("q")
                                             .PropAttribute(mark, true)
                                             .BuildInPlace();
}

} // namespace fuzz_replicated_state

namespace {

using fuzz_replicated_state::Fields;

constexpr uint64_t kStateBits = 1 + 32 + 64 + 8 + 8 + 16 + 16 + 32 + 32 + 32 + 64 + 64 + 64 + 96 + 128 + 128;
constexpr uint64_t kStepBits = 64 + 8 + kStateBits;
constexpr int kMaxSteps = 64;
constexpr net::NetworkId kId = 1;
constexpr uint32_t kKey = 0x2545F491u;

bool Finite(float v) { return std::isfinite(v); }

void CheckObject(const Fields& o)
{
    Check(Finite(o.f32) && std::isfinite(o.f64));
    Check(Finite(o.f2.x) && Finite(o.f2.y));
    Check(Finite(o.f3.x) && Finite(o.f3.y) && Finite(o.f3.z));
    Check(Finite(o.f4.x) && Finite(o.f4.y) && Finite(o.f4.z) && Finite(o.f4.w));
    Check(Finite(o.q.x) && Finite(o.q.y) && Finite(o.q.z) && Finite(o.q.w));
    Check(o.pinned == 0.25f);
}

void CheckTimeline(const net::InterpolationBuffer& buffer)
{
    const net::Timeline* timeline = buffer.FindTimeline(kId, kKey);
    if (!timeline)
        return;
    Check(timeline->Size() <= net::InterpolationBuffer::kMaxSamplesPerTimeline);
    for (uint64_t i = 0; i < timeline->Size(); ++i)
    {
        Check(std::isfinite((*timeline)[i].time));
        Check(i == 0 || (*timeline)[i - 1].time <= (*timeline)[i].time);
        Check((*timeline)[i].values.Size() == 16);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_registered = (fuzz_replicated_state::RegisterFields(), true);
    (void)s_registered;
    Check(net::ReplicatedProperties(core::TypeOf<Fields>()).Size() == 16);

    std::vector<uint8_t> input(data ? data : nullptr, data ? data + size : nullptr);
    net::BitReader reader(core::Span<const uint8_t>(input.data(), input.size()));
    const uint64_t total = uint64_t(input.size()) * 8;

    Fields object;
    const core::Instance instance = core::Instance::From(&object);
    net::InterpolationBuffer buffer;
    double first = 0.0;
    for (int step = 0; step < kMaxSteps && reader.RemainingBits() > 0; ++step)
    {
        const uint64_t before = reader.RemainingBits();
        const uint64_t bits = reader.ReadU64();
        double time;
        std::memcpy(&time, &bits, sizeof time);
        const uint32_t repeats = 1u + reader.ReadU8();
        const uint64_t read = net::ReadReplicatedState(reader, instance);
        Check(read <= 16);
        Check(reader.RemainingBits() <= before && before - reader.RemainingBits() <= kStepBits);
        Check(reader.RemainingBits() <= total);
        CheckObject(object);

        if (step == 0)
            first = time;
        for (uint32_t i = 0; i < repeats; ++i)
            buffer.Record(kId, kKey, time, instance);
        CheckTimeline(buffer);
        Check(buffer.TrackedEntities() <= 1);

        const double renderTimes[] = {time, time - 50.0, first + (time - first) * 0.5, first};
        for (double renderTime : renderTimes)
        {
            (void)buffer.Sample(kId, kKey, renderTime, instance);
            CheckObject(object);
        }
        if (!reader.Ok())
            break;
    }
    return 0;
}
