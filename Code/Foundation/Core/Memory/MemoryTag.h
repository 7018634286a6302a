// Memory tags: at most 64 named accounts of the bytes and blocks handed out through a
// TaggedAllocator. Tag 0 is "Default". Only memory that passes through a TaggedAllocator is counted.
//
// Counters are atomic and exact under concurrent use; registration takes no lock.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <atomic>
#include <cstdint>

namespace foundation::core {

using MemoryTag = uint32_t;

constexpr uint32_t kMaxMemoryTags = 64;

namespace detail {

struct MemoryTagRegistry
{
    // Names are referenced, not copied: pass texts that live for the whole run (literals).
    std::atomic<const char*> names[kMaxMemoryTags];
    std::atomic<uint64_t> currentBytes[kMaxMemoryTags];
    std::atomic<uint64_t> peakBytes[kMaxMemoryTags];
    std::atomic<uint64_t> liveBlocks[kMaxMemoryTags];
    std::atomic<uint64_t> totalBlocks[kMaxMemoryTags];
    // Tags handed out, tag 0 included. Failed registrations on a full table do not move it.
    std::atomic<uint32_t> count;
};

// Created on first use, thread-safely; lives until the process ends.
MemoryTagRegistry& MemoryTags() noexcept;

} // namespace detail

// The tag registered under `name` (byte-for-byte equal), or a new one. A full registry is a
// contract violation ("Memory tag registry full") and yields tag 0.
MemoryTag RegisterMemoryTag(const char* name);

// A read-only copy of one tag's counters, for display.
struct MemoryTagStats
{
    const char* name = nullptr;
    uint64_t currentBytes = 0;
    uint64_t peakBytes = 0;
    uint64_t liveBlocks = 0;
    uint64_t totalBlocks = 0;
};
MemoryTagStats GetMemoryTagStats(MemoryTag tag) noexcept;

// Accounts every block to one tag. Each block carries a 16-byte header (or one of the alignment,
// when larger) holding the requested size and the inner block's start. Destroying the allocator
// frees nothing; the inner allocator must outlive it and its blocks.
class TaggedAllocator final : public IAllocator
{
public:
    TaggedAllocator(IAllocator& inner, MemoryTag tag) noexcept : m_inner(inner), m_tag(tag) {}

    void* Allocate(uint64_t size, uint64_t alignment) override;
    void Free(void* ptr) override;

    IAllocator& Inner() const noexcept { return m_inner; }
    MemoryTag Tag() const noexcept { return m_tag; }

private:
    IAllocator& m_inner;
    MemoryTag m_tag;
};

} // namespace foundation::core
