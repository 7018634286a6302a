// Helpers of the component record tests (render, UI): a record written in one encoding through a
// visit function, read back from bytes, references bound without assets, and the goldens beside the tests (rewritten only when
// ENGINE_WRITE_RENDER_GOLDENS is set, by make_goldens.sh).
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace render_test {

namespace core = foundation::core;

inline std::string GoldenPath(const std::string& name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Render/Golden/" + name;
}

// The seed corpus of the render record fuzz target.
inline std::string SeedPath(const std::string& name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/render_scene_records/" + name;
}

// The file's bytes; with ENGINE_WRITE_RENDER_GOLDENS set, `actual` is written over it first.
inline std::string ReadGoldenFile(const std::string& path, const std::string& actual)
{
    if (std::getenv("ENGINE_WRITE_RENDER_GOLDENS"))
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(actual.data(), std::streamsize(actual.size()));
    }
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadRenderGolden(const std::string& name, const std::string& actual)
{
    return ReadGoldenFile(GoldenPath(name), actual);
}

// What `visit(serializer)` writes in the encoding; a failed write fails the test.
template <typename Visit>
std::string WriteWith(bool binary, Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    EXPECT_TRUE(context->Flush(stream).IsOk());
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// The serializer's status after `visit(serializer)` read `bytes`.
template <typename Visit>
core::ErrorCode ReadWith(const std::string& bytes, bool binary, Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Read);
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    visit(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

// A handle as a bind would leave it, without a resource manager.
template <typename T>
void GiveHandle(foundation::resource::Ref<T>& ref)
{
    namespace res = foundation::resource;
    ref.Assign(res::Proxy<T>(core::MakeRef<res::ResourceHandle>(core::DefaultAllocator())));
}

// A database without assets: every bind finds nothing.
class NoAssets final : public foundation::content::IContentDatabase
{
public:
    foundation::content::Group& RootGroup() override { std::abort(); }
    foundation::content::Instance* GetInstance(const core::Guid&) override { return nullptr; }
    foundation::content::Instance* GetInstance(core::StringView) override { return nullptr; }
    core::RefPtr<core::ISerializable> ReadObject(const core::Guid&) override { return {}; }
};

// The record's stored values in the binary encoding: equal bytes, equal records.
template <typename T>
std::string StoredBytes(T& record)
{
    return WriteWith(true, [&](core::ISerializer& s) { Serialize(s, record); });
}

} // namespace render_test
