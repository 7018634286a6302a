#include "Foundation/ScriptAngelScript/AngelScriptBlob.h"

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Sha256.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Script/ScriptBlobBytes.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"

#include <angelscript.h>

#include <cstring>
#include <string>

namespace foundation::script {

using namespace AngelScript;

namespace {

constexpr uint8_t kEnvelopeMagic[4] = {'E', 'A', 'S', 'B'};
constexpr uint32_t kEnvelopeVersion = 1;
// magic, envelope version, bytecode version, surface hash, bytecode length
constexpr uint64_t kEnvelopeHeaderSize = 4 + 4 + 4 + 8 + 4;
constexpr uint64_t kEnvelopeChecksumSize = 8;
// The library writes 32-bit counts; a longer module could not be read back anyway.
constexpr uint64_t kMaxBytecodeSize = 0xffffffffull;
constexpr const char* kBlobModuleName = "__blobcompile";
constexpr const char* kBlobPreludeSection = "__coroutine_support";

// The library's binary stream over a byte array: writes append to `target`, reads take the next
// bytes of `source` and fail, copying nothing, when fewer remain.
class ByteBufferStream final : public asIBinaryStream
{
public:
    explicit ByteBufferStream(Array<uint8_t>& target) noexcept
        : m_target(&target), m_source(target.Data(), target.Size())
    {
    }
    explicit ByteBufferStream(Span<const uint8_t> source) noexcept : m_source(source) {}

    int Write(const void* ptr, asUINT size) override
    {
        if (size == 0)
            return 0;
        if (!m_target)
            return -1;
        const uint64_t at = m_target->Size();
        m_target->Resize(at + size);
        std::memcpy(m_target->Data() + at, ptr, size);
        m_source = Span<const uint8_t>(m_target->Data(), m_target->Size());
        return 0;
    }
    int Read(void* ptr, asUINT size) override
    {
        if (size == 0)
            return 0;
        if (size > m_source.Size() - m_position)
            return -1;
        std::memcpy(ptr, m_source.Data() + m_position, size);
        m_position += size;
        return 0;
    }

private:
    Array<uint8_t>* m_target = nullptr;
    Span<const uint8_t> m_source;
    uint64_t m_position = 0;
};

// Feeds registration texts into one FNV-1a hash, each closed by a separator so that neighbours
// cannot run into each other.
class SurfaceHasher
{
public:
    void Text(const char* text)
    {
        if (text)
            m_hash = core::Fnv1a64(reinterpret_cast<const unsigned char*>(text), std::strlen(text), m_hash);
        Separator();
    }
    void Number(int64_t value)
    {
        const std::string text = std::to_string(value);
        Text(text.c_str());
    }
    void Function(asIScriptFunction* function) { Text(function ? function->GetDeclaration(true, true, true) : ""); }
    uint64_t Value() const noexcept { return m_hash; }

private:
    void Separator()
    {
        const unsigned char separator = '\n';
        m_hash = core::Fnv1a64(&separator, 1, m_hash);
    }
    uint64_t m_hash = core::kFnv1a64OffsetBasis;
};

void HashObjectType(SurfaceHasher& hash, asITypeInfo* type)
{
    hash.Text(type->GetNamespace());
    hash.Text(type->GetName());
    hash.Number(static_cast<int64_t>(type->GetFlags()));
    for (asUINT i = 0; i < type->GetBehaviourCount(); ++i)
    {
        asEBehaviours behaviour = asBEHAVE_CONSTRUCT;
        asIScriptFunction* function = type->GetBehaviourByIndex(i, &behaviour);
        hash.Number(behaviour);
        hash.Function(function);
    }
    for (asUINT i = 0; i < type->GetFactoryCount(); ++i)
        hash.Function(type->GetFactoryByIndex(i));
    for (asUINT i = 0; i < type->GetMethodCount(); ++i)
        hash.Function(type->GetMethodByIndex(i, false));
    for (asUINT i = 0; i < type->GetPropertyCount(); ++i)
        hash.Text(type->GetPropertyDeclaration(i, true));
}

// A digest is already uniform: its first eight bytes serve as the slot hash.
struct DigestSlotHash
{
    uint64_t operator()(const core::Sha256Digest& digest) const noexcept
    {
        uint64_t h = 0;
        std::memcpy(&h, digest.bytes, sizeof(h));
        return h;
    }
};

// The envelopes this process made, for every manager and thread alike. One digest per compiled
// module: the set grows with the process's own compiles, never with what content holds.
class MadeEnvelopes
{
public:
    void Remember(Span<const uint8_t> envelope)
    {
        const core::Sha256Digest digest = core::Sha256Of(envelope);
        m_mutex.Lock();
        m_digests.Insert(digest);
        m_mutex.Unlock();
    }
    bool Knows(Span<const uint8_t> envelope)
    {
        const core::Sha256Digest digest = core::Sha256Of(envelope);
        m_mutex.Lock();
        const bool known = m_digests.Contains(digest);
        m_mutex.Unlock();
        return known;
    }

private:
    core::Mutex m_mutex;
    core::HashSet<core::Sha256Digest, DigestSlotHash> m_digests;
};

MadeEnvelopes& EnvelopesMadeHere()
{
    static MadeEnvelopes s_made;
    return s_made;
}

} // namespace

bool AngelScriptBlobMadeHere(Span<const uint8_t> envelope) { return EnvelopesMadeHere().Knows(envelope); }

uint32_t AngelScriptBytecodeVersion() noexcept { return ANGELSCRIPT_VERSION; }

uint64_t AngelScriptSurfaceHash(asIScriptEngine* engine)
{
    SurfaceHasher hash;
    if (!engine)
        return hash.Value();
    for (asUINT i = 0; i < engine->GetObjectTypeCount(); ++i)
        if (asITypeInfo* type = engine->GetObjectTypeByIndex(i))
            HashObjectType(hash, type);
    for (asUINT i = 0; i < engine->GetEnumCount(); ++i)
    {
        asITypeInfo* type = engine->GetEnumByIndex(i);
        if (!type)
            continue;
        hash.Text(type->GetNamespace());
        hash.Text(type->GetName());
        for (asUINT v = 0; v < type->GetEnumValueCount(); ++v)
        {
            int value = 0;
            hash.Text(type->GetEnumValueByIndex(v, &value));
            hash.Number(value);
        }
    }
    for (asUINT i = 0; i < engine->GetFuncdefCount(); ++i)
        if (asITypeInfo* type = engine->GetFuncdefByIndex(i))
            hash.Function(type->GetFuncdefSignature());
    for (asUINT i = 0; i < engine->GetGlobalFunctionCount(); ++i)
        hash.Function(engine->GetGlobalFunctionByIndex(i));
    for (asUINT i = 0; i < engine->GetGlobalPropertyCount(); ++i)
    {
        const char* name = nullptr;
        const char* nameSpace = nullptr;
        int typeId = 0;
        bool isConst = false;
        if (engine->GetGlobalPropertyByIndex(i, &name, &nameSpace, &typeId, &isConst) < 0)
            continue;
        hash.Text(nameSpace);
        hash.Text(name);
        hash.Text(engine->GetTypeDeclaration(typeId, true));
        hash.Number(isConst ? 1 : 0);
    }
    return hash.Value();
}

Array<uint8_t> MakeAngelScriptBlobEnvelope(Span<const uint8_t> bytecode, uint64_t surfaceHash)
{
    Array<uint8_t> out;
    out.Reserve(kEnvelopeHeaderSize + bytecode.Size() + kEnvelopeChecksumSize);
    for (uint8_t b : kEnvelopeMagic)
        out.PushBack(b);
    AppendLittleEndian(out, kEnvelopeVersion, 4);
    AppendLittleEndian(out, AngelScriptBytecodeVersion(), 4);
    AppendLittleEndian(out, surfaceHash, 8);
    AppendLittleEndian(out, bytecode.Size(), 4);
    for (uint8_t b : bytecode)
        out.PushBack(b);
    AppendLittleEndian(out, core::Fnv1a64(out.Data(), out.Size()), 8);
    return out;
}

const char* ReadAngelScriptBlobEnvelope(Span<const uint8_t> bytes, uint64_t surfaceHash,
                                        Span<const uint8_t>& bytecode) noexcept
{
    if (bytes.Size() < kEnvelopeHeaderSize + kEnvelopeChecksumSize)
        return "too short";
    const uint8_t* at = bytes.Data();
    if (std::memcmp(at, kEnvelopeMagic, sizeof(kEnvelopeMagic)) != 0)
        return "not an engine script blob";
    if (ReadLittleEndian(at + 4, 4) != kEnvelopeVersion)
        return "unsupported envelope version";
    if (ReadLittleEndian(at + 8, 4) != AngelScriptBytecodeVersion())
        return "bytecode of another library version";
    if (ReadLittleEndian(at + 12, 8) != surfaceHash)
        return "compiled against a different bound API";
    const uint64_t length = ReadLittleEndian(at + 20, 4);
    if (length == 0 || length != bytes.Size() - kEnvelopeHeaderSize - kEnvelopeChecksumSize)
        return "length does not match";
    const uint64_t covered = kEnvelopeHeaderSize + length;
    if (ReadLittleEndian(at + covered, 8) != core::Fnv1a64(at, covered))
        return "checksum mismatch";
    bytecode = Span<const uint8_t>(at + kEnvelopeHeaderSize, length);
    return nullptr;
}

int SaveModuleBytecode(asIScriptModule* module, Array<uint8_t>& out)
{
    if (!module)
        return asINVALID_ARG;
    ByteBufferStream stream(out);
    const int result = module->SaveByteCode(&stream, false);
    if (result >= 0 && out.Size() > kMaxBytecodeSize)
        return asERROR;
    return result;
}

int LoadModuleBytecode(asIScriptModule* module, Span<const uint8_t> bytecode)
{
    if (!module)
        return asINVALID_ARG;
    ByteBufferStream stream(bytecode);
    return module->LoadByteCode(&stream);
}

core::RefPtr<IScriptBlob> AngelScriptBlobFromModule(void* module, core::IAllocator& allocator)
{
    auto* engineModule = static_cast<asIScriptModule*>(module);
    if (!engineModule)
        return core::RefPtr<IScriptBlob>();
    Array<uint8_t> bytecode;
    if (SaveModuleBytecode(engineModule, bytecode) < 0)
        return core::RefPtr<IScriptBlob>();
    core::RefPtr<AngelScriptScriptBlob> blob = core::MakeRef<AngelScriptScriptBlob>(allocator);
    if (!blob)
        return core::RefPtr<IScriptBlob>();
    const Array<uint8_t> envelope = MakeAngelScriptBlobEnvelope(
        Span<const uint8_t>(bytecode.Data(), bytecode.Size()), AngelScriptSurfaceHash(engineModule->GetEngine()));
    blob->SetBytecode(envelope.Data(), envelope.Size());
    EnvelopesMadeHere().Remember(Span<const uint8_t>(envelope.Data(), envelope.Size()));
    return core::RefPtr<IScriptBlob>(static_cast<core::RefPtr<AngelScriptScriptBlob>&&>(blob));
}

// --- manager side ----------------------------------------------------------------------------------------

core::RefPtr<IScriptBlob> AngelScriptManager::CreateBlob()
{
    return core::RefPtr<IScriptBlob>(core::MakeRef<AngelScriptScriptBlob>(MemoryAllocator()));
}

Result<core::RefPtr<IScriptBlob>, ErrorCode> AngelScriptManager::CompileToBlob(StringView source, StringView name)
{
    // Blobs load only against the surface they were compiled with, which contexts finalise first.
    FinalizeTypes();
    if (!m_engine)
        return ErrorCode::Internal;
    // No handler: a compile for tools reports its errors on standard error.
    BeginMessageCapture();
    if (RefuseTooDeepSources(Span<const StringView>(&name, 1), Span<const StringView>(&source, 1)))
    {
        EndMessageCapture(nullptr, ScriptErrorKind::Compile);
        return ErrorCode::InvalidArgument;
    }
    asIScriptModule* module = m_engine->GetModule(kBlobModuleName, asGM_ALWAYS_CREATE);
    if (!module)
    {
        EndMessageCapture(nullptr, ScriptErrorKind::Compile);
        return ErrorCode::Internal;
    }
    const std::string section(reinterpret_cast<const char*>(name.Data()), name.Size());
    AddScriptSection(module, section.c_str(), source);
    AddScriptSection(module, kBlobPreludeSection, AngelScriptCoroutineModulePrelude());
    const int built = module->Build();
    EndMessageCapture(nullptr, ScriptErrorKind::Compile);
    if (built < 0)
    {
        module->Discard();
        return ErrorCode::InvalidArgument;
    }
    core::RefPtr<IScriptBlob> blob = AngelScriptBlobFromModule(module, MemoryAllocator());
    module->Discard();
    if (!blob)
        return ErrorCode::Internal;
    return blob;
}

} // namespace foundation::script
