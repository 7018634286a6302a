// Texts made to collide in the low bits of FNV-1a, as someone feeding a string-keyed table from
// outside would make them, and random texts of the same shape to compare against.
//
// The low 24 bits of an FNV-1a state depend only on the low 24 bits of the state before and on the
// bytes, so two 4-letter blocks that carry one such state to the same next state can stand in for
// each other anywhere. Sixteen such pairs, found one after the other, give 2^16 names of 64
// letters whose hashes all agree in the low 24 bits.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace test {

inline constexpr int kFloodBlocks = 16;
inline constexpr int kFloodBlockLetters = 4;
inline constexpr uint64_t kFloodLowMask = (uint64_t(1) << 24) - 1;

inline uint64_t Fnv1a64Step(uint64_t h, const std::string& bytes)
{
    for (const char c : bytes)
    {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The first `count` (at most 2^16) crafted names.
inline std::vector<std::string> CraftedFloodNames(uint64_t count)
{
    std::string pairs[kFloodBlocks][2];
    uint64_t state = 0xcbf29ce484222325ull; // only its low 24 bits matter
    for (int block = 0; block < kFloodBlocks; ++block)
    {
        std::unordered_map<uint64_t, std::string> seen; // low 24 bits after the block -> block
        for (uint32_t n = 0;; ++n)
        {
            std::string letters(kFloodBlockLetters, 'a');
            for (int i = 0, rest = int(n); i < kFloodBlockLetters; ++i, rest /= 26)
                letters[i] = char('a' + rest % 26);
            const uint64_t next = Fnv1a64Step(state, letters) & kFloodLowMask;
            const auto [it, isNew] = seen.emplace(next, letters);
            if (!isNew)
            {
                pairs[block][0] = it->second;
                pairs[block][1] = letters;
                state = next;
                break;
            }
        }
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (uint64_t choice = 0; choice < count; ++choice)
    {
        std::string name;
        for (int block = 0; block < kFloodBlocks; ++block)
            name += pairs[block][(choice >> block) & 1];
        names.push_back(std::move(name));
    }
    return names;
}

// `count` names of the crafted names' length from random letters (a fixed seed), all distinct.
inline std::vector<std::string> RandomFloodNames(uint64_t count)
{
    std::mt19937_64 random(12345);
    std::vector<std::string> names;
    names.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        std::string name(kFloodBlocks * kFloodBlockLetters, 'a');
        for (char& c : name)
            c = char('a' + random() % 26);
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace test
