// The browser gateway's frame parser against the least unmasking can cost.
// - WsFrames/Parse1000x1KiB: 1,000 masked 1 KiB binary frames, as a browser sends them, pushed at
//   once to one reused WebSocketFrameParser and taken with Next.
// - WsFrames/Parse1000x1KiBIn4KiBReads: the same stream in reads of 4096 bytes, frames taken after
//   each read, as the gateway does.
// - Flat/Unmask1000x1KiB: the floor, a plain loop unmasking the same payloads byte by byte into
//   arrays allocated before the timing; Flat/Unmask1000x1KiBWide: the same with sixteen-byte
//   lanes, the parser's own way of unmasking, so the parser's other costs stand out.
// Goal: the parser within 1.3 times the floor. Counter "allocs_per_iteration": every allocation
// during the timed loop, per iteration; the parser's should be its 1,000 payload arrays.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Foundation/NetWebSocket/WebSocketProtocol.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace foundation;

namespace {

constexpr uint64_t kFrames = 1000;
constexpr uint64_t kPayload = 1024;
constexpr uint64_t kHead = 4;   // 0x82, 0xFE, the 16-bit length
constexpr uint64_t kFrameBytes = kHead + 4 + kPayload;

const core::Array<uint8_t>& Stream()
{
    static const core::Array<uint8_t> stream = [] {
        core::Array<uint8_t> out;
        std::vector<uint8_t> payload(kPayload);
        for (uint64_t f = 0; f < kFrames; ++f)
        {
            for (uint64_t i = 0; i < kPayload; ++i)
                payload[i] = uint8_t(f * 31 + i * 7);
            net::EncodeWebSocketFrame(net::WsOpcode::Binary, core::Span<const uint8_t>(payload.data(), kPayload), true,
                                      uint32_t(0x9E3779B9u * (f + 1)), out);
        }
        return out;
    }();
    return stream;
}

void Report(benchmark::State& state, uint64_t newsBefore)
{
    const uint64_t news = bench::g_news.load() - newsBefore;
    state.SetBytesProcessed(int64_t(state.iterations() * kFrames * kPayload));
    state.counters["allocs_per_iteration"] = double(news) / double(state.iterations());
}

void ParseFrames(benchmark::State& state)
{
    const core::Array<uint8_t>& stream = Stream();
    net::WebSocketFrameParser parser;
    net::WsFrame frame;
    // One round before the timing, so the parser's own frame list has grown to its size.
    parser.Push(core::Span<const uint8_t>(stream));
    while (parser.Next(frame))
    {
    }
    const uint64_t newsBefore = bench::g_news.load();
    uint64_t sum = 0;
    for (auto _ : state)
    {
        parser.Push(core::Span<const uint8_t>(stream));
        while (parser.Next(frame))
            sum += frame.payload[kPayload - 1];
        benchmark::DoNotOptimize(sum);
    }
    Report(state, newsBefore);
    if (parser.Failed())
        state.SkipWithError("the parser failed");
}

// As the gateway uses it: the stream arrives in reads of 4096 bytes, frames are taken after each.
void ParseFramesInReads(benchmark::State& state)
{
    const core::Array<uint8_t>& stream = Stream();
    net::WebSocketFrameParser parser;
    net::WsFrame frame;
    uint64_t sum = 0;
    auto feed = [&] {
        for (uint64_t at = 0; at < stream.Size(); at += 4096)
        {
            const uint64_t n = stream.Size() - at < 4096 ? stream.Size() - at : 4096;
            parser.Push(core::Span<const uint8_t>(stream.Data() + at, n));
            while (parser.Next(frame))
                sum += frame.payload[kPayload - 1];
        }
    };
    feed(); // the parser's buffers grow to their size before the timing
    const uint64_t newsBefore = bench::g_news.load();
    for (auto _ : state)
    {
        feed();
        benchmark::DoNotOptimize(sum);
    }
    Report(state, newsBefore);
    if (parser.Failed())
        state.SkipWithError("the parser failed");
}

// The floors: the payloads' places are known, nothing is checked and nothing allocated. `wide`
// picks sixteen-byte lanes (the parser's own unmasking) over the plain byte loop.
template <bool wide>
void FlatUnmask(benchmark::State& state)
{
    const core::Array<uint8_t>& stream = Stream();
    std::vector<std::vector<uint8_t>> payloads(kFrames, std::vector<uint8_t>(kPayload));
    const uint64_t newsBefore = bench::g_news.load();
    uint64_t sum = 0;
    for (auto _ : state)
    {
        const uint8_t* in = stream.Data();
        for (uint64_t f = 0; f < kFrames; ++f, in += kFrameBytes)
        {
            const uint8_t* key = in + kHead;
            const uint8_t* from = key + 4;
            uint8_t* to = payloads[f].data();
            if constexpr (wide)
            {
                typedef uint8_t Lanes __attribute__((vector_size(16)));
                Lanes pattern;
                for (int i = 0; i < 16; ++i)
                    pattern[i] = key[i & 3];
                for (uint64_t i = 0; i < kPayload; i += 16)
                {
                    Lanes lanes;
                    std::memcpy(&lanes, from + i, 16);
                    lanes ^= pattern;
                    std::memcpy(to + i, &lanes, 16);
                }
            }
            else
            {
                for (uint64_t i = 0; i < kPayload; ++i)
                    to[i] = from[i] ^ key[i & 3];
            }
            sum += to[kPayload - 1];
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    Report(state, newsBefore);
}

} // namespace

BENCHMARK(ParseFrames)->Name("WsFrames/Parse1000x1KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseFramesInReads)->Name("WsFrames/Parse1000x1KiBIn4KiBReads")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatUnmask<false>)->Name("Flat/Unmask1000x1KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatUnmask<true>)->Name("Flat/Unmask1000x1KiBWide")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
