#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"
#include "Foundation/ScriptAngelScript/AngelScriptDebugger.h"
#include "Foundation/ScriptAngelScript/AngelScriptBlob.h"

#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <angelscript.h>

#include <cstring>
#include <string>

namespace foundation::script {

using namespace AngelScript;

namespace {

using angelscript_detail::kCategory;
constexpr const char* kPreludeSection = "__coroutine_support";

using angelscript_detail::ViewOfText;

std::string StdOf(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

bool SameName(const char* name, StringView wanted) noexcept { return name && ViewOfText(name) == wanted; }

// Engine contexts from the pool go back to it reusable: a suspended or aborted one is cleaned up
// first, or the next Prepare on it would fail.
void ReturnEngineContext(asIScriptEngine* engine, asIScriptContext* context)
{
    if (context->GetState() == asEXECUTION_SUSPENDED)
        context->Abort();
    engine->ReturnContext(context);
}

} // namespace

// --- blob ---------------------------------------------------------------------------------------------

core::TypeInfo const& AngelScriptScriptBlob::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<AngelScriptScriptBlob>("AngelScriptScriptBlob", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

void AngelScriptScriptBlob::SetBytecode(const uint8_t* bytes, uint64_t size)
{
    m_bytecode.Clear();
    m_bytecode.ResizeForOverwrite(size);
    if (size != 0)
        std::memcpy(m_bytecode.Data(), bytes, size);
}

void AngelScriptScriptBlob::Serialize(core::ISerializer& s)
{
    s.Key("bytecode");
    core::Serialize(s, m_bytecode);
}

// --- manager side --------------------------------------------------------------------------------------

core::RefPtr<IScriptContext> AngelScriptManager::CreateContext()
{
    FinalizeTypes();
    if (!m_engine)
        return core::RefPtr<IScriptContext>();
    core::RefPtr<AngelScriptContext> context =
        core::MakeRef<AngelScriptContext>(MemoryAllocator(), core::RefPtr<AngelScriptManager>(this), m_nextContextId);
    if (!context)
        return core::RefPtr<IScriptContext>();
    ++m_nextContextId;
    return core::RefPtr<IScriptContext>(static_cast<core::RefPtr<AngelScriptContext>&&>(context));
}

// --- context ------------------------------------------------------------------------------------------

core::TypeInfo const& AngelScriptContext::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<AngelScriptContext>("AngelScriptContext", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

AngelScriptContext::AngelScriptContext(core::RefPtr<AngelScriptManager> manager, uint32_t number)
    : m_manager(static_cast<core::RefPtr<AngelScriptManager>&&>(manager)), m_name(core::Format(u8"ctx{}", number))
{
}

AngelScriptContext::~AngelScriptContext()
{
    for (AngelScriptDelegate* delegate : m_delegates)
        delegate->Detach();
    m_delegates.Clear();
    m_manager->DropCoroutinesOf(this);
    for (asIScriptModule* module : m_modules)
        module->Discard();
    m_modules.Clear();
}

void AngelScriptContext::UntrackDelegate(AngelScriptDelegate* delegate)
{
    for (uint64_t i = 0; i < m_delegates.Size(); ++i)
        if (m_delegates[i] == delegate)
        {
            m_delegates.RemoveAt(i);
            return;
        }
}

void AngelScriptContext::ReportError(ScriptErrorKind kind, StringView section, int32_t line, StringView message)
{
    if (!m_errorHandler)
    {
        const String escaped = core::EscapeForLog(message);
        (void)core::sys::ConsoleWriteError(escaped.Data(), escaped.Size());
        return;
    }
    ScriptError error;
    error.kind = kind;
    error.source = section;
    error.line = line;
    error.message = message;
    m_errorHandler->OnError(error);
}

void AngelScriptContext::ReportException(asIScriptContext* engineContext)
{
    const char* section = nullptr;
    const int line = engineContext->GetExceptionLineNumber(nullptr, &section);
    StringView text = ViewOfText(engineContext->GetExceptionString());
    // The library and its array add-on say so in their own words; a script reads the same text
    // from either backend.
    if (text == StringView(u8"Out of memory"))
        text = ViewOfText(kScriptMemoryText);
    ReportError(ScriptErrorKind::Runtime, ViewOfText(section), line, text);
}

// --- loading --------------------------------------------------------------------------------------------

void AddScriptSection(asIScriptModule* module, const char* name, StringView source)
{
    if (!source.IsEmpty())
        module->AddScriptSection(name, reinterpret_cast<const char*>(source.Data()), source.Size());
}

String AngelScriptContext::NextModuleName() { return core::Format(u8"{}:{}", m_name.GetView(), m_moduleCounter++); }

core::Status AngelScriptContext::BuildModule(String const& moduleName, Span<const StringView> sectionNames,
                                             Span<const StringView> sources, asIScriptModule** built)
{
    m_manager->BeginMessageCapture();
    if (m_manager->RefuseTooDeepSources(sectionNames, sources))
    {
        m_manager->EndMessageCapture(m_errorHandler, ScriptErrorKind::Compile);
        return ErrorCode::InvalidArgument;
    }
    asIScriptEngine* engine = m_manager->Engine();
    asIScriptModule* module = engine->GetModule(StdOf(moduleName.GetView()).c_str(), asGM_ALWAYS_CREATE);
    if (!module)
    {
        m_manager->EndMessageCapture(m_errorHandler, ScriptErrorKind::Compile);
        return ErrorCode::Internal;
    }
    for (uint64_t i = 0; i < sources.Size(); ++i)
        AddScriptSection(module, StdOf(sectionNames[i]).c_str(), sources[i]);
    AddScriptSection(module, kPreludeSection, AngelScriptCoroutineModulePrelude());
    int result;
    {
        ScriptCallScope scope(this);
        result = module->Build();
    }
    m_manager->EndMessageCapture(m_errorHandler, ScriptErrorKind::Compile);
    if (result < 0)
    {
        module->Discard();
        return ErrorCode::InvalidArgument;
    }
    *built = module;
    return core::Status();
}

core::Status AngelScriptContext::InitialiseGlobals(asIScriptModule* module)
{
    // The manager builds with initialisation deferred, so global initialisers run here as an entry
    // like any other: under the instruction budget and the memory account.
    asIScriptEngine* engine = m_manager->Engine();
    asIScriptContext* engineContext = engine->RequestContext();
    if (!engineContext)
        return ErrorCode::Internal;
    m_manager->BeginMessageCapture();
    int result = 0;
    {
        ScriptCallScope scope(this);
        result = m_manager->InitialiseModuleGlobals(module, engineContext, this);
    }
    m_manager->EndMessageCapture(m_errorHandler, ScriptErrorKind::Runtime);
    ReturnEngineContext(engine, engineContext);
    return result < 0 ? core::Status(ErrorCode::Internal) : core::Status();
}

void AngelScriptContext::ForgetModule(asIScriptModule* module)
{
    for (uint64_t i = 0; i < m_modules.Size(); ++i)
        if (m_modules[i] == module)
        {
            m_modules.RemoveAt(i);
            break;
        }
    if (m_mainModule == module)
        m_mainModule = m_modules.IsEmpty() ? nullptr : m_modules.Back();
    module->Discard();
}

core::Status AngelScriptContext::FinishModule(asIScriptModule* module)
{
    if (const core::Status globals = InitialiseGlobals(module); !globals.IsOk())
    {
        module->Discard();
        return globals;
    }
    m_modules.PushBack(module);
    m_mainModule = module;
    asIScriptFunction* main = module->GetFunctionByName("main");
    if (!main)
        return core::Status();
    if (!ExecuteCall(main, nullptr, Span<const Variant>()))
        return ErrorCode::Internal;
    return core::Status();
}

core::Status AngelScriptContext::Load(StringView source, StringView name)
{
    const String moduleName = NextModuleName();
    asIScriptModule* module = nullptr;
    if (const core::Status built = BuildModule(moduleName, Span<const StringView>(&name, 1),
                                               Span<const StringView>(&source, 1), &module);
        !built.IsOk())
        return built;
    return FinishModule(module);
}

core::Status AngelScriptContext::LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName)
{
    Array<StringView> names;
    Array<StringView> sources;
    for (const BehaviorModuleClass& c : classes)
    {
        if (!c.bytecode.IsEmpty())
        {
            const core::Status loaded = LoadClassBytecode(c.bytecode, c.sourceName.IsEmpty() ? moduleName : c.sourceName);
            // Refused bytecode beside its source is only stale or foreign: the source builds instead.
            if (loaded.IsOk() || loaded.Code() != ErrorCode::InvalidArgument || c.source.IsEmpty())
            {
                if (!loaded.IsOk())
                    return loaded;
                continue;
            }
        }
        names.PushBack(c.sourceName.IsEmpty() ? moduleName : c.sourceName);
        sources.PushBack(c.source);
    }
    if (sources.IsEmpty())
        return core::Status();
    asIScriptModule* module = nullptr;
    if (const core::Status built = BuildModule(String(moduleName), Span<const StringView>(names.Data(), names.Size()),
                                               Span<const StringView>(sources.Data(), sources.Size()), &module);
        !built.IsOk())
        return built;
    asIScriptModule* previous = m_behaviorModule;
    const core::Status finished = FinishModule(module);
    if (!finished.IsOk())
    {
        // A module whose "main" failed stays loaded, as for Load; one whose globals failed is gone.
        bool kept = false;
        for (asIScriptModule* known : m_modules)
            kept |= known == module;
        if (!kept)
            return finished;
    }
    m_behaviorModule = module;
    if (previous && previous != module)
        ForgetModule(previous);
    return finished;
}

core::Status AngelScriptContext::LoadBlob(IScriptBlob& blob)
{
    if (blob.GetType() != &AngelScriptScriptBlob::StaticType())
    {
        ReportError(ScriptErrorKind::Compile, u8"blob", -1, u8"blob: not an AngelScript script blob (made by another backend)");
        return ErrorCode::InvalidArgument;
    }
    return LoadEnvelopedBytecode(static_cast<AngelScriptScriptBlob&>(blob).Bytecode(), u8"blob");
}

core::Status AngelScriptContext::RefuseBytecode(StringView name, const char* why)
{
    const String message = core::Format(u8"{}: not an AngelScript script blob ({})", name, ViewOfText(why));
    ReportError(ScriptErrorKind::Compile, name, -1, message.GetView());
    return ErrorCode::InvalidArgument;
}

core::Status AngelScriptContext::LoadEnvelopedBytecode(Span<const uint8_t> bytes, StringView name)
{
    Span<const uint8_t> bytecode;
    if (const char* why = ReadAngelScriptBlobEnvelope(bytes, AngelScriptSurfaceHash(m_manager->Engine()), bytecode))
        return RefuseBytecode(name, why);
    if (!AngelScriptBlobMadeHere(bytes))
        return RefuseBytecode(name, "bytecode not compiled by this process");
    asIScriptEngine* engine = m_manager->Engine();
    const String moduleName = NextModuleName();
    asIScriptModule* module = engine->GetModule(StdOf(moduleName.GetView()).c_str(), asGM_ALWAYS_CREATE);
    if (!module)
        return ErrorCode::Internal;
    m_manager->BeginMessageCapture();
    int result;
    {
        ScriptCallScope scope(this);
        result = LoadModuleBytecode(module, bytecode);
    }
    m_manager->EndMessageCapture(m_errorHandler, ScriptErrorKind::Compile);
    if (result < 0)
    {
        module->Discard();
        return RefuseBytecode(name, "the library could not load its bytecode");
    }
    return FinishModule(module);
}

core::Status AngelScriptContext::LoadClassBytecode(Span<const uint8_t> bytes, StringView name)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.Data(), static_cast<int64_t>(bytes.Size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    AngelScriptScriptBlob blob;
    blob.Serialize(reader);
    if (!reader.IsOk())
        return RefuseBytecode(name, "not a serialized blob record");
    return LoadEnvelopedBytecode(blob.Bytecode(), name);
}

// --- globals and calls ------------------------------------------------------------------------------------

void AngelScriptContext::SetGlobal(StringView name, const Variant& value)
{
    if (!m_mainModule)
        return;
    const int index = m_mainModule->GetGlobalVarIndexByName(StdOf(name).c_str());
    const char* declaredName = nullptr;
    int typeId = 0;
    if (index < 0 || m_mainModule->GetGlobalVar(static_cast<asUINT>(index), &declaredName, nullptr, &typeId) < 0)
        return;
    void* address = m_mainModule->GetAddressOfGlobalVar(static_cast<asUINT>(index));
    (void)m_manager->WriteTypedAddress(typeId, address, value, {BoxSite::Kind::Global, nullptr, address, declaredName});
}

Variant AngelScriptContext::GetGlobal(StringView name)
{
    if (!m_mainModule)
        return Variant();
    const int index = m_mainModule->GetGlobalVarIndexByName(StdOf(name).c_str());
    int typeId = 0;
    if (index < 0 || m_mainModule->GetGlobalVar(static_cast<asUINT>(index), nullptr, nullptr, &typeId) < 0)
        return Variant();
    return m_manager->VariantFromTypedAddress(typeId, m_mainModule->GetAddressOfGlobalVar(static_cast<asUINT>(index)));
}

asIScriptFunction* AngelScriptContext::FindFunction(StringView name, int argCount) const
{
    asIScriptFunction* anyCount = nullptr;
    for (uint64_t m = m_modules.Size(); m-- > 0;)
    {
        asIScriptModule* module = m_modules[m];
        for (asUINT i = 0; i < module->GetFunctionCount(); ++i)
        {
            asIScriptFunction* function = module->GetFunctionByIndex(i);
            if (!SameName(function->GetName(), name))
                continue;
            if (argCount < 0 || function->GetParamCount() == static_cast<asUINT>(argCount))
                return function;
            if (!anyCount)
                anyCount = function;
        }
    }
    return anyCount;
}

bool AngelScriptContext::HasFunction(StringView name) const { return FindFunction(name, -1) != nullptr; }

Result<Variant, ErrorCode> AngelScriptContext::Call(StringView function, Span<const Variant> arguments)
{
    asIScriptFunction* found = FindFunction(function, static_cast<int>(arguments.Size()));
    if (!found || found->GetParamCount() != arguments.Size())
        return ErrorCode::NotFound;
    return ExecuteCall(found, nullptr, arguments);
}

Result<Variant, ErrorCode> AngelScriptContext::ExecuteCall(asIScriptFunction* function, void* object,
                                                           Span<const Variant> arguments)
{
    asIScriptEngine* engine = m_manager->Engine();
    asIScriptContext* engineContext = function ? engine->RequestContext() : nullptr;
    if (!engineContext)
        return ErrorCode::Internal;
    if (engineContext->Prepare(function) < 0)
    {
        ReturnEngineContext(engine, engineContext);
        return ErrorCode::Internal;
    }
    if (object)
        engineContext->SetObject(object);
    // A call the debugger may hold reads its arguments after this frame is gone: they live on the
    // heap then, and go with the held call.
    AngelScriptDebugger* debugger = m_manager->ActiveDebugger();
    AngelScriptCallSlots frameSlots;
    core::UniquePtr<AngelScriptCallSlots> heldSlots;
    if (debugger)
        heldSlots = core::UniquePtr<AngelScriptCallSlots>(MemoryAllocator().New<AngelScriptCallSlots>(), &MemoryAllocator());
    AngelScriptCallSlots& slots = heldSlots ? *heldSlots : frameSlots;
    m_manager->BindArgsInto(engineContext, function, arguments, slots);
    if (debugger)
        ArmDebugger(*debugger, engineContext, this);
    const int outcome = m_manager->RunEntry(engineContext, this);
    if (debugger)
    {
        if (outcome == asEXECUTION_SUSPENDED && AdoptDebuggerSuspension(*debugger, engineContext, heldSlots))
            return ErrorCode::Internal; // held: the debugger returns the context when the call ends
        DisarmDebugger(engineContext);
    }
    slots.ReleaseBoxes();
    Result<Variant, ErrorCode> result = ErrorCode::Internal;
    if (outcome == asEXECUTION_FINISHED)
        result = function->GetReturnTypeId() == asTYPEID_VOID
                     ? Variant()
                     : m_manager->VariantFromTypedAddress(function->GetReturnTypeId(),
                                                          engineContext->GetAddressOfReturnValue());
    else if (outcome == asEXECUTION_EXCEPTION)
        ReportException(engineContext);
    ReturnEngineContext(engine, engineContext);
    return result;
}

core::RefPtr<ScriptObject> AngelScriptContext::CreateInstance(StringView className, Span<const Variant> arguments)
{
    const std::string declaration = StdOf(className);
    asITypeInfo* type = nullptr;
    for (uint64_t m = m_modules.Size(); m-- > 0 && !type;)
        type = m_modules[m]->GetTypeInfoByDecl(declaration.c_str());
    if (!type)
        return core::RefPtr<ScriptObject>();
    asIScriptFunction* factory = nullptr;
    for (asUINT i = 0; i < type->GetFactoryCount() && !factory; ++i)
    {
        asIScriptFunction* candidate = type->GetFactoryByIndex(i);
        if (arguments.Size() == 1)
        {
            int typeId = 0;
            // A copy factory takes the class itself; one argument means a value for the class.
            if (candidate->GetParamCount() == 1 && candidate->GetParam(0, &typeId) >= 0 &&
                (typeId & ~(asTYPEID_OBJHANDLE | asTYPEID_HANDLETOCONST)) != type->GetTypeId())
                factory = candidate;
        }
        else if (candidate->GetParamCount() == arguments.Size())
            factory = candidate;
    }
    if (!factory)
        return core::RefPtr<ScriptObject>();
    asIScriptEngine* engine = m_manager->Engine();
    asIScriptContext* engineContext = engine->RequestContext();
    if (!engineContext)
        return core::RefPtr<ScriptObject>();
    if (engineContext->Prepare(factory) < 0)
    {
        ReturnEngineContext(engine, engineContext);
        return core::RefPtr<ScriptObject>();
    }
    AngelScriptCallSlots slots;
    m_manager->BindArgsInto(engineContext, factory, arguments, slots);
    const int outcome = m_manager->RunEntry(engineContext, this);
    slots.ReleaseBoxes();
    asIScriptObject* instance = nullptr;
    if (outcome == asEXECUTION_EXCEPTION)
        ReportException(engineContext);
    else if (outcome == asEXECUTION_FINISHED)
    {
        instance = static_cast<asIScriptObject*>(engineContext->GetReturnObject());
        if (instance)
            instance->AddRef();
    }
    ReturnEngineContext(engine, engineContext);
    if (!instance)
        return core::RefPtr<ScriptObject>();
    core::RefPtr<AngelScriptObject> made =
        core::MakeRef<AngelScriptObject>(MemoryAllocator(), core::RefPtr<AngelScriptContext>(this), instance);
    if (!made)
    {
        instance->Release();
        return core::RefPtr<ScriptObject>();
    }
    return core::RefPtr<ScriptObject>(static_cast<core::RefPtr<AngelScriptObject>&&>(made));
}

// --- objects ----------------------------------------------------------------------------------------------

core::TypeInfo const& AngelScriptObject::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<AngelScriptObject>("AngelScriptObject", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

AngelScriptObject::~AngelScriptObject()
{
    if (m_instance)
        m_instance->Release();
}

Result<Variant, ErrorCode> AngelScriptObject::Invoke(StringView method, Span<const Variant> arguments)
{
    asITypeInfo* type = m_instance ? m_instance->GetObjectType() : nullptr;
    if (!type)
        return ErrorCode::NotFound;
    if (arguments.Size() == 1 && !method.IsEmpty() && method[method.Size() - 1] == u8'=')
    {
        if (SetMemberField(method.SubStr(0, method.Size() - 1), arguments[0]))
            return Variant();
        return ErrorCode::NotFound;
    }
    for (asUINT i = 0; i < type->GetMethodCount(); ++i)
    {
        asIScriptFunction* candidate = type->GetMethodByIndex(i, true);
        if (candidate && SameName(candidate->GetName(), method) && candidate->GetParamCount() == arguments.Size())
            return m_context->ExecuteCall(candidate, m_instance, arguments);
    }
    return ErrorCode::NotFound;
}

bool AngelScriptObject::SetMemberField(StringView name, Variant const& value)
{
    for (asUINT i = 0; i < m_instance->GetPropertyCount(); ++i)
    {
        if (!SameName(m_instance->GetPropertyName(i), name))
            continue;
        const int typeId = m_instance->GetPropertyTypeId(i);
        // A script class's properties log one refusal between them, however many objects it has.
        asITypeInfo* type = m_instance->GetObjectType();
        const BoxSite site{BoxSite::Kind::Property, nullptr, type, m_instance->GetPropertyName(i),
                           type ? type->GetName() : nullptr};
        if (m_context->Manager()->WriteTypedAddress(typeId, m_instance->GetAddressOfProperty(i), value, site))
            return true;
        if ((typeId & asTYPEID_MASK_OBJECT) != 0 && (typeId & asTYPEID_OBJHANDLE) == 0)
        {
            const String escaped = core::EscapeForLog(name);
            core::Logf(core::LogLevel::Warning, kCategory,
                       u8"AngelScript property '{}' is a value member; declare it as a handle ('Type@ {}') to receive a "
                       u8"reflected/resource value",
                       escaped, escaped);
        }
        return false;
    }
    return false;
}

Result<Variant, ErrorCode> AngelScriptObject::GetProperty(StringView name)
{
    for (asUINT i = 0; m_instance && i < m_instance->GetPropertyCount(); ++i)
        if (SameName(m_instance->GetPropertyName(i), name))
            return m_context->Manager()->VariantFromTypedAddress(m_instance->GetPropertyTypeId(i),
                                                                 m_instance->GetAddressOfProperty(i));
    return ErrorCode::NotFound;
}

// --- delegates ----------------------------------------------------------------------------------------------

AngelScriptDelegate::AngelScriptDelegate(core::RefPtr<AngelScriptManager> manager, AngelScriptContext* context,
                                         asIScriptFunction* function) noexcept
    : m_manager(static_cast<core::RefPtr<AngelScriptManager>&&>(manager)), m_context(context), m_function(function)
{
    if (m_function)
        m_function->AddRef();
}

AngelScriptDelegate::~AngelScriptDelegate()
{
    if (m_context)
        m_context->UntrackDelegate(this);
    if (m_function)
        m_function->Release();
}

Result<Variant, ErrorCode> AngelScriptDelegate::Invoke(Span<const Variant> arguments)
{
    if (!m_context || !m_manager || !m_function)
        return ErrorCode::Internal;
    return m_manager->ExecuteDelegate(m_function, arguments, m_context);
}

} // namespace foundation::script
