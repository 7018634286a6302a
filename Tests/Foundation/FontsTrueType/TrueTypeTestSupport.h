// What the TrueType tests share: the system's Roboto files and parsing helpers.
#pragma once

#include "Support/TrueTypeFixtures.h"

#include "Foundation/FontsTrueType/TrueTypeFonts.h"

#include <cstdio>
#include <string>

namespace truetype_test {

namespace fonts = foundation::fonts;
namespace core = foundation::core;

// The fixture helpers the hostile-input tests damage files with.
using test_fonts::Bytes;
using test_fonts::FindTableEntry;
using test_fonts::GetU16;
using test_fonts::GetU32;
using test_fonts::SetU16;
using test_fonts::SetU32;

// Both are absolute paths into the system's font directory. Where the fonts are not installed,
// ReadWholeFile answers with an empty buffer.
inline const char* kRobotoRegular = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
inline const char* kRobotoBold = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf";

// A file that cannot be opened looks the same as an empty one, so a caller that needs the font
// must check the size.
inline test_fonts::Bytes ReadWholeFile(const char* path)
{
    test_fonts::Bytes bytes;
    if (FILE* f = std::fopen(path, "rb"))
    {
        uint8_t buffer[65536];
        // A short read still appends its n bytes. The loop ends when fread returns 0, at the end
        // of the file or on a read error, and what came before is kept.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Owns a parsed face; empty when parsing failed, with the code kept.
struct ParsedFace
{
    explicit ParsedFace(const test_fonts::Bytes& bytes, float pixelHeight = 16.0f)
    {
        fonts::FontLoadOptions options;
        options.pixelHeight = pixelHeight;
        fonts::TrueTypeFontParser parser;
        // The font in the result becomes this object's to delete. The static_cast below is
        // unchecked and relies on this parser producing a TrueTypeFont.
        auto result = parser.ParseFromMemory({bytes.data(), bytes.size()}, options, core::DefaultAllocator());
        if (result.HasValue())
            font = static_cast<fonts::TrueTypeFont*>(result.Value());
        else
            code = result.Error();
    }
    // Must be the allocator that was handed to ParseFromMemory.
    ~ParsedFace() { core::DefaultAllocator().Delete(font); }
    // A copy would hold the same pointer and delete the font twice.
    ParsedFace(const ParsedFace&) = delete;
    ParsedFace& operator=(const ParsedFace&) = delete;

    fonts::TrueTypeFont* font = nullptr;
    core::ErrorCode code = core::ErrorCode::Ok;
};

inline std::string FamilyOf(const fonts::IFont& font)
{
    const core::StringView name = font.FamilyName();
    return std::string(reinterpret_cast<const char*>(name.Data()), name.Size());
}

} // namespace truetype_test
