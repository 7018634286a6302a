// Save files of a game and the script facade "Save".
//
// RunSave is the save of one game instance: its path, a settings document whose SaveValues
// section holds the values, and whether changes wait to be written. Open reads the file; Flush
// writes it atomically. Nothing writes on its own: the game instance flushes when its game script
// stops, and scripts may flush.
//
// The file is the user's own, but anyone can put anything there, so reading builds only SaveValues
// sections from it; any other section is kept as raw bytes and written back unchanged. A file that
// cannot be read is set aside as "<file>.bad-<n>" before the first write replaces it, so a damaged
// save is never destroyed without a trace. Only a file is set aside: a directory at the save's path
// is an Error, is left alone, and every flush to it fails.
//
// Save holds nothing: each static method reaches the RunSave of the running game through the
// current script context's service "run.save", and does nothing (answers the fallback) without
// one.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Settings/SaveValues.h"
#include "Foundation/Settings/Settings.h"

namespace engine::runtime {

using foundation::core::Array;
using foundation::core::String;
using foundation::core::StringView;
using foundation::settings::SaveValues;

class RunSave
{
public:
    explicit RunSave(foundation::core::IAllocator& allocator);

    // Sets the path and reads the file into a fresh document; a missing file is an empty save, an
    // unreadable one a Warning ("Save") and an empty save, a directory an Error and an empty save.
    // An empty path leaves the save closed.
    void Open(StringView path);
    // True when nothing is pending or the write succeeded; false while closed or on failure (a
    // Warning names the path, and the changes stay pending for a later flush).
    bool Flush();

    bool IsOpen() const noexcept { return m_path.Size() != 0; }
    StringView Path() const noexcept { return m_path.GetView(); }
    // Created empty when the document has none; creating it changes nothing.
    SaveValues& Values();
    void MarkChanged() noexcept { m_changed = true; }
    bool HasChanges() const noexcept { return m_changed; }

    // What the values take in the file, roughly: each entry's key, text and floats and a fixed
    // share for its element. Kept by the script facade's stores as they change the values.
    uint64_t Bytes() const noexcept { return m_bytes; }
    static uint64_t EntryBytes(StringView key, uint64_t valueBytes) noexcept { return key.Size() + valueBytes + 64; }
    // Whether storing `valueBytes` under `key` keeps the save within its size limit.
    bool Fits(StringView key, uint64_t valueBytes) const;
    static uint64_t ValueBytes(const SaveValues::Entry& entry) noexcept
    {
        return entry.text.Size() + entry.floats.Size() * sizeof(float);
    }
    // Books a store that replaced an entry of `oldEntryBytes` (0: a new key) by one of `newEntryBytes`.
    void Account(uint64_t oldEntryBytes, uint64_t newEntryBytes) noexcept { m_bytes = m_bytes - oldEntryBytes + newEntryBytes; }
    void Recount() noexcept;
    // A save's size limit unless set otherwise: stores past it are the script's error.
    static constexpr uint64_t kDefaultSizeLimit = 16ull << 20;
    void SetSizeLimit(uint64_t bytes) noexcept { m_sizeLimit = bytes; }
    uint64_t SizeLimit() const noexcept { return m_sizeLimit; }

private:
    void ResetDocument();
    // Moves an unreadable file aside under a free "<path>.bad-<n>"; false when that fails.
    bool SetDamagedFileAside();

    foundation::core::IAllocator& m_allocator;
    String m_path;
    foundation::core::UniquePtr<foundation::settings::Settings> m_document;
    bool m_changed = false;
    bool m_damagedOnDisk = false;
    uint64_t m_bytes = 0;
    uint64_t m_sizeLimit = kDefaultSizeLimit;
};

// The script's error when a store would take a save past its size limit.
inline constexpr const char* kSaveFull = "Save: the save would pass its size limit";

class Save final : public foundation::core::Object
{
public:
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Save" in "rtti::engine::runtime", base Object, constructible without arguments.
    static foundation::core::TypeInfo const& StaticType() noexcept;

    // The current script context's "run.save", or null.
    static RunSave* Resolve() noexcept;

    static bool has(const String& key);
    static void remove(const String& key);
    static void clear();
    static int32_t getInt(const String& key, int32_t fallback);
    static void setInt(const String& key, int32_t value);
    static float getFloat(const String& key, float fallback);
    static void setFloat(const String& key, float value);
    static bool getBool(const String& key, bool fallback);
    static void setBool(const String& key, bool value);
    static String getString(const String& key, const String& fallback);
    static void setString(const String& key, const String& value);
    static Array<float> getFloats(const String& key);
    static void setFloats(const String& key, const Array<float>& values);
    // The same for a list of variants each holding a float; any other element stores nothing.
    static void setFloatVariants(const String& key, const Array<foundation::core::Variant>& values);
    static bool flush();
};

// SaveValues, the float array type and Save in the run-time domain; "Save" as a global facade.
void RegisterSaveScriptFacade();

} // namespace engine::runtime
