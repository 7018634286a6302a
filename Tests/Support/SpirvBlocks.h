// Reads the member offsets of a compiled shader's blocks back from its SPIR-V words (the Offset
// decorations the compiler wrote), so layout tests can hold a C++ record against what the shader
// really reads. Names come from OpName/OpMemberName, which the compiler keeps.
#pragma once

#include <algorithm>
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

// Where a module keeps the block whose struct is named `typeName`, and its size (the end of its
// last member). A push-constant block has storage class 9 and no set or binding; a uniform buffer
// has class 2. `found` is false when no variable of that type exists.
struct SpirvBlock
{
    bool found = false;
    uint32_t storageClass = ~0u;
    uint32_t set = ~0u;
    uint32_t binding = ~0u;
    uint32_t size = 0;
};

inline SpirvBlock SpirvBlockOf(const std::vector<uint32_t>& words, const std::string& typeName)
{
    constexpr uint32_t kOpName = 5, kOpTypeInt = 21, kOpTypeFloat = 22, kOpTypeVector = 23, kOpTypeMatrix = 24,
                       kOpTypeArray = 28, kOpTypeStruct = 30, kOpTypePointer = 32, kOpConstant = 43, kOpVariable = 59,
                       kOpDecorate = 71, kOpMemberDecorate = 72, kDecorationArrayStride = 6,
                       kDecorationMatrixStride = 7, kDecorationBinding = 33, kDecorationSet = 34,
                       kDecorationOffset = 35;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, uint32_t> sizes, constants, strides, sets, bindings, columns;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets, memberMatrixStrides;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers; // id -> storage class, pointee
    SpirvBlock out;
    for (size_t at = 5; at < words.size();)
    {
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size())
            break;
        const uint32_t* o = &words[at + 1];
        const uint32_t n = count - 1;
        if (op == kOpName && n >= 2)
            names[o[0]] = reinterpret_cast<const char*>(&o[1]);
        else if (op == kOpDecorate && n >= 3 && o[1] == kDecorationArrayStride)
            strides[o[0]] = o[2];
        else if (op == kOpDecorate && n >= 3 && o[1] == kDecorationSet)
            sets[o[0]] = o[2];
        else if (op == kOpDecorate && n >= 3 && o[1] == kDecorationBinding)
            bindings[o[0]] = o[2];
        else if (op == kOpMemberDecorate && n >= 4 && o[2] == kDecorationOffset)
            memberOffsets[o[0]][o[1]] = o[3];
        else if (op == kOpMemberDecorate && n >= 4 && o[2] == kDecorationMatrixStride)
            memberMatrixStrides[o[0]][o[1]] = o[3];
        else if ((op == kOpTypeInt || op == kOpTypeFloat) && n >= 2)
            sizes[o[0]] = o[1] / 8;
        else if (op == kOpTypeVector && n >= 3)
            sizes[o[0]] = sizes[o[1]] * o[2];
        else if (op == kOpTypeMatrix && n >= 3)
        {
            sizes[o[0]] = sizes[o[1]] * o[2]; // a member's MatrixStride replaces the column size
            columns[o[0]] = o[2];
        }
        else if (op == kOpConstant && n >= 3)
            constants[o[1]] = o[2];
        else if (op == kOpTypeArray && n >= 3)
            sizes[o[0]] = (strides.count(o[0]) != 0 ? strides[o[0]] : sizes[o[1]]) * constants[o[2]];
        else if (op == kOpTypeStruct && n >= 1)
        {
            uint32_t end = 0;
            for (uint32_t member = 0; member + 1 < n; ++member)
            {
                uint32_t memberSize = sizes[o[member + 1]];
                const auto& matrixStrides = memberMatrixStrides[o[0]];
                if (const auto stride = matrixStrides.find(member); stride != matrixStrides.end())
                    memberSize = columns[o[member + 1]] * stride->second;
                end = std::max(end, memberOffsets[o[0]][member] + memberSize);
            }
            sizes[o[0]] = end;
        }
        else if (op == kOpTypePointer && n >= 3)
            pointers[o[0]] = {o[1], o[2]};
        else if (op == kOpVariable && n >= 3)
        {
            const auto pointer = pointers.find(o[0]);
            if (pointer != pointers.end() && names[pointer->second.second] == typeName)
            {
                out.found = true;
                out.storageClass = pointer->second.first;
                out.set = sets.count(o[1]) != 0 ? sets[o[1]] : ~0u;
                out.binding = bindings.count(o[1]) != 0 ? bindings[o[1]] : ~0u;
                out.size = sizes[pointer->second.second];
            }
        }
        at += count;
    }
    return out;
}

} // namespace foundation::test_support
