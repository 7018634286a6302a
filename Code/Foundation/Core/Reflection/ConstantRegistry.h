// Named, typed constant values by namespace and name (the math constants "kPi" and "kFloatMax" of
// "rtti::core", for example). The first registration of a namespace and name wins. Texts are
// stored as pointers and must be static.
//
// Threads: no lock. Written only during start-up on the main thread; read from anywhere after.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Reflection/Variant.h"

#include <cstdint>

namespace foundation::core {

struct NamedConstant
{
    const char* name;
    const char* ns;
    TypeInfo const* type;
    Variant value;
};

class ConstantRegistry
{
public:
    // Appends unless (ns, name) exists; then the new value is destroyed.
    void Register(const char* ns, const char* name, TypeInfo const* type, Variant value);
    NamedConstant const* Find(const char* ns, const char* name) const;
    // Byte-wise equality; a null text equals the empty text.
    static bool NameEquals(const char* a, const char* b) noexcept;

    uint64_t Count() const { return m_constants.Size(); }
    NamedConstant const& At(uint64_t index) const;
    Span<NamedConstant const> All() const { return Span<NamedConstant const>(m_constants.Data(), m_constants.Size()); }

private:
    Array<NamedConstant> m_constants;
};

// The process-wide instance, created on first use, destroyed at exit.
ConstantRegistry& GlobalConstantRegistry();

} // namespace foundation::core
