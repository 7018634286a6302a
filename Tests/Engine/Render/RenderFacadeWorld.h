// Test support: what the render facades' script tests run against, whatever the backend: a scene
// with the render managers and a "Lamp" holding a mesh component, and a render subsystem over the
// null device, published on the script context as a run publishes it.
#pragma once

#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <memory>

namespace test {

struct RenderFacadeWorld
{
    // False, with a test failure, when the null device cannot be made.
    bool Make(foundation::script::IScriptContext& context)
    {
        auto created = foundation::graphics::CreateNullGraphicsDevice(2);
        EXPECT_TRUE(created.HasValue());
        if (!created.HasValue())
            return false;
        device = std::move(created.Value());
        subsystem = std::make_unique<engine::render::RenderSubsystem>(foundation::core::DefaultAllocator(),
                                                                      *device->Raw(), 0, files);
        subsystem->ExposeToScript(context);
        engine::render::AddRenderSceneManagers(scene);
        lamp = scene.CreateEntity(u8"Lamp");
        scene.GetSystem<engine::render::MeshComponentManager>()->Add(lamp);
        return true;
    }

    foundation::vfs::NativeFileSystem files{u8"/tmp", foundation::core::DefaultAllocator()};
    foundation::core::UniquePtr<foundation::graphics::GraphicsDevice> device;
    std::unique_ptr<engine::render::RenderSubsystem> subsystem;
    foundation::scene::Scene scene{foundation::core::DefaultAllocator(), u8"level"};
    foundation::scene::EntityHandle lamp;
};

} // namespace test
