/*
 * Reads a SPIR-V module's instructions once, front to back, and works out which descriptor sets it
 * binds and how far its push constants reach. ReflectShaderInterface keeps one IdInfo record per
 * id, fills it from decorations, types and constants, and looks the records up when a variable
 * appears. One pass is enough because SPIR-V places decorations ahead of types and declares a
 * variable's type before the variable. No state outlives a call.
 */
#include "Foundation/ShadersSystem/ShaderInterface.h"

#include "Foundation/Core/Containers/Array.h"

#include <cstring>

namespace foundation::shaders {

namespace {

// Compared in the host's byte order, so a module stored in the opposite order is not accepted by
// IsSpirV.
constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kHeaderWords = 5;

// Opcodes and operands of the instructions the scan reads.
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeVector = 23;
constexpr uint32_t kOpTypeMatrix = 24;
constexpr uint32_t kOpTypeArray = 28;
constexpr uint32_t kOpTypeStruct = 30;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kDecorationArrayStride = 6;
constexpr uint32_t kDecorationDescriptorSet = 34;
constexpr uint32_t kDecorationOffset = 35;
constexpr uint32_t kStorageClassPushConstant = 9;

// What the scan knows of one id.
struct IdInfo
{
    uint64_t size = 0;        // bytes of a type with a size
    uint32_t value = 0;       // a 32-bit constant
    uint32_t pointee = 0;     // a pointer type's target
    uint32_t storage = ~0u;   // a pointer type's storage class
    // The all-ones default fails the "below 32" test at OpVariable, so a variable without a set
    // decoration marks no set.
    uint32_t set = ~0u;       // DescriptorSet decoration
    uint32_t stride = 0;      // ArrayStride
    uint8_t isPointer = 0;
};

// Copies the bytes because the blob need not be aligned for uint32_t. The caller must keep index
// inside the blob; nothing is checked here.
uint32_t Word(const uint8_t* bytes, uint64_t index) noexcept
{
    uint32_t word = 0;
    std::memcpy(&word, bytes + index * 4, 4);
    return word;
}

} // namespace

bool IsSpirV(const void* code, uint64_t size) noexcept
{
    // The size tests come before the read of the first word. A 20-byte blob is long enough, 16
    // bytes is shorter than the header and 22 is not a whole number of words.
    return code != nullptr && size % 4 == 0 && size >= kHeaderWords * 4 &&
           Word(static_cast<const uint8_t*>(code), 0) == kMagic;
}

ShaderInterface ReflectShaderInterface(const void* code, uint64_t size)
{
    ShaderInterface out;
    if (!IsSpirV(code, size))
        return out;
    const auto* bytes = static_cast<const uint8_t*>(code);
    const uint64_t words = size / 4;
    // Every id is defined by an instruction of two words or more, so no valid id reaches past this.
    const uint64_t bound = Word(bytes, 3);
    core::Array<IdInfo> ids;
    // The bound is a number from the file, so the module's length caps it: a 400-byte module
    // claiming a billion ids gets 100 records.
    ids.Resize(bound < words ? bound : words);
    // Member offsets by (struct, member), recorded before the struct types they describe.
    struct MemberOffset
    {
        uint32_t structId;
        uint32_t member;
        uint32_t offset;
    };
    core::Array<MemberOffset> offsets;
    // Gives null for an id outside the table, which each use tests. The table is not resized after
    // this, so the pointers stay valid through the scan.
    auto info = [&ids](uint32_t id) -> IdInfo* { return id < ids.Size() ? &ids[id] : nullptr; };

    for (uint64_t at = kHeaderWords; at < words;)
    {
        const uint32_t first = Word(bytes, at);
        // The high half of the first word is the length in words and the low half the opcode:
        // 0x0004003B is a four-word instruction with opcode 59, OpVariable.
        const uint32_t count = first >> 16;
        const uint32_t op = first & 0xFFFFu;
        // A zero length would keep the loop on the same word forever, and a length past the end
        // would read outside the blob.
        if (count == 0 || at + count > words)
            break;
        // Operands beyond the instruction read as 0, an id that valid SPIR-V does not use.
        auto operand = [&](uint32_t i) { return i < count ? Word(bytes, at + i) : 0u; };
        switch (op)
        {
        case kOpDecorate:
            if (IdInfo* target = info(operand(1)))
            {
                // The length test matters because an absent operand reads as 0 and would pass for
                // set 0.
                if (operand(2) == kDecorationDescriptorSet && count >= 4)
                    target->set = operand(3);
                else if (operand(2) == kDecorationArrayStride && count >= 4)
                    target->stride = operand(3);
            }
            break;
        case kOpMemberDecorate:
            if (operand(3) == kDecorationOffset && count >= 5)
                offsets.PushBack(MemberOffset{operand(1), operand(2), operand(4)});
            break;
        case kOpTypeInt:
        case kOpTypeFloat:
            if (IdInfo* type = info(operand(1)))
                type->size = operand(2) / 8;
            break;
        case kOpTypeVector:
        case kOpTypeMatrix:
            // Vectors and matrices share a layout of element id and count: four 4-byte floats make
            // 16 bytes, and four such columns make 64.
            if (IdInfo* type = info(operand(1)))
                if (const IdInfo* element = info(operand(2)))
                    type->size = element->size * operand(3);
            break;
        case kOpTypeArray:
            if (IdInfo* type = info(operand(1)))
                if (const IdInfo* element = info(operand(2)))
                    if (const IdInfo* length = info(operand(3)))
                        type->size = uint64_t(type->stride != 0 ? type->stride : element->size) * length->value;
            break;
        case kOpTypeStruct:
            if (IdInfo* type = info(operand(1)))
            {
                // The size is the furthest member end, not a sum, so gaps count and member order
                // does not matter: a 64-byte matrix at 0 and a float at 64 give 68.
                uint64_t end = 0;
                for (uint32_t member = 0; member + 2 < count; ++member)
                {
                    const IdInfo* memberType = info(operand(member + 2));
                    uint64_t offset = 0;
                    for (const MemberOffset& entry : offsets)
                        if (entry.structId == operand(1) && entry.member == member)
                            offset = entry.offset;
                    const uint64_t memberEnd = offset + (memberType != nullptr ? memberType->size : 0);
                    end = memberEnd > end ? memberEnd : end;
                }
                type->size = end;
            }
            break;
        case kOpTypePointer:
            if (IdInfo* type = info(operand(1)))
            {
                type->isPointer = 1;
                type->storage = operand(2);
                type->pointee = operand(3);
            }
            break;
        case kOpConstant:
            // The constant's type is not checked, since array lengths are the one use made of the
            // value.
            if (IdInfo* constant = info(operand(2)))
                constant->value = operand(3);
            break;
        case kOpVariable:
        {
            const IdInfo* pointer = info(operand(1));
            const IdInfo* variable = info(operand(2));
            // Shifting a 32-bit value by 32 or more is undefined, so higher set numbers are left
            // out.
            if (variable != nullptr && variable->set < 32)
                out.descriptorSets |= 1u << variable->set;
            if (pointer != nullptr && pointer->isPointer != 0 && operand(3) == kStorageClassPushConstant)
                if (const IdInfo* block = info(pointer->pointee))
                {
                    // Sizes are kept in 64 bits, so they are capped before the cast; otherwise a
                    // huge block would wrap round to a small number.
                    const uint64_t bytesRead = block->size < 0xFFFFFFFFull ? block->size : 0xFFFFFFFFull;
                    if (bytesRead > out.pushConstantBytes)
                        out.pushConstantBytes = static_cast<uint32_t>(bytesRead);
                }
            break;
        }
        default:
            break;
        }
        at += count;
    }
    return out;
}

} // namespace foundation::shaders
