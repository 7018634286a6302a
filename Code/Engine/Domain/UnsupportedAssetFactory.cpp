/*
 * Writes the warning an UnsupportedAssetFactory gives before its Create returns null; the texts
 * taken from the instance are escaped, while the product name comes from type information and goes
 * in as it is.
 */
#include "Engine/Domain/UnsupportedAssetFactory.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

namespace engine::domain::detail {

namespace core = foundation::core;

void ReportUnsupportedAsset(const core::TypeInfo& product, foundation::content::Instance& instance)
{
    core::Logf(core::LogLevel::Warning, u8"Resource",
               u8"build failed: '{}' ('{}'::'{}'): {} assets are not supported yet",
               core::EscapeForLog(instance.Name()), core::EscapeForLog(instance.TypeNamespace()),
               core::EscapeForLog(instance.TypeName()), product.name);
}

} // namespace engine::domain::detail
