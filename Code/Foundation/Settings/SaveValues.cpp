/*
 * Keeps typed save values in one array sorted by key, so that lookup is a binary search. Each
 * setter takes its entry from Slot, which inserts one for a missing key and notes this in
 * m_lastSlotCreated, then hands it to Replace, which stores the value and reports a change.
 * Getters search through Find and fall back when the key is missing or its kind does not fit.
 * Loading appends elements as they come and sorts afterwards if needed, because the search relies
 * on sorted, unique keys.
 */
#include "Foundation/Settings/SaveValues.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace foundation::settings {

using namespace core;

namespace {

// Bounds the index into kKindNames and also serves ReadEntries as the mark for an unrecognised
// name. The position of each name must match its Kind value.
constexpr uint8_t kKindCount = sizeof(SaveValues::kKindNames) / sizeof(SaveValues::kKindNames[0]);

// Unsigned bytes, shorter prefix first.
bool KeyLess(StringView a, StringView b)
{
    const uint64_t common = a.Size() < b.Size() ? a.Size() : b.Size();
    // With no common bytes memcmp is skipped, since an empty view need not have a valid pointer.
    // For "ab" and "abc" the two common bytes are equal, so the sizes decide and "ab" comes first.
    const int order = common ? std::memcmp(a.Data(), b.Data(), common) : 0;
    return order != 0 ? order < 0 : a.Size() < b.Size();
}

// NaN on either side differs.
bool FloatDiffers(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// An array holding a NaN differs even from an identical copy, whereas 0.0 and -0.0 count as equal.
bool FloatsDiffer(const Array<float>& a, const Array<float>& b)
{
    if (a.Size() != b.Size())
        return true;
    for (uint64_t i = 0; i < a.Size(); ++i)
    {
        if (FloatDiffers(a[i], b[i]))
            return true;
    }
    return false;
}

// Leaves only the new kind's value in the entry; a new key, another kind or another value is a change.
template <typename Assign>
bool Replace(SaveValues::Entry& entry, bool created, uint8_t kind, bool valueDiffers, Assign&& assign)
{
    // Worked out before the kind is overwritten below. Setting int 0 over a bool entry finds
    // intValue already 0, so it is the differing kind that reports the change.
    const bool changed = created || entry.kind != kind || valueDiffers;
    entry.kind = kind;
    entry.boolValue = false;
    entry.intValue = 0;
    entry.floatValue = 0.0f;
    entry.text.Clear();
    entry.floats.Clear();
    assign(entry);
    return changed;
}

// Sorts by key and leaves one entry per key: of a repeated key the one that came later, as if
// each had been inserted at its lower bound in turn.
void SortKeepingLaterRepeats(Array<SaveValues::Entry>& entries)
{
    // The sort must be stable: entries with equal keys stay in arrival order, which lets the loop
    // below treat the last one as the latest.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SaveValues::Entry& a, const SaveValues::Entry& b) { return KeyLess(a.key, b.key); });
    // Entries before kept are final. Keys a, b, a sort to a, a, b: the second a overwrites slot 0,
    // b moves from index 2 to slot 1, and kept ends at 2. The test against i avoids moving an
    // entry onto itself.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < entries.Size(); ++i)
    {
        if (kept != 0 && entries[kept - 1].key == entries[i].key)
            entries[kept - 1] = std::move(entries[i]);
        else if (kept++ != i)
            entries[kept - 1] = std::move(entries[i]);
    }
    entries.Resize(kept);
}

} // namespace

TypeInfo const& SaveValues::StaticType() noexcept
{
    static const TypeInfo s_record =
        MakeTypeInfo<SaveValues>("SaveValues", "rtti::foundation::settings", &ISerializable::StaticType(), 1);
    return s_record;
}

uint64_t SaveValues::LowerBound(StringView key) const
{
    // Entries before low are less than the key and those from high on are not, so the range closes
    // on the boundary. An empty table gives 0, and a key greater than every entry gives Count().
    uint64_t low = 0;
    uint64_t high = m_entries.Size();
    while (low < high)
    {
        const uint64_t mid = low + (high - low) / 2;
        if (KeyLess(m_entries[mid].key, key))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The lower bound may be the end or a greater key, hence the equality test. The pointer does not
// survive an insertion or removal.
const SaveValues::Entry* SaveValues::Find(StringView key) const
{
    const uint64_t index = LowerBound(key);
    if (index < m_entries.Size() && m_entries[index].key == key)
        return &m_entries[index];
    return nullptr;
}

SaveValues::Entry& SaveValues::Slot(StringView key)
{
    const uint64_t index = LowerBound(key);
    if (index < m_entries.Size() && m_entries[index].key == key)
    {
        m_lastSlotCreated = false;
        return m_entries[index];
    }
    m_lastSlotCreated = true;
    // A fresh entry already looks like int 0, so SetInt with 0 on a new key is reported as a
    // change only through m_lastSlotCreated.
    Entry fresh;
    // The key is copied before Insert shifts the entries, as the view may point into one of them.
    fresh.key = String(key);
    return m_entries.Insert(index, std::move(fresh));
}

bool SaveValues::SetBool(StringView key, bool value)
{
    // Slot runs in its own statement because the arguments of Replace read both the flag and the
    // old value, and C++ does not fix the order in which arguments are evaluated.
    Entry& entry = Slot(key);
    return Replace(entry, m_lastSlotCreated, kBool, entry.boolValue != value,
                   [&](Entry& e) { e.boolValue = value; });
}

bool SaveValues::SetInt(StringView key, int32_t value)
{
    Entry& entry = Slot(key);
    return Replace(entry, m_lastSlotCreated, kInt, entry.intValue != value, [&](Entry& e) { e.intValue = value; });
}

bool SaveValues::SetFloat(StringView key, float value)
{
    Entry& entry = Slot(key);
    // An entry holding int 2 reports a change when set to 2.0, because the kind differs even
    // though GetFloat returns the same number.
    return Replace(entry, m_lastSlotCreated, kFloat, FloatDiffers(entry.floatValue, value),
                   [&](Entry& e) { e.floatValue = value; });
}

bool SaveValues::SetText(StringView key, StringView value)
{
    String copy(value); // the value may view an entry that making room for the key moves
    Entry& entry = Slot(key);
    // The comparison is done while the arguments are evaluated, before the lambda moves the copy
    // out. The copy also matters when the value views this entry's own text, which Replace clears
    // before assigning.
    return Replace(entry, m_lastSlotCreated, kText, !(entry.text == copy),
                   [&](Entry& e) { e.text = std::move(copy); });
}

bool SaveValues::SetFloats(StringView key, Span<const float> values)
{
    Array<float> copy; // the values may view an entry that making room for the key moves
    copy.Reserve(values.Size());
    for (uint64_t i = 0; i < values.Size(); ++i)
        copy.PushBack(values[i]);
    Entry& entry = Slot(key);
    return Replace(entry, m_lastSlotCreated, kFloats, FloatsDiffer(entry.floats, copy),
                   [&](Entry& e) { e.floats = std::move(copy); });
}

bool SaveValues::GetBool(StringView key, bool fallback) const
{
    const Entry* entry = Find(key);
    return entry && entry->kind == kBool ? entry->boolValue : fallback;
}

int32_t SaveValues::GetInt(StringView key, int32_t fallback) const
{
    const Entry* entry = Find(key);
    return entry && entry->kind == kInt ? entry->intValue : fallback;
}

float SaveValues::GetFloat(StringView key, float fallback) const
{
    const Entry* entry = Find(key);
    if (entry && entry->kind == kFloat)
        return entry->floatValue;
    // Large integers are rounded to the nearest float: 16777217 comes back as 16777216. The
    // reverse does not hold, as GetInt gives the fallback for a float entry.
    if (entry && entry->kind == kInt)
        return static_cast<float>(entry->intValue);
    return fallback;
}

String SaveValues::GetText(StringView key, StringView fallback) const
{
    const Entry* entry = Find(key);
    return entry && entry->kind == kText ? entry->text : String(fallback);
}

Array<float> SaveValues::GetFloats(StringView key) const
{
    const Entry* entry = Find(key);
    return entry && entry->kind == kFloats ? entry->floats : Array<float>();
}

bool SaveValues::Remove(StringView key)
{
    const uint64_t index = LowerBound(key);
    if (index >= m_entries.Size() || !(m_entries[index].key == key))
        return false;
    m_entries.RemoveAt(index);
    return true;
}

bool SaveValues::Clear()
{
    const bool had = m_entries.Size() != 0;
    m_entries.Clear();
    return had;
}

void SaveValues::Serialize(ISerializer& s)
{
    s.Key("values");
    if (s.Mode() == SerializeMode::Read)
    {
        ReadEntries(s);
        return;
    }
    uint32_t count = static_cast<uint32_t>(m_entries.Size());
    s.BeginArray(count);
    for (Entry& entry : m_entries)
    {
        // A kind outside the table is written as "int", in step with the default branch below that
        // writes intValue.
        String kind(reinterpret_cast<const char8_t*>(kKindNames[entry.kind < kKindCount ? entry.kind : uint8_t(kInt)]));
        s.BeginObject();
        s.Key("key");
        s.Text(entry.key);
        s.Key("kind");
        s.Text(kind);
        s.Key("value");
        switch (entry.kind)
        {
        case kBool: s.Scalar(&entry.boolValue, ScalarKind::Bool); break;
        case kFloat: s.Scalar(&entry.floatValue, ScalarKind::F32); break;
        case kText: s.Text(entry.text); break;
        case kFloats: core::Serialize(s, entry.floats); break;
        default: s.Scalar(&entry.intValue, ScalarKind::I32); break;
        }
        s.EndObject();
    }
    s.EndArray();
}

void SaveValues::ReadEntries(ISerializer& s)
{
    uint32_t count = 0;
    s.BeginArray(count);
    // The old entries go before the first element is read, so a read that stops early does not
    // bring them back.
    m_entries.Clear();
    // The count comes from the data, so it may not dictate the size of the allocation; a longer
    // array still grows through PushBack.
    m_entries.Reserve(count < detail::kReserveCap ? count : detail::kReserveCap);
    bool inOrder = true;
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        Entry entry;
        String kindName;
        s.BeginObject();
        s.Key("key");
        s.Text(entry.key);
        s.Key("kind");
        s.Text(kindName);
        // Stays at kKindCount when no name matches. The value is then not read, since its type is
        // unknown.
        uint8_t kind = kKindCount;
        for (uint8_t k = 0; k < kKindCount; ++k)
        {
            if (kindName == reinterpret_cast<const char8_t*>(kKindNames[k]))
                kind = k;
        }
        if (kind == kKindCount)
        {
            s.EndObject();
            continue;
        }
        entry.kind = kind;
        s.Key("value");
        switch (kind)
        {
        case kBool: s.Scalar(&entry.boolValue, ScalarKind::Bool); break;
        case kInt: s.Scalar(&entry.intValue, ScalarKind::I32); break;
        case kFloat: s.Scalar(&entry.floatValue, ScalarKind::F32); break;
        case kText: s.Text(entry.text); break;
        default: core::Serialize(s, entry.floats); break;
        }
        s.EndObject();

        // Appended rather than inserted at the lower bound: a large file out of key order would
        // otherwise cost quadratic time. Order is restored once the array is read.
        if (!m_entries.IsEmpty() && m_entries.Back().key == entry.key)
            m_entries.Back() = std::move(entry);
        else
        {
            // Once false it stays false. Keys b, a, b clear it at a, and the sort later keeps the
            // second b; a repeat directly after its twin was already replaced in place above and
            // needs no sort.
            inOrder = inOrder && (m_entries.IsEmpty() || KeyLess(m_entries.Back().key, entry.key));
            m_entries.PushBack(std::move(entry));
        }
    }
    s.EndArray();
    // Strictly ascending input, as Serialize writes it, skips the sort. This also runs after a
    // read that stopped early, so the entries gathered can still be searched.
    if (!inOrder)
        SortKeepingLaterRepeats(m_entries);
}

void RegisterSaveValuesType()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(SaveValues::StaticType(), kRuntimeTypeDomain);
        // Settings::Load finds the type by name in the type registry and then creates the object
        // by its id here, so a section needs both registrations to be read as SaveValues.
        GlobalSerializableRegistry().Register(SaveValues::StaticType().id, [] {
            return RefPtr<ISerializable>(MakeRef<SaveValues>(DefaultAllocator()));
        });
    });
}

} // namespace foundation::settings
