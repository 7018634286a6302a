// Test support for suites that touch files or read the log: a private temporary directory tree that
// is removed afterwards, small file writers, a scoped working-directory change, and a recorder of
// the lines the global logger delivers.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace test {

inline foundation::core::StringView View(const std::string& text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

inline std::string Std(foundation::core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

inline foundation::core::Span<const std::byte> Bytes(const std::string& text)
{
    return foundation::core::Span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size());
}

// Everything from the stream's position to its end (one Read).
inline std::string ReadAll(foundation::core::IStream& stream)
{
    std::string out(static_cast<size_t>(stream.Size() - stream.Tell()), '\0');
    if (!out.empty())
    {
        const int64_t got = stream.Read(out.data(), static_cast<int64_t>(out.size()));
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return out;
}

// A fresh directory under `base` (ENGINE_TEST_TMP, else /tmp), removed with everything in it.
class TempTree
{
public:
    explicit TempTree(const char* base = nullptr)
    {
        const char* env = std::getenv("ENGINE_TEST_TMP");
        std::string parent = base ? base : (env && *env ? env : "/tmp");
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            m_root = buffer.data();
    }
    ~TempTree()
    {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

    // Writes `contents` to Root()/relative, making the directories on the way.
    void Write(const std::string& relative, const std::string& contents) const
    {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    void MakeDir(const std::string& relative) const { std::filesystem::create_directories(Path(relative)); }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Has(const std::string& relative) const
    {
        std::error_code ec;
        return std::filesystem::symlink_status(Path(relative), ec).type() != std::filesystem::file_type::not_found;
    }

private:
    std::string m_root;
};

// Changes the working directory for its lifetime.
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const std::string& dir) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
    }

private:
    std::filesystem::path m_previous;
};

// Records every line the global logger delivers while it exists: formatted as the console shows it
// in `lines`, and by its parts in `entries`.
class LogRecorder final : public foundation::core::ILogSink
{
public:
    struct Entry
    {
        foundation::core::LogLevel level;
        std::string category;
        std::string message;
    };

    LogRecorder() { foundation::core::GlobalLogger().AddSink(this); }
    ~LogRecorder() override { foundation::core::GlobalLogger().RemoveSink(this); }

    void Write(foundation::core::LogLevel level, foundation::core::StringView category,
               foundation::core::StringView message) override
    {
        foundation::core::String line;
        foundation::core::detail::FormatLine(line, level, category, message);
        lines.push_back(Std(line));
        entries.push_back({level, Std(category), Std(message)});
    }

    std::vector<std::string> lines;
    std::vector<Entry> entries;
};

} // namespace test
