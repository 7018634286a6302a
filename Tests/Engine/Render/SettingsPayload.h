// A scene system's settings as a scene stream's "systemSettings" entry holds them: the versioned
// payload of the settings type and, under "settings", the object SerializeSettings fills. Shared
// by the render tests and the render record fuzz target.
#pragma once

#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Scene/System.h"

namespace render_test {

inline void SerializeSettingsPayload(foundation::core::ISerializer& s, foundation::scene::SceneSystem& system)
{
    foundation::core::BeginVersionedPayload(s, *system.SettingsType());
    s.Key("settings");
    s.BeginObject();
    system.SerializeSettings(s);
    s.EndObject();
    s.PopVersionScope();
}

} // namespace render_test
