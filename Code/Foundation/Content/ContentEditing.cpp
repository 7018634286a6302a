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
    vfs::IFileSystem& mount = from.m_database.Mount();
    Array<SideFile> files;
    SelectSideFiles(from, mount, files);
    for (const SideFile& file : files)
    {
        if (file.dataName.IsEmpty())
            continue;
        // The listed file itself, not whichever suffix ReadData would prefer.
        UniquePtr<IStream> stream =
            mount.Open(Joined(from.OwningGroup().Path(), file.fileName), core::sys::FileMode::Read);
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
    if (group.GetInstance(newName))
        return Status(core::ErrorCode::AlreadyExists);
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!writable)
        return Status(core::ErrorCode::NotSupported);

    Array<SideFile> files;
    SelectSideFiles(*instance, m_mount, files);
    // The envelope first: if it cannot move, nothing else changes.
    const String oldEnvelope = instance->EnvelopePath();
    String newEnvelope = Joined(group.Path(), newName);
    newEnvelope.Append(m_extension.GetView());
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
    Array<SideFile> files;
    SelectSideFiles(*instance, m_mount, files);
    (void)writable->Delete(instance->EnvelopePath());
    const String dir = instance->OwningGroup().Path();
    for (const SideFile& file : files)
        (void)writable->Delete(Joined(dir, file.fileName));

    m_byId.Remove(id);
    instance->OwningGroup().RemoveInstance(instance);
    for (uint64_t i = 0; i < m_instances.Size(); ++i)
    {
        if (m_instances[i] == instance)
        {
            m_instances.RemoveAtSwap(i);
            break;
        }
    }
    // Another asset sharing the id stays reachable by it.
    for (Instance* other : m_instances)
        if (other->Id() == id)
            m_byId.InsertOrAssign(id, other);
    m_allocator.Delete(instance);
    return Status();
}

Status ContentDatabase::DeleteGroup(Group& group)
{
    Group* parent = group.Parent();
    vfs::IWritableFileSystem* writable = m_mount.AsWritable();
    if (!parent || !writable)
        return Status(core::ErrorCode::NotSupported);
    Array<Guid> ids;
    for (const Instance* instance : group.Instances())
        ids.PushBack(instance->Id());
    Array<Group*> children;
    for (Group* child : group.Groups())
        children.PushBack(child);
    for (const Guid& id : ids)
        (void)DeleteInstance(id);
    for (Group* child : children)
        (void)DeleteGroup(*child);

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
