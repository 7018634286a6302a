// The pipeline cache file read at start from the user's cache folder: any bytes are refused or
// give a payload inside the file, and only a file made for the identity and content passes.
#include "Foundation/Rhi/PipelineCacheFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rhi::PipelineCacheIdentity identity;
    identity.vendorId = 0x10005;
    identity.driverVersion = 1;
    core::Span<const uint8_t> file(data, size);
    core::Span<const uint8_t> payload;
    const char* why = nullptr;
    // The content fingerprint the seeds were made with.
    if (rhi::DecodePipelineCacheFile(file, identity, 7, payload, why))
    {
        if (payload.Data() != data + rhi::kPipelineCacheFileHeaderBytes ||
            payload.Size() != size - rhi::kPipelineCacheFileHeaderBytes)
            std::abort();
        // What decodes encodes back to the same bytes.
        const core::Array<uint8_t> again = rhi::EncodePipelineCacheFile(identity, 7, payload);
        if (again.Size() != size || std::memcmp(again.Data(), data, size) != 0)
            std::abort();
    }
    else if (why == nullptr || payload.Size() != 0)
        std::abort();
    return 0;
}
