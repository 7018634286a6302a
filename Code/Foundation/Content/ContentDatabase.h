// The content database: one scan of an asset tree below an IFileSystem into groups (directories)
// and instances (assets, one envelope file each, side data files beside it), an index by Guid, and
// the reading and writing of envelopes and side data.
//
// Not here: the envelope encoding (the serializer-context factory given at construction decides),
// rescans (the tree is what the constructor saw), logging (callers log the messages returned).
//
// Ownership: the database owns every Group and Instance on its allocator; pointers stay valid
// until the database is destroyed. The file system, the registries and the allocator are the
// caller's and must outlive the database.
//
// Threads: the reading operations (lookups, paths, OpenEnvelope, ReadObject, ReadEnvelope,
// ReadData) take no lock and may run on several threads at once, provided the factory, the
// registries and the file system allow it. Construction, creation and writing run on one thread
// while no reader is active.
#pragma once
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Vfs/IFileSystem.h"
#include <cstddef>
#include <cstdint>

namespace foundation::content {

using core::Array;
using core::BasicString;
using core::BasicStringView;
using core::Guid;
using core::IAllocator;
using core::IStream;
using core::ISerializable;
using core::RefPtr;
using core::Result;
using core::Span;
using core::Status;
using core::String;
using core::StringView;
using core::UniquePtr;

class ContentDatabase;
class Group;

namespace detail {
// `dir`, '/', `name`; just `name` when `dir` is empty (the root).
String Joined(StringView dir, StringView name);
} // namespace detail

// The core hash of a Guid, under the name the resource manager's tables use.
using GuidHash = core::Hash<Guid>;

// The suffix of a side data file: Bin ".bin", Data ".data".
enum class StreamEncoding : uint8_t
{
    Bin = 0,
    Data = 1,
};

// What the constructor's scan opened: envelope files and the sum of their sizes in bytes.
struct ScanStats
{
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// True for a name that stays one path segment: not empty, not "." or "..", no '/', '\' or NUL.
// Side data names and the names of new groups and instances must pass it.
bool IsSafeName(StringView name) noexcept;

// One asset. Its type strings are those read at scan time (or given at creation).
class Instance
{
public:
    Instance(ContentDatabase& database, Group& group, const Guid& id, StringView name, StringView typeNamespace,
             StringView typeName);

    const Guid& Id() const noexcept { return m_id; }
    StringView Name() const noexcept { return m_name; }
    StringView TypeNamespace() const noexcept { return m_typeNamespace; }
    StringView TypeName() const noexcept { return m_typeName; }
    Group& OwningGroup() const noexcept { return m_group; }

    // Group path, '/', name (just the name at the root); EnvelopePath adds the extension.
    String Path() const;
    String EnvelopePath() const;
    // Path(), '.', the data name and ".data" (Data) or ".bin" (Bin).
    String DataPath(StringView name, StreamEncoding encoding) const;

    // Null when the envelope does not open or (where the file system can tell) is not a regular
    // file; the same holds for ReadData and the scan.
    UniquePtr<IStream> OpenEnvelope() const;
    // The payload object, or null on any failure (the message is dropped).
    RefPtr<ISerializable> ReadObject() const;
    // Reads an envelope from `stream`; the error is a message for a person. With `checkIdentity`
    // the envelope's guid and type must be this asset's.
    Result<RefPtr<ISerializable>, String> ReadEnvelope(IStream& stream, bool checkIdentity) const;
    Result<RefPtr<ISerializable>, String> ReadObjectFrom(IStream& stream) const { return ReadEnvelope(stream, true); }
    // The ".data" file of the name, else its ".bin" file; null when neither opens or the name is
    // not a safe name.
    UniquePtr<IStream> ReadData(StringView name) const;

    // Writes the envelope (recorded guid and type strings, then the object's payload) through a
    // temporary file renamed over the envelope. NotSupported without a writable file system,
    // Internal without a serializer, the serializer's failure, or the file system's status.
    Status WriteObject(ISerializable& object);
    // Saves the data file with the encoding's suffix (through a temporary file renamed over it)
    // and removes the other suffix's file.
    // InvalidArgument for an unsafe name; NotSupported without a writable file system.
    Status WriteData(StringView name, Span<const std::byte> bytes, StreamEncoding encoding);
    // Removes both suffixes' files of the name.
    Status DeleteData(StringView name);

private:
    friend class ContentDatabase;
    ContentDatabase& m_database;
    Group& m_group;
    Guid m_id;
    String m_name;
    String m_typeNamespace;
    String m_typeName;
};

// One directory of the tree; children kept in NameLess order, lookups by exact name.
class Group
{
public:
    Group(ContentDatabase& database, Group* parent, StringView name);

    StringView Name() const noexcept { return m_name; }
    Group* Parent() const noexcept { return m_parent; }
    Span<Group* const> Groups() const noexcept { return Span<Group* const>(m_groups.Data(), m_groups.Size()); }
    Span<Instance* const> Instances() const noexcept
    {
        return Span<Instance* const>(m_instances.Data(), m_instances.Size());
    }
    // Empty for the root, else the parent's path, '/', the name.
    String Path() const;
    Group* GetGroup(StringView name) const;
    Instance* GetInstance(StringView name) const;

    // Byte order with 'A'..'Z' folded to lower case; with an equal prefix the shorter is less.
    static bool NameLess(StringView a, StringView b) noexcept;

    // Registration without any check; equal names keep their insertion order.
    Group* AddChildGroup(StringView name);
    Instance* AddInstance(const Guid& id, StringView name, StringView typeNamespace, StringView typeName);
    void ResortChildren();
    // Takes the pointer out of the list, keeping the order; the database still owns it.
    void RemoveInstance(Instance* instance);

    // In-memory creation (no file is touched). Null for a name that is not IsSafeName.
    Group* CreateGroup(StringView name);
    Instance* CreateInstance(StringView name, core::TypeInfo const& type);
    Instance* CreateInstanceWithId(const Guid& id, StringView name, core::TypeInfo const& type);
    // `base`, or `base` + "." + 2, 3, ... whichever is first free among the instances (groups).
    String UniqueInstanceName(StringView base) const;
    String UniqueGroupName(StringView base) const;

private:
    friend class ContentDatabase;
    ContentDatabase& m_database;
    Group* m_parent;
    String m_name;
    Array<Group*> m_groups;
    Array<Instance*> m_instances;
};

class IContentDatabase
{
public:
    virtual ~IContentDatabase() = default;
    virtual Group& RootGroup() = 0;
    virtual Instance* GetInstance(const Guid& id) = 0;
    // Slash-separated group names then the instance name (no extension); empty parts are
    // skipped; an empty path or one ending in '/' gives null.
    virtual Instance* GetInstance(StringView path) = 0;
    virtual RefPtr<ISerializable> ReadObject(const Guid& id) = 0;
};

class ContentDatabase final : public IContentDatabase
{
public:
    // Scans the tree of `mount` at once. `extension` includes the dot (".xasset").
    ContentDatabase(IAllocator& allocator, vfs::IFileSystem& mount, core::SerializerContextFactory factory,
                    StringView extension, core::SerializableRegistry& serializables, core::TypeRegistry& types);
    ~ContentDatabase() override;
    ContentDatabase(const ContentDatabase&) = delete;
    ContentDatabase& operator=(const ContentDatabase&) = delete;

    Group& RootGroup() override { return *m_rootGroup; }
    Instance* GetInstance(const Guid& id) override;
    Instance* GetInstance(StringView path) override;
    RefPtr<ISerializable> ReadObject(const Guid& id) override;

    IAllocator& Allocator() const noexcept { return m_allocator; }
    vfs::IFileSystem& Mount() const noexcept { return m_mount; }
    core::SerializableRegistry& Serializables() const noexcept { return m_serializables; }
    core::TypeRegistry& Types() const noexcept { return m_types; }
    core::Random& Rng() noexcept { return m_rng; }
    StringView Extension() const noexcept { return m_extension; }
    const ScanStats& LastScanStats() const noexcept { return m_lastScanStats; }

    UniquePtr<core::SerializerContext> CreateSerializer(IStream& stream, core::SerializeMode mode) const;
    Group* NewGroup(Group* parent, StringView name);
    Instance* NewInstance(Group& group, const Guid& id, StringView name, StringView typeNamespace,
                          StringView typeName);
    void Scan(Group& group, StringView dirPath);
    void ScanInstance(Group& group, StringView dirPath, StringView fileName);

    // Editing: each changes the stored files and the tree together. Side data files travel with
    // their asset; those of a sibling whose name extends the asset's ("Foo.2" for "Foo") stay put.
    // New names must be IsSafeName. A read-only file system answers NotSupported (Clone: null).
    //
    // A new asset beside the source with a fresh Guid, the source's type, payload and side files;
    // null when the source is unknown or unreadable, the name is unsafe or taken (by an instance or
    // by an existing envelope file the scan could not read), or writing fails.
    Instance* CloneInstance(const Guid& sourceId, StringView newName);
    // Writes the payload and side files of `sourceId` in `source` into `target`: NotFound for an
    // unknown source, Unknown for an unreadable one, else the write's status.
    Status CopyContentForward(Instance& target, ContentDatabase& source, const Guid& sourceId);
    // NotFound, InvalidArgument (unsafe or unchanged name), AlreadyExists (an instance or an
    // existing envelope file has the name), NotSupported, or the envelope move's status; a failed
    // move changes neither the name nor the side files.
    Status RenameInstance(const Guid& id, StringView newName);
    // NotSupported for the root; otherwise as RenameInstance, moving the whole directory.
    Status RenameGroup(Group& group, StringView newName);
    // Deletes the envelope and side files, then the record (its pointer becomes invalid). When the
    // file system refuses the envelope's location (InvalidArgument: a link leads out of its root)
    // nothing is deleted and that status is returned.
    Status DeleteInstance(const Guid& id);
    // Deletes every instance of the group (also those with a nil or shared id) and every child
    // group, then the directory; when the directory cannot be removed its status is returned and
    // the emptied group stays. A refused location stops the walk with InvalidArgument, keeping
    // what was not deleted yet.
    Status DeleteGroup(Group& group);

private:
    struct SideFile
    {
        String fileName;  // the entry's name in the group directory
        String dataName;  // empty when the name holds none (rename and delete still take it)
        StreamEncoding encoding = StreamEncoding::Data;
    };
    // The side data files of `instance` listed in its group directory on `mount`.
    static void SelectSideFiles(const Instance& instance, vfs::IFileSystem& mount, Array<SideFile>& out);
    // Copies each side data name of `from` (on its own database's mount) into `to`, reading what
    // `from`'s ReadData gives and writing it with the listed file's suffix.
    static void CopySideFiles(const Instance& from, Instance& to);
    // The envelope path an instance named `name` in `group` has.
    String EnvelopePathIn(const Group& group, StringView name) const;
    // Deletes the envelope and side files (results ignored), then the record; a refused envelope
    // location (InvalidArgument) is returned with nothing deleted.
    Status DeleteStored(Instance& instance, vfs::IWritableFileSystem& writable);

    IAllocator& m_allocator;
    vfs::IFileSystem& m_mount;
    core::SerializerContextFactory m_serializerFactory;
    String m_extension;
    ScanStats m_lastScanStats;
    core::SerializableRegistry& m_serializables;
    core::TypeRegistry& m_types;
    core::Random m_rng;
    Group* m_rootGroup = nullptr;
    Array<Group*> m_groups;
    Array<Instance*> m_instances;
    core::HashMap<Guid, Instance*> m_byId;
};

} // namespace foundation::content
