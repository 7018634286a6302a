// ProjectSettings: the manifest record of one game ("Project.xml" in a project directory,
// "player.xml" beside "Content.pak" in a distribution): its name, startup content, the default
// assets bound at launch, the fixed render resolution and the main window. LoadProjectSettings
// reads a manifest; Serialize reads and writes the same keyed layout in both directions, so
// tooling writes what the player reads.
//
// Not here: choosing which manifest to read (the player's entry and application do that), and
// confining the paths a manifest names (whoever uses them does).
// Ownership: a plain value owned by its caller; never reference-counted by the player.
// Threads: main thread; StaticType and RttiRegisterEnum_WindowMode may be called from any thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::vfs {
class IFileSystem;
}

namespace engine::project {

using String = foundation::core::String;
using StringView = foundation::core::StringView;

inline constexpr StringView kEngineVersionString = u8"0.1.0";
inline constexpr StringView kSourceAssetExtension = u8".xasset";
inline constexpr StringView kCookedAssetExtension = u8".rasset";

// Stored in one byte; values beyond Borderless are kept as read and mean a plain window.
enum class WindowMode : uint8_t
{
    Windowed = 0,
    Fullscreen = 1,
    Borderless = 2,
};

// The largest manifest read; anything bigger is not a manifest.
inline constexpr uint64_t kMaxManifestBytes = 1u << 20;

class ProjectSettings final : public foundation::core::ISerializable
{
public:
    String name;
    String engineVersion;
    foundation::core::Guid defaultSceneId;
    String defaultScene;
    foundation::core::Guid startupScriptId;
    String startupScript;
    String nativeModule;
    foundation::core::Guid defaultInputMapId;
    foundation::core::Guid defaultBusLayoutId;
    foundation::core::Guid defaultUiThemeId;
    foundation::core::Guid defaultUiFontId;
    foundation::core::Guid loadingDocumentId;
    uint32_t renderMsaaSamples = 1;
    foundation::core::Array<foundation::core::Guid> uiFontIds;
    uint32_t renderWidth = 0;
    uint32_t renderHeight = 0;
    foundation::core::FitMode renderFit = foundation::core::FitMode::Letterbox;
    uint32_t windowWidth = 1280;
    uint32_t windowHeight = 720;
    WindowMode windowMode = WindowMode::Windowed;
    bool windowResizable = true;

    // Keys "name" … "windowResizable" in the manifest's fixed order, inside a payload the caller
    // opened with BeginVersionedPayload. Reading: the optional keys are read only when present; a
    // number that does not fit its field fails the payload with OutOfRange (a Warning names the
    // key) and leaves the field as it was.
    void Serialize(foundation::core::ISerializer& s) override;
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ProjectSettings" in "rtti::engine::project", base ISerializable, data version 9.
    static foundation::core::TypeInfo const& StaticType() noexcept;

    bool HasRenderResolution() const noexcept { return renderWidth != 0 && renderHeight != 0; }
    // Recomputes defaultScene and startupScript from their ids (empty for a zero id, and then the
    // resolver is not called). A set id with an empty resolver is a contract violation.
    void RefreshPathMirrors(const foundation::core::Function<String(const foundation::core::Guid&)>& resolver);
};

// Reads the manifest at `path` of `fileSystem` into `settings`. The record changes only when the
// whole manifest read cleanly; on failure it is left exactly as it was. Results: Ok; NotFound (no
// file, a required key missing or out of order, an empty file); NotSupported (a data version other
// than 9); Internal (not XML, a scalar that is no number); OutOfRange (a number too large for its
// field, or a file larger than kMaxManifestBytes). Keys the reader does not know, and optional
// keys that stand out of order and are therefore not read, are reported as Warnings ("Project").
// `reason`, when given, receives why a load failed, fit to quote in a log line (the XML status and
// its position, the key that failed, the size limit); it is empty after a load that succeeded.
foundation::core::ErrorCode LoadProjectSettings(foundation::vfs::IFileSystem& fileSystem, ProjectSettings& settings,
                                                StringView path, String* reason = nullptr);

// Registers the WindowMode enumeration once per process (StaticType does it too).
void RttiRegisterEnum_WindowMode();

} // namespace engine::project
