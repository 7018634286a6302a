#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"

namespace foundation::ui {

core::HashMap<core::String, DrawableFactory>& detail::FactoryMap()
{
    static core::HashMap<core::String, DrawableFactory> map;
    return map;
}

core::Mutex& detail::DrawableRegistrationLock()
{
    static core::Mutex mutex;
    return mutex;
}

bool& detail::DrawableBuiltinsRegisteredFlag()
{
    static bool registered = false;
    return registered;
}

void DrawableFactoryRegistry::RegisterBuiltins()
{
    core::Mutex& lock = detail::DrawableRegistrationLock();
    lock.Lock();
    // The built-in functions join this table with the drawables they build.
    detail::DrawableBuiltinsRegisteredFlag() = true;
    lock.Unlock();
}

DrawableFactory DrawableFactoryRegistry::Get(core::StringView name)
{
    const DrawableFactory* found = detail::FactoryMap().Find(core::String(name));
    return found ? *found : nullptr;
}

} // namespace foundation::ui
