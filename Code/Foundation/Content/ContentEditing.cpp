// The editing operations of the content database: clone, copy forward, rename and delete, each
// keeping the stored files and the in-memory tree in step.
#include "Foundation/Content/ContentDatabase.h"

#include "Foundation/Core/IO/Stream.h"

namespace foundation::content {

namespace {

using detail::Joined;

bool StartsWith(StringView text, StringView prefix)
{
    return text.Size() >= prefix.Size() && text.SubStr(0, prefix.Size()) == prefix;
}

bool EndsWith(StringView text, StringView suffix)
{
    return text.Size() >= suffix.Size() && text.SubStr(text.Size() - suffix.Size(), suffix.Size()) == suffix;
}

// The longest name among the group's instances that, followed by a dot, begins `fileName`: the
// asset a side file belongs to.
const Instance* OwnerOf(const Group& group, StringView fileName)
{
    const Instance* owner = nullptr;
    for (const Instance* candidate : group.Instances())
    {
        String prefix(candidate->Name());
        prefix.Append(u8".");
        if (StartsWith(fileName, prefix) && (!owner || candidate->Name().Size() > owner->Name().Size()))
            owner = candidate;
    }
    return owner;
}

} // namespace

String ContentDatabase::EnvelopePathIn(const Group& group, StringView name) const
{
    String out = Joined(group.Path(), name);
    out.Append(m_extension.GetView());
    return out;
}

void ContentDatabase::SelectSideFiles(const Instance& instance, vfs::IFileSystem& mount, Array<SideFile>& out)
{
    vfs::IEnumerableFileSystem* enumerable = mount.AsEnumerable();
    if (!enumerable)
        return;
    Array<vfs::DirEntry> entries;
    if (!enumerable->Enumerate(instance.OwningGroup().Path(), entries).IsOk())
        return;
    String prefix(instance.Name());
    prefix.Append(u8".");
    for (const vfs::DirEntry& entry : entries)
    {
        const StringView name = entry.name;
        if (entry.isDirectory || name.Size() <= prefix.Size() || !StartsWith(name, prefix))
            continue;
        const bool data = EndsWith(name, u8".data");
        if (!data && !EndsWith(name, u8".bin"))
            continue;
        if (OwnerOf(instance.OwningGroup(), name) != &instance)
            continue;
        SideFile file;
        file.fileName = String(name);
        file.encoding = data ? StreamEncoding::Data : StreamEncoding::Bin;
        const uint64_t suffix = data ? 5 : 4;
        if (name.Size() > prefix.Size() + suffix)
            file.dataName = String(name.SubStr(prefix.Size(), name.Size() - prefix.Size() - suffix));
        out.PushBack(static_cast<SideFile&&>(file));
    }
}

void ContentDatabase::CopySideFiles(const Instance& from, Instance& to)
{
    Array<SideFile> files;
    SelectSideFiles(from, from.m_database.Mount(), files);
    for (const SideFile& file : files)
    {
        if (file.dataName.IsEmpty())
            continue;
        // What a reader of the source sees for the name (the ".data" file when both exist), so the
        // copy reads the same as its source whichever suffix survives.
        UniquePtr<IStream> stream = from.ReadData(file.dataName);
        if (!stream)
            continue;
        const int64_t size = stream->Size();
        if (size < 0)
            continue;
        Array<std::byte> bytes;
        bytes.Resize(static_cast<uint64_t>(size));
        if (size > 0 && stream->Read(bytes.Data(), size) != size)
            continue;
        (void)to.WriteData(file.dataName, Span<const std::byte>(bytes.Data(), bytes.Size()), file.encoding);
    }
}

Instance* ContentDatabase::CloneInstance(const Guid& sourceId, StringView newName)
{
    Instance* source = GetInstance(sourceId);
    if (!source || !IsSafeName(newName) || source->OwningGroup().GetInstance(newName))
        return nullptr;
    // A file under the new name that the scan could not read is still someone's file.
    if (m_mount.Exists(EnvelopePathIn(source->OwningGroup(), newName)))
        return nullptr;
    RefPtr<ISerializable> object = source->ReadObject();
    if (!object)
        return nullptr;
    Guid id;
    do
        id = Guid::Generate(m_rng);
    while (GetInstance(id));
    Instance* clone = source->OwningGroup().AddInstance(id, newName, source->TypeNamespace(), source->TypeName());
    if (!clone || !clone->WriteObject(*object).IsOk())
        return nullptr;
    CopySideFiles(*source, *clone);
    return clone;
}

Status ContentDatabase::CopyContentForward(Instance& target, ContentDatabase& source, const Guid& sourceId)
{
    Instance* from = source.GetInstance(sourceId);
    if (!from)
        return Status(core::ErrorCode::NotFound);
    RefPtr<ISerializable> object = from->ReadObject();
    if (!object)
        return Status(core::ErrorCode::Unknown);
    const Status written = target.WriteObject(*object);
    if (!written.IsOk())
        return written;
    CopySideFiles(*from, target);
    return Status();
}

Status ContentDatabase::RenameInstance(const Guid& id, StringView newName)
{
    Instance* instance = GetInstance(id);
    if (!instance)
        return Status(core::ErrorCode::NotFound);
    if (!IsSafeName(newName) || instance->Name() == newName)
        return Status(core::ErrorCode::InvalidArgument);
    Group& group = instance->OwningGroup();
    const String newEnvelope = EnvelopePathIn(group, newName);
    // A file under the new name that the scan could not read would be overwritten by the move.
    if (group.GetInstance(newName) || m_mount.Exists(newEnvelope))
        return Status(core::ErrorCode::AlreadyExists);
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!writable)
        return Status(core::ErrorCode::NotSupported);

    Array<SideFile> files;
    SelectSideFiles(*instance, m_mount, files);
    // The envelope first: if it cannot move, nothing else changes.
    const String oldEnvelope = instance->EnvelopePath();
    if (m_mount.Exists(oldEnvelope))
    {
        const Status moved = writable->Move(oldEnvelope, newEnvelope);
        if (!moved.IsOk())
            return moved;
    }
    const String dir = group.Path();
    for (const SideFile& file : files)
    {
        String renamed(newName);
        renamed.Append(file.fileName.GetView().SubStr(instance->Name().Size(),
                                                      file.fileName.Size() - instance->Name().Size()));
        (void)writable->Move(Joined(dir, file.fileName), Joined(dir, renamed));
    }
    instance->m_name = String(newName);
    group.ResortChildren();
    return Status();
}

Status ContentDatabase::RenameGroup(Group& group, StringView newName)
{
    Group* parent = group.Parent();
    if (!parent)
        return Status(core::ErrorCode::NotSupported);
    if (!IsSafeName(newName) || group.Name() == newName)
        return Status(core::ErrorCode::InvalidArgument);
    if (parent->GetGroup(newName))
        return Status(core::ErrorCode::AlreadyExists);
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!writable)
        return Status(core::ErrorCode::NotSupported);
    const String oldPath = group.Path();
    if (m_mount.Exists(oldPath))
    {
        const Status moved = writable->Move(oldPath, Joined(parent->Path(), newName));
        if (!moved.IsOk())
            return moved;
    }
    group.m_name = String(newName);
    parent->ResortChildren();
    return Status();
}

Status ContentDatabase::DeleteInstance(const Guid& id)
{
    Instance* instance = GetInstance(id);
    if (!instance)
        return Status(core::ErrorCode::NotFound);
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!writable)
        return Status(core::ErrorCode::NotSupported);
    return DeleteStored(*instance, *writable);
}

Status ContentDatabase::DeleteStored(Instance& instance, vfs::IWritableFileSystem& writable)
{
    Array<SideFile> files;
    SelectSideFiles(instance, m_mount, files);
    // A file system that refuses to act where the asset lies (a link leading out of its root) has
    // deleted nothing: the asset stays, and the caller hears why.
    const Status deleted = writable.Delete(instance.EnvelopePath());
    if (deleted.Code() == core::ErrorCode::InvalidArgument)
        return deleted;
    const String dir = instance.OwningGroup().Path();
    for (const SideFile& file : files)
        (void)writable.Delete(Joined(dir, file.fileName));

    instance.OwningGroup().RemoveInstance(&instance);
    for (uint64_t i = 0; i < m_instances.Size(); ++i)
    {
        if (m_instances[i] == &instance)
        {
            m_instances.RemoveAtSwap(i);
            break;
        }
    }
    // The index entry goes only when it names this instance; another asset sharing the id then
    // takes its place, so it stays reachable by it.
    const Guid id = instance.Id();
    if (GetInstance(id) == &instance)
    {
        m_byId.Remove(id);
        for (Instance* other : m_instances)
            if (other->Id() == id)
                m_byId.InsertOrAssign(id, other);
    }
    m_allocator.Delete(&instance);
    return Status();
}

Status ContentDatabase::DeleteGroup(Group& group)
{
    Group* parent = group.Parent();
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!parent || !writable)
        return Status(core::ErrorCode::NotSupported);
    // The group's own instances by pointer, not by id: an id may be shared with an asset elsewhere
    // (which the index then names), and a nil id names none.
    Array<Instance*> instances;
    for (Instance* instance : group.Instances())
        instances.PushBack(instance);
    Array<Group*> children;
    for (Group* child : group.Groups())
        children.PushBack(child);
    for (Instance* instance : instances)
    {
        const Status deleted = DeleteStored(*instance, *writable);
        if (!deleted.IsOk())
            return deleted;
    }
    for (Group* child : children)
    {
        const Status deleted = DeleteGroup(*child);
        if (deleted.Code() == core::ErrorCode::InvalidArgument)
            return deleted;
    }

    const String path = group.Path();
    if (m_mount.Exists(path))
    {
        const Status removed = writable->DeleteDirectory(path);
        if (!removed.IsOk())
            return removed;
    }
    for (uint64_t i = 0; i < parent->m_groups.Size(); ++i)
    {
        if (parent->m_groups[i] == &group)
        {
            parent->m_groups.RemoveAt(i);
            break;
        }
    }
    for (uint64_t i = 0; i < m_groups.Size(); ++i)
    {
        if (m_groups[i] == &group)
        {
            m_groups.RemoveAtSwap(i);
            break;
        }
    }
    m_allocator.Delete(&group);
    return Status();
}

} // namespace foundation::content
