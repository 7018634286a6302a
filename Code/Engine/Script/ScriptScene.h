// script::Scene: the script facade value of one scene. It holds the scene's address only (never
// owns it, null when it wraps no scene) and is usable while that scene lives. Facades that act "of"
// a scene take the pointer it wraps.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"

namespace foundation::scene {
class Scene;
}

namespace engine::script {

struct Scene
{
    foundation::scene::Scene* scene = nullptr; // first member: facades read it directly

    constexpr bool operator==(const Scene&) const noexcept = default;
};

// "Scene" in "rtti::engine::script", a value type; built once.
foundation::core::TypeInfo const& RttiRegisterValue_Scene() noexcept;

} // namespace engine::script
