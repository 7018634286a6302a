/*
 * Loads an asset's record from its envelope and words the warnings for assets that cannot be used.
 * A factory reads first, then reports a record of the wrong type or with refused values through
 * the other two functions. Each line identifies the asset by id and path, and the path, reader
 * errors and refusal reasons are escaped before they are logged.
 */
#include "Foundation/Resource/AssetRecord.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

#include <cstring>

namespace foundation::resource {

namespace {

core::String IdText(const core::Guid& id)
{
    // The buffer has room for one character beyond the text; the string is built from exactly
    // kTextLength characters and so does not depend on a terminator.
    char8_t text[core::Guid::kTextLength + 1];
    id.ToChars(text);
    return core::String(core::StringView(text, core::Guid::kTextLength));
}

} // namespace

core::RefPtr<core::ISerializable> ReadAssetRecord(const content::Instance& instance, core::StringView category)
{
    core::UniquePtr<core::IStream> stream = instance.OpenEnvelope();
    if (!stream)
    {
        core::Logf(core::LogLevel::Warning, category, u8"asset {} '{}': the envelope does not open",
                   IdText(instance.Id()), core::EscapeForLog(instance.Path()));
        return core::RefPtr<core::ISerializable>();
    }
    auto result = instance.ReadEnvelope(*stream, false);
    // Success needs both a value and a non-null object in it. The warning below tells the two
    // failures apart, and asks for Error() only when there is no value.
    if (result.HasValue() && result.Value())
        return result.Value();
    core::Logf(core::LogLevel::Warning, category, u8"asset {} '{}': {}", IdText(instance.Id()),
               core::EscapeForLog(instance.Path()),
               result.HasValue() ? core::String(u8"the envelope holds no record") : core::EscapeForLog(result.Error()));
    return core::RefPtr<core::ISerializable>();
}

void WarnWrongRecord(const content::Instance& instance, core::StringView category, const core::ISerializable* record,
                     core::StringView expected)
{
    if (record == nullptr)
        return;
    const core::TypeInfo* type = record->GetType();
    // The "?" stands in for a missing type or name, so strlen below gets a real string.
    const char* name = type != nullptr && type->name != nullptr ? type->name : "?";
    core::Logf(core::LogLevel::Warning, category, u8"asset {} '{}' holds a {} record, not a {}", IdText(instance.Id()),
               core::EscapeForLog(instance.Path()),
               core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)), expected);
}

void WarnRefusedAsset(const content::Instance& instance, core::StringView category, core::StringView reason,
                      core::StringView what)
{
    core::Logf(core::LogLevel::Warning, category, u8"asset {} '{}': {} - the {} is refused", IdText(instance.Id()),
               core::EscapeForLog(instance.Path()), core::EscapeForLog(reason), what);
}

} // namespace foundation::resource
