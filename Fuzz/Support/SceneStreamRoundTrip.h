// A scene stream read from fuzz bytes (the encoding sniffed as a loader does) and written back in
// that encoding. Shared by the targets that round-trip scene files carrying their components.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <cstring>

namespace fuzz {

// Reads `size` bytes into `scene`; false when no reader opens them or the read fails. `encoding`
// is what the bytes were sniffed as.
inline bool ReadSceneStream(const uint8_t* data, size_t size, foundation::scene::Scene& scene,
                            foundation::scene::detail::SceneStreamEncoding& encoding)
{
    using namespace foundation;
    core::MemoryStream stream(core::DefaultAllocator());
    if (size != 0)
        stream.Write(data, int64_t(size));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    scene::detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(stream);
    if (!serializer)
        return false;
    encoding = reader.Encoding();
    scene::SerializeScene(*serializer, scene, scene::ScenePrefabMode::Referenced, true, encoding);
    return serializer->IsOk();
}

// Writes `scene` in `encoding` into `out`; false when the write fails.
inline bool WriteSceneStream(foundation::scene::Scene& scene, foundation::scene::detail::SceneStreamEncoding encoding,
                             foundation::scene::ScenePrefabMode mode, foundation::core::Array<uint8_t>& out)
{
    using namespace foundation;
    if (encoding == scene::detail::SceneStreamEncoding::Binary)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        scene::SerializeScene(writer, scene, mode, true, encoding);
        out.Resize(stream.Bytes().Size());
        if (!out.IsEmpty())
            std::memcpy(out.Data(), stream.Bytes().Data(), out.Size());
        return writer.IsOk();
    }
    xml::XmlSerializer writer(core::DefaultAllocator());
    scene::SerializeScene(writer, scene, mode, true, encoding);
    core::String text;
    writer.GetOutput(text);
    out.Resize(text.Size());
    if (!out.IsEmpty())
        std::memcpy(out.Data(), text.Data(), out.Size());
    return writer.IsOk();
}

} // namespace fuzz
