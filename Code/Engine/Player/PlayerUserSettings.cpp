/*
 * Stores the player's per-user settings as XML. PlayerUserSettings describes one section, and its
 * registration lets a load create that section from the file. ReadUserSettings and
 * WriteUserSettings work on a whole settings object, whatever sections it holds. Register a
 * section's type before reading, because the load looks types up in the global registries.
 */
#include "Engine/Player/PlayerUserSettings.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Settings/Settings.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <mutex>

namespace engine::player {

namespace core = foundation::core;

void PlayerUserSettings::Serialize(core::ISerializer& s)
{
    // The key names the value that follows and is part of the file format: after a rename, values
    // already saved would no longer be found.
    s.Key("allowNativeModule");
    s.Scalar(&allowNativeModule, core::ScalarKind::Bool);
}

core::TypeInfo const& PlayerUserSettings::StaticType() noexcept
{
    static const core::TypeInfo s_record = core::MakeTypeInfo<PlayerUserSettings>(
        "PlayerUserSettings", "rtti::engine::player", &core::ISerializable::StaticType(), 1);
    return s_record;
}

void RegisterPlayerUserSettings()
{
    // Repeated calls, also from several threads, register once.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(PlayerUserSettings::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalSerializableRegistry().Register(PlayerUserSettings::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<PlayerUserSettings>(core::DefaultAllocator()));
        });
    });
}

core::ErrorCode ReadUserSettings(core::StringView path, foundation::settings::Settings& settings)
{
    core::FileStream stream(path, core::sys::FileMode::Read);
    // Any failure to open reports NotFound, whatever its cause.
    if (!stream.IsValid())
        return core::ErrorCode::NotFound;
    return settings
        .Load(stream, foundation::xml::XmlSerializerFactory(), core::GlobalTypeRegistry(), core::GlobalSerializableRegistry())
        .Code();
}

core::ErrorCode WriteUserSettings(core::StringView folder, core::StringView path,
                                  const foundation::settings::Settings& settings)
{
    if (!core::CreateDirectories(folder))
        return core::ErrorCode::Internal;
    // The text is completed in memory first, so a failed save leaves the existing file untouched;
    // the atomic write then replaces it as a whole.
    core::MemoryStream stream(core::DefaultAllocator());
    const core::Status saved = settings.Save(stream, foundation::xml::XmlSerializerFactory());
    if (!saved.IsOk())
        return saved.Code();
    const auto bytes = stream.Bytes();
    return core::WriteFileAtomic(path, core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()), bytes.Size()),
                                 core::DefaultAllocator())
        .Code();
}

} // namespace engine::player
