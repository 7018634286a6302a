// ReadAssetRecord: how a resource factory reads the record of the asset it builds. The content
// database reports a refused envelope (truncated, another version, a broken payload) only as a
// null object and leaves the telling to its callers; a factory that read it with ReadObject alone
// gave a null product and no line, so a player saw a white ground and no reason. This reads the
// envelope keeping the database's message and logs it once per failed read, naming the asset by id
// and path, under the factory's category. A record of a type the factory does not make is reported
// the same way by WarnWrongRecord, and a record the factory refuses for its values by
// WarnRefusedAsset.
//
// Threads: whatever thread the factory's stage runs on (DecodeStage runs on job workers); the
// logger is thread-safe.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::resource {

// The asset's record, or null after one Warning in `category`: "asset <id> '<path>': <message>".
core::RefPtr<core::ISerializable> ReadAssetRecord(const content::Instance& instance, core::StringView category);

// One Warning in `category` that the asset's record is not `expected` (null records are not named:
// ReadAssetRecord reported them).
void WarnWrongRecord(const content::Instance& instance, core::StringView category, const core::ISerializable* record,
                     core::StringView expected);

// One Warning in `category` that the factory refuses the asset's record: "asset <id> '<path>':
// <reason> - the <what> is refused".
void WarnRefusedAsset(const content::Instance& instance, core::StringView category, core::StringView reason,
                      core::StringView what);

} // namespace foundation::resource
