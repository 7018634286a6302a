// A native game module for the plug-in host tests, built several times with different
// definitions (named .cxx so the test suite's *.cpp glob leaves it out):
//   TEST_PLUGIN_NAME  its name, also the namespace of its types;
//   TEST_PLUGIN_MODE  0: a working plug-in, 1: CreatePlugin returns null, 2: no CreatePlugin.
// It does not link the engine: its engine symbols bind to the test executable's when it loads.
// It reports what happens to it through RuntimeTestPluginEvent, which the test executable defines.
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Runtime/PluginHost.h"

extern "C" void RuntimeTestPluginEvent(const char* event);

#define TEST_PLUGIN_TEXT2(x) #x
#define TEST_PLUGIN_TEXT(x) TEST_PLUGIN_TEXT2(x)

namespace TEST_PLUGIN_NAME {

using namespace foundation;

// Its subsystem: added by OnLoad, removed by OnUnload (its code goes with the library).
class PluginSubsystem final : public runtime::Subsystem
{
public:
    int32_t UpdateOrder() const override { return 5; }
    void OnInit() override { RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":subsystem-init"); }
    void Update(float) override { RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":subsystem-update"); }
    void OnShutdown() override { RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":subsystem-shutdown"); }
};

struct PluginType
{
    int value = 0;
};

const core::TypeInfo& PluginTypeRecord()
{
    static const core::TypeInfo s_record =
        core::MakeTypeInfo<PluginType>("PluginType", TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME), nullptr, 1);
    return s_record;
}

core::RefPtr<core::ISerializable> MakeNothing()
{
    return core::RefPtr<core::ISerializable>();
}

class Plugin final : public runtime::IRuntimePlugin
{
public:
    core::StringView Name() const override { return u8"" TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME); }
    void OnLoad(runtime::Context& context) override
    {
        RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":load");
        core::GlobalTypeRegistry().Register(PluginTypeRecord(), core::kRuntimeTypeDomain);
        core::GlobalSerializableRegistry().Register(PluginTypeRecord().id, &MakeNothing);
        context.AddSubsystem<PluginSubsystem>();
    }
    void OnUnload(runtime::Context& context) override
    {
        RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":unload");
        context.RemoveByType(&core::TypeOf<PluginSubsystem>());
    }
};

// Runs when the library is closed.
struct CloseProbe
{
    ~CloseProbe() { RuntimeTestPluginEvent(TEST_PLUGIN_TEXT(TEST_PLUGIN_NAME) ":close"); }
};
CloseProbe g_closeProbe;

} // namespace TEST_PLUGIN_NAME

#if TEST_PLUGIN_MODE == 0
extern "C" __attribute__((visibility("default"))) foundation::runtime::IRuntimePlugin* CreatePlugin()
{
    static TEST_PLUGIN_NAME::Plugin s_plugin;
    return &s_plugin;
}
#elif TEST_PLUGIN_MODE == 1
extern "C" __attribute__((visibility("default"))) foundation::runtime::IRuntimePlugin* CreatePlugin()
{
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint()
{
    return 1;
}
#endif
