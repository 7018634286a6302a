/*
 * Keeps a tree of groups and instances in memory that mirrors the directories and envelope files
 * of a mounted file system. Constructing the database scans the mount and takes just the header
 * keys from each envelope; payloads and side data are read when asked for. The database allocates
 * and deletes the nodes, while groups hold name-sorted lists of plain pointers to their children
 * and a guid map serves lookups by id. File paths are derived from the tree on demand, so a node's
 * name and its group chain decide which files it reads and writes. Creating a group or instance
 * changes memory alone; WriteObject and WriteData put files on the mount, through a temporary that
 * is renamed over the target.
 */
#include "Foundation/Content/ContentDatabase.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Core/Text/Format.h"

#include <random>

namespace foundation::content {

// An empty `dir` gives the bare name, so a child of the root gets "Props" and not "/Props";
// "Props" with "Crate" gives "Props/Crate".
String detail::Joined(StringView dir, StringView name)
{
    String out(dir);
    if (!dir.IsEmpty())
        out.Append(u8"/");
    out.Append(name);
    return out;
}

namespace {

using detail::Joined;

String GuidText(const Guid& id)
{
    char8_t text[Guid::kTextLength + 1];
    id.ToChars(text);
    return String(StringView(text, Guid::kTextLength));
}

// Searches linearly by == although the lists are sorted: NameLess ranks "Crate" and "crate" as
// equal, so its order alone cannot tell the two apart.
template <typename T>
T* FindByName(const Array<T*>& list, StringView name)
{
    for (T* item : list)
        if (item->Name() == name)
            return item;
    return nullptr;
}

// Expects a list already in NameLess order and inserts before the first greater name, so an equal
// name lands after those present: "crate" goes to index 2 of Barrel, Crate, Door.
template <typename T>
void InsertByName(Array<T*>& list, T* item)
{
    uint64_t at = 0;
    while (at < list.Size() && !Group::NameLess(item->Name(), list[at]->Name()))
        ++at;
    list.Insert(at, item);
}

// Stable insertion sort by NameLess.
template <typename T>
void SortByName(Array<T*>& list)
{
    for (uint64_t i = 1; i < list.Size(); ++i)
    {
        T* item = list[i];
        uint64_t j = i;
        // The strict comparison stops at an equal name, which is what keeps the sort stable.
        while (j > 0 && Group::NameLess(item->Name(), list[j - 1]->Name()))
        {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = item;
    }
}

// Gives `base` itself while it is free, then counts from 2: with "Crate" and "Crate.2" taken the
// result is "Crate.3". Nothing is reserved, so the name stays free only until the next insertion.
template <typename T>
String UniqueName(const Array<T*>& list, StringView base)
{
    if (!FindByName(list, base))
        return String(base);
    for (uint64_t n = 2;; ++n)
    {
        String candidate = core::Format(u8"{}.{}", base, n);
        if (!FindByName(list, candidate.GetView()))
            return candidate;
    }
}

// Opens only what is a regular file where the file system can tell: opening a named pipe blocks
// until something writes to it, and a device such as /dev/zero never ends.
UniquePtr<IStream> OpenForReading(vfs::IFileSystem& mount, StringView path)
{
    vfs::IStatFileSystem* stat = mount.AsStat();
    vfs::FileStatInfo info;
    // Stat's success alone decides; `info` is not consulted. A file system without the capability
    // goes straight to Open.
    if (stat && !stat->Stat(path, info))
        return UniquePtr<IStream>();
    return mount.Open(path, core::sys::FileMode::Read);
}

bool HasNul(StringView text)
{
    for (uint64_t i = 0; i < text.Size(); ++i)
        if (text[i] == 0)
            return true;
    return false;
}

// The three header keys every envelope starts with; reading leaves defaults where absent.
void HeaderKeys(core::Serializer& s, Guid& id, String& typeNamespace, String& typeName)
{
    // The same calls read or write depending on the serializer's mode, so the scan, ReadEnvelope
    // and WriteObject share one set of keys in one order.
    s.Key("guid");
    s.GuidValue(id);
    s.Key("typeNamespace");
    s.Text(typeNamespace);
    s.Key("typeName");
    s.Text(typeName);
}

} // namespace

// Accepts a name that is a single path component, because callers paste it into file paths. A
// separator would lead into another directory, and "." or ".." would name the directory itself or
// its parent; "a.b" passes, "a/b" does not.
bool IsSafeName(StringView name) noexcept
{
    if (name.IsEmpty() || name == StringView(u8".") || name == StringView(u8".."))
        return false;
    for (uint64_t i = 0; i < name.Size(); ++i)
    {
        const char8_t c = name[i];
        if (c == u8'/' || c == u8'\\' || c == 0)
            return false;
    }
    return true;
}

// The writable capability for changing side data `name`: InvalidArgument for an unsafe name,
// NotSupported for a read-only file system.
Status SideDataWriter(vfs::IFileSystem& mount, StringView name, vfs::IWritableFileSystem*& out)
{
    if (!IsSafeName(name))
        return Status(core::ErrorCode::InvalidArgument);
    // `out` is assigned only once the name has passed and is null for a read-only mount, so
    // callers may use it only when the status is ok.
    out = mount.AsWritable();
    return out ? Status() : Status(core::ErrorCode::NotSupported);
}

// Removes the temporaries that writers of `target` killed between save and rename left beside it;
// best effort, after a write of `target` succeeded.
static void RemoveStaleTemporaries(vfs::IFileSystem& mount, vfs::IWritableFileSystem& writable, StringView target)
{
    vfs::IEnumerableFileSystem* enumerable = mount.AsEnumerable();
    if (!enumerable)
        return;
    uint64_t slash = target.Size();
    while (slash > 0 && target[slash - 1] != u8'/')
        --slash;
    // `slash` is now the index just past the last slash, or 0 without one. For "Props/Crate.asset"
    // it is 6, giving directory "Props" and name "Crate.asset"; the test for 0 keeps the unsigned
    // subtraction from wrapping.
    const StringView directory = target.SubStr(0, slash == 0 ? 0 : slash - 1);
    const StringView name = target.SubStr(slash, target.Size() - slash);
    Array<vfs::DirEntry> entries;
    if (!enumerable->Enumerate(directory, entries).IsOk())
        return;
    for (const vfs::DirEntry& entry : entries)
    {
        if (!entry.isDirectory && core::IsTemporaryNameOf(entry.name, name))
            (void)writable.Delete(Joined(directory, entry.name));
    }
}

// Saves beside `target` and renames over it, so a failed save never leaves half a file under an
// asset's name; the file system's rename flushes the directory, so the new name survives a power
// loss. The temporary name ends with neither an extension nor a side data suffix: a scan and the
// side file selection skip it. Its random part keeps two writers of one asset (two editor
// processes, say) from saving into each other's temporary file.
static Status SaveReplacing(vfs::IFileSystem& mount, vfs::IWritableFileSystem& writable, StringView target,
                            Span<const std::byte> bytes)
{
    // The suffix extends the target's own path, so the temporary lies in the same directory and
    // the move is a plain rename there.
    String temporary(target);
    temporary.Append(u8".tmp-");
    core::AppendUniqueSuffix(temporary);
    const Status saved = writable.Save(temporary, bytes);
    if (!saved.IsOk())
    {
        // A refused location holds nothing of ours to remove.
        if (saved.Code() != core::ErrorCode::InvalidArgument)
            (void)writable.Delete(temporary);
        // The caller gets the save's error; the result of the cleanup is dropped.
        return saved;
    }
    // This is the point of commitment: before it `target` still has its old content, and when it
    // fails that content stays and the temporary is deleted.
    const Status moved = writable.Move(temporary, target);
    if (!moved.IsOk())
    {
        (void)writable.Delete(temporary);
        return moved;
    }
    // This call's own temporary has already been renamed away, so it cannot be among the files
    // removed here.
    RemoveStaleTemporaries(mount, writable, target);
    return moved;
}

// ---- Instance

Instance::Instance(ContentDatabase& database, Group& group, const Guid& id, StringView name, StringView typeNamespace,
                   StringView typeName)
    : m_database(database), m_group(group), m_id(id), m_name(name), m_typeNamespace(typeNamespace),
      m_typeName(typeName)
{
}

String Instance::Path() const { return Joined(m_group.Path(), m_name); }

// The extension is appended exactly as the database holds it, dot included: instance "Crate" in
// group "Props" with ".asset" gives "Props/Crate.asset". ScanInstance cuts the same extension off
// again.
String Instance::EnvelopePath() const
{
    String out = Path();
    out.Append(m_database.Extension());
    return out;
}

// The side data name sits between the instance path and the encoding's suffix, so "data" of
// "Props/Crate" is "Props/Crate.data.data" or "Props/Crate.data.bin".
String Instance::DataPath(StringView name, StreamEncoding encoding) const
{
    String out = Path();
    out.Append(u8".");
    out.Append(name);
    out.Append(encoding == StreamEncoding::Data ? StringView(u8".data") : StringView(u8".bin"));
    return out;
}

UniquePtr<IStream> Instance::OpenEnvelope() const
{
    return OpenForReading(m_database.Mount(), EnvelopePath());
}

// Turns every failure into null and drops the explanation that ReadEnvelope gives. Identity is not
// checked, so the object has the type the file names now, even if that differs from the type
// recorded in this instance.
RefPtr<ISerializable> Instance::ReadObject() const
{
    UniquePtr<IStream> stream = OpenEnvelope();
    if (!stream)
        return RefPtr<ISerializable>();
    auto result = ReadEnvelope(*stream, false);
    return result.HasValue() ? result.Value() : RefPtr<ISerializable>();
}

// Returns either the object or a text saying which step failed. The steps depend on each other:
// the header names the type, the type selects the object to create, and that object reads the
// payload. `checkIdentity` also demands that the guid and type match this instance.
Result<RefPtr<ISerializable>, String> Instance::ReadEnvelope(IStream& stream, bool checkIdentity) const
{
    using Out = Result<RefPtr<ISerializable>, String>;
    UniquePtr<core::SerializerContext> context = m_database.CreateSerializer(stream, core::SerializeMode::Read);
    core::Serializer* s = context ? context->GetSerializer() : nullptr;
    if (!s)
        return Out(String(u8"the text did not open as an envelope"));

    Guid id;
    String typeNamespace;
    String typeName;
    HeaderKeys(*s, id, typeNamespace, typeName);
    if (!s->IsOk())
        return Out(String(u8"no envelope header (guid, typeNamespace, typeName)"));

    if (checkIdentity)
    {
        if (!(id == m_id))
            return Out(core::Format(u8"the envelope's guid {} is not this asset's ({})", GuidText(id), GuidText(m_id)));
        if (typeNamespace != m_typeNamespace || typeName != m_typeName)
            return Out(core::Format(u8"the envelope's type '{}.{}' is not this asset's ('{}.{}')", typeNamespace,
                                    typeName, m_typeNamespace, m_typeName));
    }

    // The registry looks names up as C strings: a NUL inside would find the type named by what
    // precedes it, and the payload would be read as a type the envelope does not name.
    core::TypeInfo const* type = HasNul(typeNamespace) || HasNul(typeName)
                                     ? nullptr
                                     : m_database.Types().FindByName(reinterpret_cast<const char*>(typeNamespace.CStr()),
                                                                     reinterpret_cast<const char*>(typeName.CStr()));
    if (!type)
        return Out(core::Format(u8"the type '{}' is not registered in this build", typeName));
    // Knowing a type and being able to create it are separate registries, so a type found above
    // can still fail here; hence the two different messages.
    RefPtr<ISerializable> object = m_database.Serializables().Create(type->id);
    if (!object)
        return Out(core::Format(u8"the type '{}' is not serializable in this build", typeName));

    // Fills the object in place. If reading stops halfway, the partly filled object is released on
    // return and the caller sees just the message.
    core::SerializeVersionedPayload(*s, *type, *object);
    if (s->IsOk())
        return Out(object);
    String message(u8"the payload did not read: a missing or misspelled key, a value of the wrong kind, or "
                   u8"dataVersions other than this build's");
    String detail;
    s->DescribeFailure(detail);
    if (!detail.IsEmpty())
    {
        message.Append(u8" - ");
        message.Append(detail.GetView());
    }
    return Out(message);
}

// Prefers the ".data" file and falls back to ".bin", without telling the caller which one was
// opened. Null means an unacceptable name or that neither file could be opened.
UniquePtr<IStream> Instance::ReadData(StringView name) const
{
    if (!IsSafeName(name))
        return UniquePtr<IStream>();
    vfs::IFileSystem& mount = m_database.Mount();
    UniquePtr<IStream> stream = OpenForReading(mount, DataPath(name, StreamEncoding::Data));
    if (!stream)
        stream = OpenForReading(mount, DataPath(name, StreamEncoding::Bin));
    return stream;
}

// Builds the whole document in memory before touching the mount, so a failure while serializing
// leaves the existing envelope as it was.
Status Instance::WriteObject(ISerializable& object)
{
    vfs::IWritableFileSystem* writable = m_database.Mount().AsWritable();
    if (!writable)
        return Status(core::ErrorCode::NotSupported);
    core::MemoryStream memory(core::DefaultAllocator());
    UniquePtr<core::SerializerContext> context = m_database.CreateSerializer(memory, core::SerializeMode::Write);
    core::Serializer* s = context ? context->GetSerializer() : nullptr;
    if (!s)
        return Status(core::ErrorCode::Internal);

    // HeaderKeys takes mutable references because it also reads, so it is given copies and the
    // instance's own identity stays out of its reach.
    Guid id = m_id;
    String typeNamespace = m_typeNamespace;
    String typeName = m_typeName;
    HeaderKeys(*s, id, typeNamespace, typeName);
    // The header carries the type recorded in this instance, while the payload follows the
    // object's own type. The caller must pass an object of the recorded type, or a later read
    // would decode the payload as something else.
    core::SerializeVersionedPayload(*s, *object.GetType(), object);
    // A document the serializer gave up on must not replace a good envelope.
    if (!s->IsOk())
        return Status(s->GetStatus());
    const Status flushed = context->Flush(memory);
    if (!flushed.IsOk())
        return flushed;

    // Taken after the flush, since the context may hold back output until then. The span points
    // into `memory`, which lives until the save has returned.
    const Span<const uint8_t> bytes = memory.Bytes();
    return SaveReplacing(m_database.Mount(), *writable, EnvelopePath(),
                         Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()), bytes.Size()));
}

Status Instance::WriteData(StringView name, Span<const std::byte> bytes, StreamEncoding encoding)
{
    vfs::IFileSystem& mount = m_database.Mount();
    vfs::IWritableFileSystem* writable = nullptr;
    const Status allowed = SideDataWriter(mount, name, writable);
    if (!allowed.IsOk())
        return allowed;
    const Status saved = SaveReplacing(mount, *writable, DataPath(name, encoding), bytes);
    if (!saved.IsOk())
        return saved;
    // ReadData tries ".data" first, so after a Bin write an older ".data" file would hide the new
    // bytes. The other encoding is removed last, so a failed save leaves the old data in place.
    const String other = DataPath(name, encoding == StreamEncoding::Data ? StreamEncoding::Bin : StreamEncoding::Data);
    if (mount.Exists(other))
        (void)writable->Delete(other);
    return Status();
}

// Tries both encodings even when the first delete fails. If both fail, the ".bin" error is
// returned; if neither file exists the result is success, so deleting absent data is not an error.
Status Instance::DeleteData(StringView name)
{
    vfs::IFileSystem& mount = m_database.Mount();
    vfs::IWritableFileSystem* writable = nullptr;
    const Status allowed = SideDataWriter(mount, name, writable);
    if (!allowed.IsOk())
        return allowed;
    Status dataResult;
    Status binResult;
    const String data = DataPath(name, StreamEncoding::Data);
    if (mount.Exists(data))
        dataResult = writable->Delete(data);
    const String bin = DataPath(name, StreamEncoding::Bin);
    if (mount.Exists(bin))
        binResult = writable->Delete(bin);
    if (!binResult.IsOk())
        return binResult;
    return dataResult;
}

// ---- Group

Group::Group(ContentDatabase& database, Group* parent, StringView name)
    : m_database(database), m_parent(parent), m_name(name)
{
}

String Group::Path() const
{
    // Built from the root down without recursion; group chains can be very deep.
    Array<const Group*> chain;
    uint64_t size = 0;
    // Stops at the group without a parent, so the root's name is left out and the root's own path
    // is empty.
    for (const Group* g = this; g->m_parent; g = g->m_parent)
    {
        chain.PushBack(g);
        // One extra unit per name for its separator, which is one more than needed in total:
        // "Props/Crate" reserves 12 for 11.
        size += g->m_name.Size() + 1;
    }
    String out;
    out.Reserve(size);
    for (uint64_t i = chain.Size(); i-- > 0;)
    {
        // As Joined, in place: no separator while the path so far is empty.
        if (!out.IsEmpty())
            out.Append(u8"/");
        out.Append(chain[i]->m_name.GetView());
    }
    return out;
}

Group* Group::GetGroup(StringView name) const { return FindByName(m_groups, name); }
Instance* Group::GetInstance(StringView name) const { return FindByName(m_instances, name); }

// Orders by code unit with ASCII letters folded to lower case; other units compare as they are. A
// name that is a prefix of another comes first, and digits are not read as numbers, so "a.10"
// precedes "a.2". Names differing only in ASCII case are equal, neither being less.
bool Group::NameLess(StringView a, StringView b) noexcept
{
    const uint64_t common = a.Size() < b.Size() ? a.Size() : b.Size();
    for (uint64_t i = 0; i < common; ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return x < y;
    }
    return a.Size() < b.Size();
}

// Checks neither the name nor duplicates; CreateGroup does both before calling. The database owns
// the new group and this list merely links it. Null means the allocation failed and the list is
// unchanged.
Group* Group::AddChildGroup(StringView name)
{
    Group* group = m_database.NewGroup(this, name);
    if (group)
        InsertByName(m_groups, group);
    return group;
}

// Registers the instance twice: NewInstance enters it in the database's owning list and guid map,
// then this group links it in name order.
Instance* Group::AddInstance(const Guid& id, StringView name, StringView typeNamespace, StringView typeName)
{
    Instance* instance = m_database.NewInstance(*this, id, name, typeNamespace, typeName);
    if (instance)
        InsertByName(m_instances, instance);
    return instance;
}

// Restores the order InsertByName relies on, which is lost if the name of a child already listed
// changes.
void Group::ResortChildren()
{
    SortByName(m_groups);
    SortByName(m_instances);
}

// Unlinks the instance from this group alone: it is not freed, and the database's list and guid
// map still hold it. An instance not listed here is ignored.
void Group::RemoveInstance(Instance* instance)
{
    for (uint64_t i = 0; i < m_instances.Size(); ++i)
    {
        if (m_instances[i] == instance)
        {
            m_instances.RemoveAt(i);
            return;
        }
    }
}

Group* Group::CreateGroup(StringView name)
{
    if (!IsSafeName(name))
        return nullptr;
    if (Group* existing = GetGroup(name))
        return existing;
    return AddChildGroup(name);
}

// An existing instance of that name is returned as it is, whatever its type, so a caller that
// cares must compare the type. Null means an unacceptable name or a failed allocation.
Instance* Group::CreateInstance(StringView name, core::TypeInfo const& type)
{
    if (!IsSafeName(name))
        return nullptr;
    if (Instance* existing = GetInstance(name))
        return existing;
    // Draws again while the guid is in use, because NewInstance would point the map entry of a
    // repeated guid at the newcomer and the older instance could no longer be found by id.
    Guid id;
    do
        id = Guid::Generate(m_database.Rng());
    while (m_database.GetInstance(id));
    return AddInstance(id, name, StringView(reinterpret_cast<const char8_t*>(type.ns)),
                       StringView(reinterpret_cast<const char8_t*>(type.name)));
}

// The id is used as given, without a check for another holder; if there is one, lookups by id then
// find the new instance. When the name already exists, `id` is ignored and the returned instance
// keeps its own.
Instance* Group::CreateInstanceWithId(const Guid& id, StringView name, core::TypeInfo const& type)
{
    if (!IsSafeName(name))
        return nullptr;
    if (Instance* existing = GetInstance(name))
        return existing;
    return AddInstance(id, name, StringView(reinterpret_cast<const char8_t*>(type.ns)),
                       StringView(reinterpret_cast<const char8_t*>(type.name)));
}

String Group::UniqueInstanceName(StringView base) const { return UniqueName(m_instances, base); }
String Group::UniqueGroupName(StringView base) const { return UniqueName(m_groups, base); }

// ---- ContentDatabase

ContentDatabase::ContentDatabase(IAllocator& allocator, vfs::IFileSystem& mount, core::SerializerContextFactory factory,
                                 StringView extension, core::SerializableRegistry& serializables,
                                 core::TypeRegistry& types)
    : m_allocator(allocator), m_mount(mount), m_serializerFactory(static_cast<core::SerializerContextFactory&&>(factory)),
      m_extension(extension), m_serializables(serializables), m_types(types), m_groups(allocator),
      m_instances(allocator)
{
    std::random_device device("default");
    const uint64_t d1 = device(), d2 = device(), d3 = device(), d4 = device();
    // Two 32-bit draws fill one 64-bit value. The tick count and this object's address are mixed
    // in, so the generator that supplies new guids does not depend on the random device alone.
    const uint64_t seed = ((d1 << 32) | d2) ^ core::sys::GetTicks();
    const uint64_t sequence = ((d3 << 32) | d4) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    m_rng = core::Random(seed, sequence);

    // The root has no parent and an empty name, the state Group::Path uses to end its walk. If it
    // cannot be allocated, the scan is skipped and path lookups give null.
    m_rootGroup = NewGroup(nullptr, StringView());
    if (m_rootGroup)
        Scan(*m_rootGroup, StringView());
}

ContentDatabase::~ContentDatabase()
{
    // Instances go first, while the groups they refer to still exist. Both lists are flat, so the
    // depth of the tree costs no stack here.
    for (Instance* instance : m_instances)
        m_allocator.Delete(instance);
    for (Group* group : m_groups)
        m_allocator.Delete(group);
}

// An instance with a nil guid is not in the map and has to be looked up by path. Where several
// share a guid, the one registered last is found.
Instance* ContentDatabase::GetInstance(const Guid& id)
{
    Instance* const* found = m_byId.Find(id);
    return found ? *found : nullptr;
}

// Each part before a slash names a group and the last one the instance. Empty parts in between are
// skipped, so "/Props//Crate" finds the same as "Props/Crate", while "Props/" ends in an empty
// part and gives null.
Instance* ContentDatabase::GetInstance(StringView path)
{
    Group* group = m_rootGroup;
    uint64_t start = 0;
    while (group)
    {
        uint64_t end = start;
        while (end < path.Size() && path[end] != u8'/')
            ++end;
        const StringView part = path.SubStr(start, end - start);
        if (end == path.Size())
            return part.IsEmpty() ? nullptr : group->GetInstance(part);
        if (!part.IsEmpty())
            group = group->GetGroup(part);
        start = end + 1;
    }
    return nullptr;
}

RefPtr<ISerializable> ContentDatabase::ReadObject(const Guid& id)
{
    Instance* instance = GetInstance(id);
    return instance ? instance->ReadObject() : RefPtr<ISerializable>();
}

UniquePtr<core::SerializerContext> ContentDatabase::CreateSerializer(IStream& stream, core::SerializeMode mode) const
{
    return m_serializerFactory(stream, mode);
}

Group* ContentDatabase::NewGroup(Group* parent, StringView name)
{
    Group* group = m_allocator.New<Group>(*this, parent, name);
    if (group)
        m_groups.PushBack(group);
    return group;
}

Instance* ContentDatabase::NewInstance(Group& group, const Guid& id, StringView name, StringView typeNamespace,
                                       StringView typeName)
{
    Instance* instance = m_allocator.New<Instance>(*this, group, id, name, typeNamespace, typeName);
    if (!instance)
        return nullptr;
    m_instances.PushBack(instance);
    // A nil guid stays out of the map, since several envelopes may lack one and would displace
    // each other under a single key.
    if (!id.IsNil())
        m_byId.InsertOrAssign(id, instance);
    return instance;
}

void ContentDatabase::Scan(Group& group, StringView dirPath)
{
    vfs::IEnumerableFileSystem* enumerable = m_mount.AsEnumerable();
    if (!enumerable)
        return;
    // Depth first in listing order, as a recursion would go, with the open directories kept on
    // the heap and one path buffer shared by all of them: an archive's names can nest tens of
    // thousands of levels deep.
    struct Open
    {
        Group* group = nullptr;
        uint64_t pathSize = 0; // this directory's path is the first pathSize units of `path`
        Array<vfs::DirEntry> entries;
        uint64_t next = 0;
    };
    Array<char8_t> path;
    const auto extend = [&path](StringView text) {
        for (uint64_t i = 0; i < text.Size(); ++i)
            path.PushBack(text[i]);
    };
    extend(dirPath);
    const auto pathView = [&path] { return StringView(path.Data(), path.Size()); };
    Array<Open> open;
    // Expects `path` to hold the directory's full path already. A directory that cannot be listed
    // is not pushed, so its group stays in the tree without children.
    const auto enter = [&](Group& into) {
        Open level;
        level.group = &into;
        level.pathSize = path.Size();
        if (enumerable->Enumerate(pathView(), level.entries).IsOk())
            open.PushBack(static_cast<Open&&>(level));
    };
    enter(group);
    while (!open.IsEmpty())
    {
        Open& level = open.Back();
        if (level.next == level.entries.Size())
        {
            open.PopBack();
            continue;
        }
        // Cuts off whatever the previous entry or a deeper directory appended: after "Props/Wood"
        // is done, a `pathSize` of 5 brings the buffer back to "Props".
        path.Resize(level.pathSize);
        // `level` and `entry` may move once `enter` grows the list; neither is used after it.
        const vfs::DirEntry& entry = level.entries[level.next++];
        const StringView name = entry.name;
        if (entry.isDirectory)
        {
            if (Group* child = level.group->AddChildGroup(name))
            {
                if (!path.IsEmpty())
                    path.PushBack(u8'/');
                extend(name);
                enter(*child);
            }
        }
        else if (name.Size() >= m_extension.Size() &&
                 name.SubStr(name.Size() - m_extension.Size(), m_extension.Size()) == m_extension.GetView())
        {
            // The path has not been extended since the cut above, so it is still the directory
            // that holds the file. Files without the extension, side data among them, are passed
            // over.
            ScanInstance(*level.group, pathView(), name);
        }
    }
}

// Adds an instance from the header alone. The type need not be registered for that, so an asset of
// an unknown type is listed and fails later, in ReadEnvelope. A file that does not open or whose
// header does not read gets no instance.
void ContentDatabase::ScanInstance(Group& group, StringView dirPath, StringView fileName)
{
    UniquePtr<IStream> stream = OpenForReading(m_mount, Joined(dirPath, fileName));
    if (!stream)
        return;
    const int64_t size = stream->Size();
    // Counts each file that opened, even if its header then fails to read; a stream reporting a
    // negative size adds no bytes.
    m_lastScanStats.files += 1;
    m_lastScanStats.bytes += size > 0 ? static_cast<uint64_t>(size) : 0;

    UniquePtr<core::SerializerContext> context = CreateSerializer(*stream, core::SerializeMode::Read);
    core::Serializer* s = context ? context->GetSerializer() : nullptr;
    if (!s)
        return;
    Guid id;
    String typeNamespace;
    String typeName;
    HeaderKeys(*s, id, typeNamespace, typeName);
    if (s->IsOk())
        group.AddInstance(id, fileName.SubStr(0, fileName.Size() - m_extension.Size()), typeNamespace, typeName);
}

} // namespace foundation::content
