// Arbitrary bytes read as the particle values a module record holds (the three ranges, the three
// curves and an emission shape), the first byte choosing the encoding (even: XML, odd: binary).
// They come from effect files, so reading must end in a status, never a crash or a hang; whatever
// the stored key counts, every curve afterwards addresses only its 8 slots, evaluation, key
// insertion and sampling stay in bounds, and a record that reads cleanly writes and reads again to
// the same bytes.
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Types.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace particles = foundation::particles;

struct ParticleValues
{
    particles::RangeFloat range;
    particles::RangeFloat2 range2;
    particles::RangeColor color;
    particles::ParticleCurveFloat curve;
    particles::ParticleCurveFloat2 curve2;
    particles::ParticleCurveColor curveColor;
    particles::EmissionShape shape;
};

void VisitValues(foundation::core::ISerializer& s, ParticleValues& v)
{
    s.Key("range");
    particles::Serialize(s, v.range);
    s.Key("range2");
    particles::Serialize(s, v.range2);
    s.Key("color");
    particles::Serialize(s, v.color);
    s.Key("curve");
    particles::Serialize(s, v.curve);
    s.Key("curve2");
    particles::Serialize(s, v.curve2);
    s.Key("curveColor");
    particles::Serialize(s, v.curveColor);
    particles::Serialize(s, "shape", v.shape);
}

// A grid side from a fuzzed float, without an out-of-range float-to-int conversion.
int32_t GridSide(float f) { return f > -1e6f && f < 1e6f ? int32_t(f) : 0; }

void Exercise(ParticleValues& v)
{
    if (v.curve.keyCount < 0 || v.curve.keyCount > 8 || v.curve2.keyCount < 0 || v.curve2.keyCount > 8 ||
        v.curveColor.keyCount < 0 || v.curveColor.keyCount > 8)
        std::abort();
    foundation::core::Random rng(1, 2);
    float sink = 0.0f;
    for (float t : {-1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f})
    {
        sink += v.curve.Evaluate(t) + v.curve2.Evaluate(t).y + v.curveColor.Evaluate(t).w;
        foundation::core::Float3 p, d;
        v.shape.Sample(rng, p, d);
        sink += p.x + d.z + v.range.Sample(rng) + v.range2.Sample(rng).x + v.color.Sample(rng).z;
    }
    particles::FlipbookSettings sheet;
    sheet.columns = GridSide(v.range.min);
    sheet.rows = GridSide(v.range.max);
    sheet.startFrame = v.curve.keyCount - 4;
    sink += sheet.FrameUV(v.curve.Evaluate(0.5f), v.range2.min.x).x;
    v.curve.AddKey(0.5f, sink, 0.0f, 0.0f);
    v.curve2.AddKey(0.5f, {}, {}, {});
    v.curveColor.AddKey(0.5f, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    ParticleValues values;
    if (!fuzz::ReadRecord(data + 1, size - 1, binary, values, VisitValues))
        return 0;
    fuzz::ExpectStableRoundTrip(values, binary, VisitValues);
    Exercise(values);
    return 0;
}
