// Feeds arbitrary bytes to the XML parser under every combination of parse settings. A text that
// parses must also survive the compact writer: its output parses again and writes back the same.
#include "Foundation/Xml/Writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation::xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the settings so the corpus explores them too.
    XmlParseSettings settings;
    settings.preserveWhitespace = (data[0] & 1) != 0;
    settings.ignoreComments = (data[0] & 2) != 0;
    settings.ignoreProcessingInstructions = (data[0] & 4) != 0;
    const XmlStringView text(reinterpret_cast<const char8_t*>(data + 1), size - 1);

    XmlDocument document;
    const XmlParseStatus status = document.Parse(text, settings);
    if (status != XmlStatus::Ok)
    {
        if (document.ErrorLine() < 1 || document.ErrorColumn() < 1 || uint64_t(document.ErrorColumn()) > size + 1)
            std::abort();
        return 0;
    }
    // Whatever parsed is within the writer's bounds, declaration values included.
    XmlWriteSettings compact;
    compact.compact = true;
    XmlString first;
    if (document.WriteTo(first, compact) != XmlStatus::Ok)
        std::abort();
    XmlDocument again;
    if (again.Parse(first.GetView(), settings) != XmlStatus::Ok)
        std::abort();
    XmlString second;
    if (again.WriteTo(second, compact) != XmlStatus::Ok)
        std::abort();
    if (!(first.GetView() == second.GetView()))
        std::abort();
    return 0;
}
