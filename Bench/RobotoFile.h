// The system's Roboto Regular (fonts-roboto-unhinted), read once, for the benchmarks that draw or
// shape text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

inline const char* kMissingRoboto = "Roboto Regular (fonts-roboto-unhinted) is not installed";

// Empty when the file is missing.
inline const std::vector<uint8_t>& RobotoRegularBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        if (FILE* f = std::fopen("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "rb"))
        {
            uint8_t buffer[65536];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                out.insert(out.end(), buffer, buffer + n);
            std::fclose(f);
        }
        return out;
    }();
    return bytes;
}

} // namespace bench
