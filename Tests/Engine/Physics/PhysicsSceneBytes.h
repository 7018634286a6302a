// A scene as the bytes of a scene stream and back, for the physics suite's scene-file tests.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>

namespace test {

namespace core = foundation::core;
namespace fs = foundation::scene;

// Writes the whole scene with the serializer that matches the encoding. A failed write is recorded
// as a test failure, but whatever was produced is still returned, so callers go on with it.
inline std::string SceneBytes(fs::Scene& scene, fs::detail::SceneStreamEncoding encoding)
{
    if (encoding == fs::detail::SceneStreamEncoding::Binary)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
        EXPECT_TRUE(writer.IsOk());
        // Copied with an explicit size, since binary data may hold zero bytes that would cut a C
        // string short.
        return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
    }
    foundation::xml::XmlSerializer writer(core::DefaultAllocator());
    fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
    EXPECT_TRUE(writer.IsOk());
    core::String text;
    writer.GetOutput(text);
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Takes no encoding, because the reader works it out from the bytes. The result is InvalidArgument
// when no serializer could be opened, otherwise the serializer's final status.
inline core::ErrorCode ReadScene(const std::string& bytes, fs::Scene& scene)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end; without the rewind the reader would find nothing to
    // read.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    fs::detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(stream);
    if (!serializer)
        return core::ErrorCode::InvalidArgument;
    fs::SerializeScene(*serializer, scene, fs::ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->GetStatus();
}

} // namespace test
