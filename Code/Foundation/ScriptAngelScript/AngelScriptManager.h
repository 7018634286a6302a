// AngelScriptManager: one engine of the AngelScript library with its string and array add-ons, the
// reflected types the host registers and binds (AngelScriptBinding.cpp), the capture of compiler
// messages into ScriptError reports, the conversions between Variants and the engine's typed memory
// (AngelScriptValues.cpp), the contexts it makes (AngelScriptContext.h) and the coroutines their
// scripts start (AngelScriptCoroutines.cpp).
//
// The engine is made with the library's own version number and runs with the library's defaults,
// but for global initialisers, which the contexts run themselves so that they are entries like any
// other; it declares the coroutine surface (funcdefs ScriptCoroutine and CoroutinePredicate, the
// globals startCoroutine and wait) and the delegate surface (funcdefs Action and ScriptDelegate).
//
// Every entry into script code runs under AngelScriptLimits: a statement budget that the library's
// own work is charged to as well (the line callback aborts the entry past it, reported as "script
// exceeded its instruction budget"), a wall-clock deadline ("script exceeded its time budget") and
// a memory budget over the library's allocations and the script strings' text made while the
// engine's scripts run (past it they fail and the script ends with "not enough memory").
//
// Compiler texts are script text: with an error handler they reach it as ScriptError records (the
// run host's sink escapes them), without one they go to standard error with control characters
// escaped. Warnings and informational messages of the engine are dropped.
//
// Ownership: the manager owns its engine; a BoxedVariant belongs to the script references that
// count it and is freed when the last goes. Threads: the one that drives scripts; no locks.
// The library's types are only forward-declared here: its headers stay in this module's .cpp files.
#pragma once

#include "Foundation/Script/ScriptManager.h"
#include "Foundation/ScriptAngelScript/AngelScriptString.h"

#include <string>

namespace AngelScript {
class asIScriptContext;
class asIScriptEngine;
class asIScriptFunction;
class asIScriptGeneric;
class asIScriptModule;
class asIScriptObject;
class asITypeInfo;
class CScriptArray;
struct asSMessageInfo;
} // namespace AngelScript

namespace foundation::script {

class AngelScriptContext;
class AngelScriptDebugger;

// The most arguments any call into or out of scripts converts; the rest are dropped with a Warning.
inline constexpr uint32_t kMaxArgs = 16;

// The library version engines are created with (2.35.1).
inline constexpr uint32_t kAngelScriptLibraryVersion = 23501;

// The object behind every script handle to a reflected class: a value (owned, or a borrow into
// another object) and a plain count of script references, 1 when made.
struct BoxedVariant
{
    Variant value;
    int refCount = 1;
};

// Where a host value is boxed for a script, for the Warning a value of another class than the one
// declared there logs: the result, an array element of the result or the object of a bound
// `function`, what a factory makes or a compound operator writes into the object it was called on
// (the call fails instead), an argument of a script `function`, or a global or property the host
// writes (`slot` the global's storage or the property's script class, `name` its name, `owner` the
// property's class name). Each function or slot logs its first refusal only.
struct BoxSite
{
    enum class Kind : uint8_t
    {
        Result,
        Self,
        Element,
        Made,
        Argument,
        Global,
        Property,
    };
    Kind kind = Kind::Result;
    AngelScript::asIScriptFunction const* function = nullptr;
    void const* slot = nullptr;
    const char* name = nullptr;
    const char* owner = nullptr;
};

// A new box holding `value`, count 1, from the default allocator; null when that fails.
BoxedVariant* NewBox(Variant value);
void AddRefBox(BoxedVariant* box) noexcept;
// Drops one reference; at zero the value is destroyed and the box freed. Null does nothing.
void ReleaseBox(BoxedVariant* box) noexcept;

// The storage a call into scripts binds its string and reflected-value arguments from. The strings
// are script string values; the boxes are released once after the call.
struct AngelScriptCallSlots
{
    ScriptStringValue strings[kMaxArgs];
    BoxedVariant* boxes[kMaxArgs] = {};

    AngelScriptCallSlots() = default;
    AngelScriptCallSlots(const AngelScriptCallSlots&) = delete;
    AngelScriptCallSlots& operator=(const AngelScriptCallSlots&) = delete;
    ~AngelScriptCallSlots() { ReleaseBoxes(); }
    void ReleaseBoxes() noexcept;
};

// The numeric value of a Variant holding double, float, int, long, unsigned int, unsigned long,
// short, unsigned short, signed char, unsigned char or bool (1 or 0); otherwise `ok` false and 0.
double NumericOf(Variant const& value, bool& ok) noexcept;
// A Variant of the expected numeric type made from `x` (truncating toward zero, then keeping the
// type's low bits; bool: x is not 0); a double Variant for other or no expected types.
Variant CoerceNumber(double x, core::TypeInfo const* expected);
// `value` holds long or unsigned long: its 64 bits narrowed (low bits) or converted to the expected
// type; a copy of `value` for no, the same or a non-numeric expected type.
Variant CoerceInteger(Variant const& value, core::TypeInfo const* expected);

class AngelScriptManager;

// What a registered declaration does, and so which dispatcher serves it.
enum class BindingKind : uint32_t
{
    Factory = 0,
    PropertyGet = 1,
    PropertySet = 2,
    Method = 3,
    ContainerCount = 4,
    ContainerAt = 5,
    ContainerAdd = 6,
    ContainerRemoveAt = 7,
    ContainerMove = 8,
    NestedGet = 9,
    Operator = 10,
    CompoundOperator = 11,
};

// Argument Variants that calls of one primitive-argument method write their numbers into, so a call
// makes no new Variants; `busy` while a call uses them (a nested call of the same method makes its own).
struct PrimitiveArgSlots
{
    Variant values[kMaxArgs];
    bool busy = false;
};

// The reflected member one declaration runs; the auxiliary pointer of its registration. Owned by
// the manager, which frees it only when it goes (the engine keeps the pointer until then).
struct Binding
{
    BindingKind kind = BindingKind::Method;
    AngelScriptManager* manager = nullptr;
    core::TypeInfo const* type = nullptr;
    core::ConstructorInfo const* constructor = nullptr;
    core::PropertyInfo const* property = nullptr;
    core::MethodInfo const* method = nullptr;
    // Whether a parameter takes a reflected class by handle value, so calls have handles to release.
    bool releasesHandles = true;
    // Whether every parameter is a number or bool, declared as itself, so arguments read exactly.
    bool primitiveArgs = false;
    // Whether the method returns a number or bool, declared as itself.
    bool primitiveReturn = false;
    // With primitiveArgs: where each argument lies on the call's stack, in 4-byte units from the
    // first (the library's layout: one unit up to 4 bytes, two for 8), and which are bools.
    uint8_t argUnits[kMaxArgs] = {};
    uint32_t boolArgs = 0;
    // With primitiveArgs on a method; owned by the manager with the binding.
    PrimitiveArgSlots* argSlots = nullptr;
};

// Writes `value` as the return of a bound call declared to return exactly its number or bool type;
// false (nothing written) for any other value, which then takes SetGenericReturn.
bool SetExactPrimitiveReturn(AngelScript::asIScriptGeneric* generic, Variant const& value);

// Argument `index` of a bound call whose parameter is declared as the primitive `type` itself
// (by value), read without asking the engine for its type; empty for other types.
Variant ExactPrimitiveArg(AngelScript::asIScriptGeneric* generic, uint32_t index, core::TypeInfo const* type);
// The same for the argument's address on the call's stack.
Variant ExactPrimitiveValue(void const* address, core::TypeInfo const* type);

// The script name of a reflected primitive ("float", "int64", "string", ...), or null.
const char* PrimitiveDeclName(core::TypeInfo const* type) noexcept;
// Releases the handles a bound call received by value (boxes, function objects); once per call,
// after its arguments are converted.
void ReleaseHandleArgs(AngelScript::asIScriptGeneric* generic, AngelScriptManager const* manager);
// The registered type deriving from `base` whose "displayName" is `name`, else whose name is; null.
core::TypeInfo const* ResolveElementType(core::TypeInfo const& base, StringView name);
// Element `index`: its value, else a borrow of its storage kept alive by `owner`, else empty.
Variant ContainerElementVariant(core::ContainerInfo const& container, core::Instance const& instance, uint64_t index,
                                Variant const& owner);

// The deepest nesting a script's source may have: brackets, statements under if, else, for, while
// and do, and chained conditions and assignments. The library's parser recurses once a level. The
// bound is every backend's, so a script too deep reads the same in either language.
inline constexpr uint32_t kAngelScriptMaxNesting = kScriptMaxNesting;
// The line (from 1) where `source` first nests deeper than kAngelScriptMaxNesting, else 0. Comments
// and string literals are skipped.
uint32_t FindTooDeepNesting(StringView source) noexcept;
// The longest name (of a type, function or variable) a script may give: the library takes a type
// name of 100 characters or more for a damaged type record and aborts the process.
inline constexpr uint64_t kAngelScriptMaxNameBytes = 99;
// The line (from 1) of the first name in `source` longer than kAngelScriptMaxNameBytes, else 0.
// Comments and string literals are skipped.
uint32_t FindTooLongName(StringView source) noexcept;
// Registers "array<T>" and the default array type over the array add-on's class, its looping
// methods charged to the running entry's budget; false (nothing registered) where the library
// offers only its generic calling convention.
bool RegisterChargedScriptArray(AngelScript::asIScriptEngine* engine);

// What one entry into script code may spend: statements (counted by the line callback, with the
// library work they cause), wall-clock time, and the bytes of the allocations the library and the
// script string type make while scripts of the engine run.
struct AngelScriptLimits
{
    uint64_t instructionBudget = 100'000'000; // statements per entry
    uint64_t memoryBudget = 256ull << 20;     // live bytes allocated while scripts ran
    double deadlineSeconds = 10.0;            // wall clock per outermost entry
};

// The bytes counted against one engine; shared by the manager and every block counted to it, so
// a block freed after its manager still finds its account.
struct AngelScriptMemoryAccount;

class AngelScriptManager final : public IScriptManager
{
public:
    struct RegisteredType
    {
        core::TypeInfo const* type = nullptr;
        int typeId = 0; // the engine's id of the declared class or enum
    };

    struct CapturedMessage
    {
        String section;
        int row = 0;
        String message;
    };

    // A script coroutine: its own engine context, the time left to wait, the object of a method
    // delegate it runs (one reference held) and the script context current when it started (it
    // drops its coroutines when it goes, so the owner is never made current after it is gone).
    struct Coroutine
    {
        AngelScript::asIScriptContext* context = nullptr;
        double waitSeconds = 0.0;
        void* object = nullptr;
        AngelScript::asITypeInfo* objectType = nullptr;
        AngelScriptContext* owner = nullptr;
    };

    // Engine() is null when the library refuses `libraryVersion` or cannot make an engine; such a
    // manager does nothing (the factories return null for it).
    explicit AngelScriptManager(uint32_t libraryVersion = kAngelScriptLibraryVersion);
    ~AngelScriptManager() override;
    AngelScriptManager(const AngelScriptManager&) = delete;
    AngelScriptManager& operator=(const AngelScriptManager&) = delete;

    // Each pointer once, in call order; after finalisation the type is bound at once.
    void RegisterType(const core::TypeInfo& type) override;
    // Once: the two name checks, then every registered type is declared and bound.
    void FinalizeTypes() override;
    // Finalises the types; contexts are numbered from 0 and named "ctx{N}".
    core::RefPtr<IScriptContext> CreateContext() override;
    // One full cycle of the engine's garbage collector.
    void CollectGarbage() override;
    // Coroutines and the debugger, plus bits 3 and 4.
    uint32_t Capabilities() const override { return 27; }
    // Counts every coroutine's wait down by `dt` and resumes those ready (0.0001 s or less left).
    void AdvanceCoroutines(double dt) override;
    // Drops the coroutines of method delegates bound to `object`'s instance.
    void CancelCoroutinesFor(ScriptObject& object) override;
    // An AngelScriptDebugger (AngelScriptDebugger.h) on the manager's allocator, the active one
    // until it goes; none for a manager without an engine.
    core::UniquePtr<IScriptDebugger> CreateDebugger() override;

    // "main" is not run: the module "__blobcompile" is built from `source` (the section `name`)
    // and the prelude, saved into an enveloped blob and discarded. Compile errors go to standard
    // error (InvalidArgument); no engine, no module or a failed save: Internal.
    Result<core::RefPtr<IScriptBlob>, ErrorCode> CompileToBlob(StringView source, StringView name) override;
    // An empty AngelScriptScriptBlob; null when the allocation fails.
    core::RefPtr<IScriptBlob> CreateBlob() override;
    // Every declared type in declaration order with its properties, methods and operators as the
    // binding declares them; enums without members. For tools: nothing in the player lists.
    Array<ScriptApiType> DescribeBoundApi() const override;
    // Appends a method's display text ("Vec@ Vec::Make(float x)"); false when a type of it cannot be
    // expressed.
    bool BuildMemberSignature(String& text, core::TypeInfo const& type, core::MethodInfo const& method) const;
    // Appends an operator's display text ("Vec + Vec@ -> Vec@ (and +=)"); false unless the method is
    // an operator the binding declares on `type`.
    bool BuildOperatorSignature(String& text, core::TypeInfo const& type, core::MethodInfo const& method) const;

    // The budgets of later entries.
    void SetLimits(AngelScriptLimits const& limits) noexcept;
    AngelScriptLimits const& Limits() const noexcept { return m_limits; }
    // Bytes of the library's live allocations made while this engine's scripts ran.
    uint64_t CountedBytes() const noexcept;

    // --- contexts, delegates and coroutines (AngelScriptContext.cpp, AngelScriptCoroutines.cpp).
    // Runs (or resumes) `engineContext` with `owner` current; the result of Execute.
    int RunEntry(AngelScript::asIScriptContext* engineContext, AngelScriptContext* owner);
    // Runs a script function for a delegate; exceptions are reported to `owner`, Internal.
    Result<Variant, ErrorCode> ExecuteDelegate(AngelScript::asIScriptFunction* function, Span<const Variant> arguments,
                                               AngelScriptContext* owner);
    // A delegate Variant of `function` on the current script context; empty without one.
    Variant MakeDelegateVariant(AngelScript::asIScriptFunction* function) const;
    // A coroutine of `function` (a method delegate runs on its object), run at once until it waits.
    void StartCoroutine(AngelScript::asIScriptFunction* function);
    // The running coroutine waits `seconds`; the active engine context is suspended either way.
    void CoroutineWaitCurrent(float seconds);
    Span<const Coroutine> Coroutines() const noexcept { return Span<const Coroutine>(m_coroutines.Data(), m_coroutines.Size()); }
    // Global initialisers of a module built or loaded with initialisation deferred, on `engineContext`.
    int InitialiseModuleGlobals(AngelScript::asIScriptModule* module, AngelScript::asIScriptContext* engineContext,
                                AngelScriptContext* owner);
    // Drops every coroutine started under `owner`.
    void DropCoroutinesOf(AngelScriptContext const* owner) noexcept;

    AngelScript::asIScriptEngine* Engine() const noexcept { return m_engine; }
    int StringTypeId() const noexcept { return m_stringTypeId; }
    Span<core::TypeInfo const* const> RegisteredTypes() const noexcept
    {
        return Span<core::TypeInfo const* const>(m_registeredTypes.Data(), m_registeredTypes.Size());
    }
    // Records that `type` became the engine type `typeId` (a script class or enum).
    void AddDeclaredType(core::TypeInfo const* type, int typeId);
    // The type of the first declared entry whose id is `typeId` without the handle flags, or null.
    core::TypeInfo const* TypeInfoForTypeId(int typeId) const noexcept;
    bool IsDeclared(core::TypeInfo const* type) const noexcept;

    void SetActiveDebugger(AngelScriptDebugger* debugger) noexcept { m_activeDebugger = debugger; }
    AngelScriptDebugger* ActiveDebugger() const noexcept { return m_activeDebugger; }

    // Around every build and bytecode load: compiler errors are collected, then handed to the
    // handler as `kind` records (section, row, text) or written bare to standard error.
    void BeginMessageCapture() noexcept;
    void EndMessageCapture(IScriptErrorHandler* handler, ScriptErrorKind kind);
    bool IsCapturingMessages() const noexcept { return m_capturingMessages; }
    // While capturing: a compile error "nesting is deeper than 200 levels" at its line for each
    // source that nests too deep for the library's parser, else "a name is longer than 99
    // characters" for one with a name the library would abort on; true when there was one, and
    // the sources must not be built.
    bool RefuseTooDeepSources(Span<const StringView> sectionNames, Span<const StringView> sources);
    // The engine's message callback; `self` is the manager.
    static void OnMessage(AngelScript::asSMessageInfo const* message, void* self);

    // --- conversions (AngelScriptValues.cpp); all run inside script calls on the scripting thread.
    // An argument of a bound call converted for a parameter of type `expected` (may be null).
    Variant ValueFromArg(AngelScript::asIScriptGeneric* generic, uint32_t index,
                         core::TypeInfo const* expected) const;
    // A script array argument as a Variant holding Array<Variant>; empty for a null array.
    Variant ListFromArg(AngelScript::asIScriptGeneric* generic, uint32_t index,
                        core::TypeInfo const* container) const;
    // One value at `address` of engine type `typeId` (an array element) for `expected`.
    Variant ValueFromAddress(int typeId, void const* address, core::TypeInfo const* expected) const;
    // A return value, global, member or local: bool stays bool, other numbers become double.
    Variant VariantFromTypedAddress(int typeId, void const* address) const;
    // Writes the return value of a bound call; reflected arrays become new script arrays. A value
    // for a reflected class handle is boxed only when it is of that class (see HoldsDeclared).
    void SetGenericReturn(AngelScript::asIScriptGeneric* generic, Variant const& value) const;
    // Whether `value` is empty, of `declared` or of a type derived from it. Every box the host makes
    // for a script passes this: a Variant's type is only what its maker promised, and a value of
    // another type behind a handle would reach native code as the wrong object. The first refusal
    // at each site logs one Warning naming both types.
    bool HoldsDeclared(BoxSite const& site, core::TypeInfo const* declared, Variant const& value) const;
    // A new script array of `arrayType` holding the elements of `value` (whose type has a
    // ContainerInfo), answered by the bound `function`; an element of another class than a
    // reflected element type declares is a null handle (see HoldsDeclared), one that is no number
    // in a numeric array 0. Null for arrays of arrays and when it cannot be made. Each function
    // logs one Warning for each of these faults, the first time it answers one.
    AngelScript::CScriptArray* BuildScriptArray(AngelScript::asITypeInfo* arrayType, core::TypeInfo const* valueType,
                                                Variant const& value,
                                                AngelScript::asIScriptFunction const* function) const;
    // Stores a number into element `index` of a numeric script array; false (0 stored) when the
    // value is not a number.
    static bool WriteScalarElement(AngelScript::CScriptArray* array, uint32_t index, int elementTypeId,
                                   Variant const& value);
    // Writes the global or member `site` names; false (nothing written) when the value does not fit
    // the type. A handle to a reflected class given a value of another class is cleared, and false.
    bool WriteTypedAddress(int typeId, void* address, Variant const& value, BoxSite const& site) const;
    // Binds the arguments of a call into scripts on `context` (prepared with `function`): at most
    // kMaxArgs, strings and reflected values through `slots`, which the caller keeps until the
    // call ends. A delegate of this engine goes to a funcdef parameter its function fits, a
    // script object to a handle of its class, a base class or an interface it implements; a
    // reflected class parameter given a value of another class is left null.
    void BindArgsInto(AngelScript::asIScriptContext* context, AngelScript::asIScriptFunction* function,
                      Span<const Variant> arguments, AngelScriptCallSlots& slots) const;

    // --- the reflected binding (AngelScriptBinding.cpp).
    // A class as a reference type of boxes, an enum with its values; names that are no
    // identifiers, primitives, containers and types declared already are left alone.
    void DeclareType(core::TypeInfo const& type);
    void DeclareEnum(core::TypeInfo const& type);
    // The enums of the type's properties and of its methods' and constructors' parameters.
    void DeclareReferencedEnums(core::TypeInfo const& type);
    // Behaviours, factories, accessors, methods (statics in the type's namespace), containers,
    // nested getters and operators of a declared class.
    void BindType(core::TypeInfo const& type);
    // A type's declaration text: `asParameter` for parameters, else for returns and properties;
    // false when the type cannot be expressed. Parameters of object methods (`onObject`) take
    // reflected handles by reference.
    bool AppendDeclType(std::string& text, core::TypeInfo const* type, bool asParameter, bool onObject = false) const;
    bool AppendParams(std::string& text, core::ParamInfo const* params, uint32_t count, bool withNames,
                      bool onObject = false) const;

private:
    Binding* MakeBinding(Binding const& binding);
    int RegisterBoundMethod(const char* typeName, std::string const& declaration,
                            void (*dispatcher)(AngelScript::asIScriptGeneric*), Binding const& binding);
    void RegisterContainerMethods(const char* scriptName, core::TypeInfo const& owner, core::PropertyInfo const& property);
    void RegisterNestedGetter(const char* scriptName, core::TypeInfo const& owner, core::PropertyInfo const& property);
    void RegisterOperator(const char* scriptName, core::TypeInfo const& owner, core::MethodInfo const& method,
                          Array<std::string>& used);
    void DropAllCoroutines() noexcept;
    int64_t FindCoroutine(AngelScript::asIScriptContext* context) const noexcept;
    void DropCoroutineAt(uint64_t index) noexcept;
    // Drops the coroutine of `context` unless `executeResult` is a suspension.
    void ResolveCoroutineExecution(AngelScript::asIScriptContext* context, int executeResult);
    bool IsDeclaredClassId(int typeId) const noexcept;
    // Warnings a script could repeat without end (a bound function called in a loop), each logged
    // once per site.
    enum class SiteNote : uint8_t
    {
        Mismatch,
        NonNumericElement,
        NestedContainer,
    };
    // Whether `site` (a function, or a slot; see BoxSite) is yet to log `note`; from now on it has.
    bool FirstAtSite(void const* site, SiteNote note) const;
    static void WriteBareText(StringView text);
    // The text of the script string at `address`.
    String TextAt(void const* address) const;

    AngelScript::asIScriptEngine* m_engine = nullptr;
    int m_stringTypeId = -1;
    bool m_finalized = false;
    bool m_capturingMessages = false;
    uint32_t m_nextContextId = 0;
    Array<core::TypeInfo const*> m_registeredTypes;
    Array<RegisteredType> m_declaredTypes;
    Array<Binding*> m_bindings;
    // The notes functions and slots already logged (see FirstAtSite); one entry each.
    struct LoggedNote
    {
        void const* site;
        SiteNote note;
    };
    mutable Array<LoggedNote> m_loggedNotes;
    Array<CapturedMessage> m_capturedMessages;
    Array<Coroutine> m_coroutines;
    Array<AngelScript::asIScriptContext*> m_readyContexts;
    AngelScriptDebugger* m_activeDebugger = nullptr;
    AngelScriptLimits m_limits;
    AngelScriptMemoryAccount* m_account = nullptr;
};

// A manager of the given library version on `allocator`; null when the allocation fails or the
// library makes no engine. CreateScriptManager asks for kAngelScriptLibraryVersion.
core::RefPtr<AngelScriptManager> MakeAngelScriptManager(core::IAllocator& allocator, uint32_t libraryVersion);

// Adds `source` to `module` as the section `name`. An empty source adds nothing: the library reads
// a length of zero as text running to a terminating zero, which a view does not have.
void AddScriptSection(AngelScript::asIScriptModule* module, const char* name, StringView source);

} // namespace foundation::script
