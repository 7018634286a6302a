// Reads arbitrary bytes as a cooked shader pack and, when they are accepted, writes the pack and
// reads it back: the second read must succeed and hold the same entries, names and masks.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Shaders/Pack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace foundation;

namespace {

bool SameEntries(const shaders::CookedShaderPack& a, const shaders::CookedShaderPack& b)
{
    if (a.Count() != b.Count())
        return false;
    // Written in entry order, so the read-back list is the same list.
    for (uint64_t i = 0; i < a.Count(); ++i)
    {
        const auto& x = a.Entries()[i];
        const auto& y = b.Entries()[i];
        if (x.nameHash != y.nameHash || x.stage != y.stage || x.flags != y.flags || x.format != y.format ||
            x.code.Size() != y.code.Size() ||
            (x.code.Size() != 0 && std::memcmp(x.code.Data(), y.code.Data(), x.code.Size()) != 0))
            return false;
        if (b.Find(y.nameHash, y.stage, y.flags, y.format) == nullptr ||
            a.DeclaredMask(x.nameHash, x.stage) != b.DeclaredMask(y.nameHash, y.stage))
            return false;
    }
    return true;
}

bool SameNames(const shaders::CookedShaderPack& a, const shaders::CookedShaderPack& b)
{
    core::Array<core::String> first;
    core::Array<core::String> second;
    a.CollectNames(first);
    b.CollectNames(second);
    if (first.Size() != second.Size())
        return false;
    for (const core::String& name : first)
    {
        bool found = false;
        for (const core::String& other : second)
            found = found || other == name;
        if (!found)
            return false;
    }
    return true;
}

// Hides a stream in memory behind another type, so the reader takes its general stream path.
class ForwardingStream final : public core::IStream
{
public:
    explicit ForwardingStream(core::IStream& inner) : m_inner(inner) {}
    int64_t Read(void* destination, int64_t size) override { return m_inner.Read(destination, size); }
    int64_t Write(const void* source, int64_t size) override { return m_inner.Write(source, size); }
    int64_t Seek(int64_t offset, core::sys::SeekOrigin origin) override { return m_inner.Seek(offset, origin); }
    int64_t Tell() const override { return m_inner.Tell(); }
    int64_t Size() const override { return m_inner.Size(); }
    bool IsValid() const override { return m_inner.IsValid(); }

private:
    core::IStream& m_inner;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::MemoryStream input(core::DefaultAllocator());
    if (size > 0)
        input.Write(data, static_cast<int64_t>(size));
    input.Seek(0, core::sys::SeekOrigin::Begin);
    shaders::CookedShaderPack pack;
    const core::ErrorCode read = pack.Read(input);

    // The same bytes through the general stream path give the same outcome and contents.
    core::MemoryStream copy(core::DefaultAllocator());
    if (size > 0)
        copy.Write(data, static_cast<int64_t>(size));
    copy.Seek(0, core::sys::SeekOrigin::Begin);
    ForwardingStream general(copy);
    shaders::CookedShaderPack other;
    if (other.Read(general) != read || input.Tell() != copy.Tell() || !SameEntries(pack, other) ||
        !SameNames(pack, other))
        __builtin_trap();
    if (read != core::ErrorCode::Ok)
        return 0;

    core::MemoryStream written(core::DefaultAllocator());
    if (pack.Write(written) != core::ErrorCode::Ok)
        __builtin_trap();
    written.Seek(0, core::sys::SeekOrigin::Begin);
    shaders::CookedShaderPack back;
    if (back.Read(written) != core::ErrorCode::Ok || !SameEntries(pack, back) || !SameNames(pack, back))
        __builtin_trap();
    return 0;
}
