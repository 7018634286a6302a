// Reads the member offsets of a compiled shader's blocks back from its SPIR-V words (the Offset
// decorations the compiler wrote), so layout tests can hold a C++ record against what the shader
// really reads. Names come from OpName/OpMemberName, which the compiler keeps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace foundation::test_support {

// Member name to byte offset of every struct named `typeName` that carries Offset decorations
// (a cbuffer's block, or the element struct of a structured buffer). Empty when there is none.
inline std::map<std::string, uint32_t> SpirvMemberOffsets(const std::vector<uint32_t>& words, const std::string& typeName)
{
    constexpr uint32_t kOpName = 5;
    constexpr uint32_t kOpMemberName = 6;
    constexpr uint32_t kOpMemberDecorate = 72;
    constexpr uint32_t kDecorationOffset = 35;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::map<uint32_t, std::string>> memberNames;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets;
    for (size_t at = 5; at < words.size();)
    {
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* operands = &words[at + 1];
        const uint32_t n = count - 1;
        if (op == kOpName && n >= 2)
            names[operands[0]] = reinterpret_cast<const char*>(&operands[1]);
        if (op == kOpMemberName && n >= 3)
            memberNames[operands[0]][operands[1]] = reinterpret_cast<const char*>(&operands[2]);
        if (op == kOpMemberDecorate && n >= 4 && operands[2] == kDecorationOffset)
            memberOffsets[operands[0]][operands[1]] = operands[3];
        at += count;
    }
    std::map<std::string, uint32_t> out;
    for (const auto& [id, offsets] : memberOffsets)
    {
        if (names[id] != typeName)
            continue;
        for (const auto& [member, offset] : offsets)
            out[memberNames[id][member]] = offset;
    }
    return out;
}

// Location -> component count of every 32-bit float vector the stage takes as input (OpVariable
// of storage class Input with a Location decoration), 1 for a scalar 32-bit float; -1 for an
// input of another type.
inline std::map<uint32_t, int> SpirvFloatInputs(const std::vector<uint32_t>& words)
{
    constexpr uint32_t kOpTypeFloat = 22, kOpTypeVector = 23, kOpTypePointer = 32, kOpVariable = 59,
                       kOpDecorate = 71, kDecorationLocation = 30, kStorageInput = 1;
    std::map<uint32_t, uint32_t> floats32, locations;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> vectors; // id -> component type, count
    std::map<uint32_t, uint32_t> inputPointers;               // pointer id -> pointee
    std::vector<std::pair<uint32_t, uint32_t>> variables;      // variable id, pointer type
    for (size_t at = 5; at < words.size();)
    {
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* operands = &words[at + 1];
        if (op == kOpTypeFloat && operands[1] == 32)
            floats32[operands[0]] = 1;
        else if (op == kOpTypeVector)
            vectors[operands[0]] = {operands[1], operands[2]};
        else if (op == kOpTypePointer && operands[1] == kStorageInput)
            inputPointers[operands[0]] = operands[2];
        else if (op == kOpVariable && operands[2] == kStorageInput)
            variables.emplace_back(operands[1], operands[0]);
        else if (op == kOpDecorate && operands[1] == kDecorationLocation)
            locations[operands[0]] = operands[2];
        at += count;
    }
    std::map<uint32_t, int> out;
    for (const auto& [variable, pointer] : variables)
    {
        const auto location = locations.find(variable);
        if (location == locations.end())
            continue;
        const auto vector = vectors.find(inputPointers[pointer]);
        const bool isFloatVector = vector != vectors.end() && floats32.count(vector->second.first) != 0;
        const bool isFloat = floats32.count(inputPointers[pointer]) != 0;
        out[location->second] = isFloatVector ? static_cast<int>(vector->second.second) : isFloat ? 1 : -1;
    }
    return out;
}

} // namespace foundation::test_support
