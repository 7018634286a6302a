// Small helpers shared by the XML tests: views from narrow literals and strings back as std::string.
#pragma once

#include "Foundation/Xml/Writer.h"

#include <cstring>
#include <string>

namespace xmltest {

using namespace foundation::xml;

inline XmlStringView V(const char* text)
{
    return XmlStringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

inline XmlStringView V(const std::string& text)
{
    return XmlStringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

inline std::string S(XmlStringView view) { return std::string(reinterpret_cast<const char*>(view.Data()), view.Size()); }

// The four letters of a status, or "0" for success, so failures print readably.
inline std::string Code(XmlParseStatus status)
{
    if (status == 0)
        return "0";
    return std::string{char(status >> 24), char(status >> 16), char(status >> 8), char(status)};
}

} // namespace xmltest
