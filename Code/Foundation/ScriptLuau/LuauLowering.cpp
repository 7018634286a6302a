#include "Foundation/ScriptLuau/LuauLowering.h"

namespace foundation::script {

LuauLoweringResult LowerLuauSource(core::StringView source, core::StringView chunkName)
{
    (void)chunkName;
    LuauLoweringResult result;
    result.text = core::String(source);
    return result;
}

} // namespace foundation::script
