// Everything a module's type registration uses: records and TypeOf, Variant and Instance, the
// builders and container installers, the type registry and the constant registry.
// See TypeBuilder.h for the registration pattern and its thread rule.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/ConstantRegistry.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Reflection/Variant.h"
