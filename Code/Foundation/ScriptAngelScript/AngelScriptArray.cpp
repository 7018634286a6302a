// The script array type "array<T>", registered by the engine itself over the array add-on's class
// (CScriptArray): the same declarations and behaviour as the add-on's own registration, except
// that the methods which loop over the elements inside one call (sorting, searching, reversing,
// comparing, moving the elements behind an insert or removal) charge their work to the running
// entry's budget before they start. The add-on sorts by insertion, so a sort is charged its worst
// case; a call the budget cannot pay for ends the entry with the budget's text at its line and
// does no work.
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Foundation/ScriptAngelScript/AngelScriptMemory.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <cstring>

namespace foundation::script {

using AngelScript::asIScriptEngine;
using AngelScript::asIScriptFunction;
using AngelScript::asITypeInfo;
using AngelScript::asUINT;
using AngelScript::CScriptArray;

namespace {

// The add-on keeps its per-type cache under this user data id; it is freed the way it was made.
constexpr AngelScript::asPWORD kArrayCacheUserData = 1000;

void FreeArrayCache(asITypeInfo* type) { FreeCountedBlock(type->GetUserData(kArrayCacheUserData)); }

uint64_t ElementBytes(const CScriptArray& array)
{
    const int typeId = array.GetElementTypeId();
    if (typeId & AngelScript::asTYPEID_MASK_OBJECT)
        return sizeof(void*);
    asIScriptEngine* engine = array.GetArrayObjectType()->GetEngine();
    const int size = engine->GetSizeOfPrimitiveType(typeId);
    return size > 0 ? uint64_t(size) : 1;
}

// The elements a call over [startAt, startAt + count) reaches, clipped to the array.
uint64_t Reached(const CScriptArray& array, uint64_t startAt, uint64_t count)
{
    const uint64_t size = array.GetSize();
    if (startAt >= size)
        return 0;
    return count < size - startAt ? count : size - startAt;
}

bool PayScan(const CScriptArray& array, uint64_t elements)
{
    return SpendLibraryWorkUpFront(elements * ElementBytes(array));
}

// Insertion sort's worst case: every pair compared and moved, a quarter statement each.
bool PaySort(const CScriptArray& array, uint64_t startAt, uint64_t count)
{
    const uint64_t n = Reached(array, startAt, count); // below 2^32: the product fits
    return SpendLibraryWorkUpFront(n < 2 ? 0 : n * (n - 1));
}

using WholeSort = void (CScriptArray::*)();
using RangeSort = void (CScriptArray::*)(asUINT, asUINT);

template <WholeSort Sort>
void ArraySortWhole(CScriptArray* self)
{
    if (PaySort(*self, 0, self->GetSize()))
        (self->*Sort)();
}
template <RangeSort Sort>
void ArraySortRange(CScriptArray* self, asUINT startAt, asUINT count)
{
    if (PaySort(*self, startAt, count))
        (self->*Sort)(startAt, count);
}
void ArraySortWith(CScriptArray* self, asIScriptFunction* less, asUINT startAt, asUINT count)
{
    if (PaySort(*self, startAt, count))
        self->Sort(less, startAt, count);
}
void ArrayReverse(CScriptArray* self)
{
    if (PayScan(*self, self->GetSize()))
        self->Reverse();
}
int ArrayFind(const CScriptArray* self, void* value)
{
    return PayScan(*self, self->GetSize()) ? self->Find(value) : -1;
}
int ArrayFindFrom(const CScriptArray* self, asUINT startAt, void* value)
{
    return PayScan(*self, Reached(*self, startAt, UINT64_MAX)) ? self->Find(startAt, value) : -1;
}
int ArrayFindByRef(const CScriptArray* self, void* ref)
{
    return PayScan(*self, self->GetSize()) ? self->FindByRef(ref) : -1;
}
int ArrayFindByRefFrom(const CScriptArray* self, asUINT startAt, void* ref)
{
    return PayScan(*self, Reached(*self, startAt, UINT64_MAX)) ? self->FindByRef(startAt, ref) : -1;
}
bool ArrayEquals(const CScriptArray* self, const CScriptArray& other)
{
    const uint64_t n = self->GetSize() < other.GetSize() ? self->GetSize() : other.GetSize();
    return PayScan(*self, n) && *self == other;
}
// The elements behind the position move by one.
void ArrayInsertAt(CScriptArray* self, asUINT index, void* value)
{
    if (PayScan(*self, Reached(*self, index, UINT64_MAX)))
        self->InsertAt(index, value);
}
void ArrayRemoveAt(CScriptArray* self, asUINT index)
{
    if (PayScan(*self, Reached(*self, index, UINT64_MAX)))
        self->RemoveAt(index);
}
void ArrayRemoveRange(CScriptArray* self, asUINT start, asUINT count)
{
    if (PayScan(*self, Reached(*self, start, UINT64_MAX)))
        self->RemoveRange(start, count);
}

// Whether array<T> may be made for the subtype: elements must be default-constructible, and an
// array that cannot take part in a reference cycle is left out of the garbage collector.
bool ArrayTemplateCallback(asITypeInfo* type, bool& dontGarbageCollect)
{
    const int typeId = type->GetSubTypeId();
    if (typeId == AngelScript::asTYPEID_VOID)
        return false;
    asIScriptEngine* engine = type->GetEngine();
    const bool handle = (typeId & AngelScript::asTYPEID_OBJHANDLE) != 0;
    if (!(typeId & AngelScript::asTYPEID_MASK_OBJECT))
    {
        dontGarbageCollect = true; // primitives
        return true;
    }
    asITypeInfo* subtype = engine->GetTypeInfoById(typeId);
    const AngelScript::asDWORD flags = subtype->GetFlags();
    if (handle)
    {
        // A handle of a registered type that is not collected, or of a final script class that is
        // not, cannot lead back to the array.
        if (!(flags & AngelScript::asOBJ_GC) &&
            (!(flags & AngelScript::asOBJ_SCRIPT_OBJECT) || (flags & AngelScript::asOBJ_NOINHERIT)))
            dontGarbageCollect = true;
        return true;
    }
    if ((flags & AngelScript::asOBJ_VALUE) && !(flags & AngelScript::asOBJ_POD))
    {
        bool found = false;
        for (asUINT n = 0; n < subtype->GetBehaviourCount() && !found; ++n)
        {
            AngelScript::asEBehaviours behaviour;
            asIScriptFunction* function = subtype->GetBehaviourByIndex(n, &behaviour);
            found = behaviour == AngelScript::asBEHAVE_CONSTRUCT && function->GetParamCount() == 0;
        }
        if (!found)
        {
            engine->WriteMessage("array", 0, 0, AngelScript::asMSGTYPE_ERROR, "The subtype has no default constructor");
            return false;
        }
    }
    else if (flags & AngelScript::asOBJ_REF)
    {
        bool found = false;
        if (!engine->GetEngineProperty(AngelScript::asEP_DISALLOW_VALUE_ASSIGN_FOR_REF_TYPE))
            for (asUINT n = 0; n < subtype->GetFactoryCount() && !found; ++n)
                found = subtype->GetFactoryByIndex(n)->GetParamCount() == 0;
        if (!found)
        {
            engine->WriteMessage("array", 0, 0, AngelScript::asMSGTYPE_ERROR, "The subtype has no default factory");
            return false;
        }
    }
    if (!(flags & AngelScript::asOBJ_GC))
        dontGarbageCollect = true;
    return true;
}

} // namespace

bool RegisterChargedScriptArray(asIScriptEngine* engine)
{
    using namespace AngelScript;
    // Only the native calling conventions are written out here.
    if (std::strstr(asGetLibraryOptions(), "AS_MAX_PORTABILITY"))
        return false;
    engine->SetTypeInfoUserDataCleanupCallback(FreeArrayCache, kArrayCacheUserData);
    int r = engine->RegisterObjectType("array<class T>", 0, asOBJ_REF | asOBJ_GC | asOBJ_TEMPLATE);
    const auto behaviour = [&](asEBehaviours which, const char* declaration, const asSFuncPtr& function, asDWORD convention) {
        if (r >= 0)
            r = engine->RegisterObjectBehaviour("array<T>", which, declaration, function, convention);
    };
    const auto method = [&](const char* declaration, const asSFuncPtr& function, asDWORD convention) {
        if (r >= 0)
            r = engine->RegisterObjectMethod("array<T>", declaration, function, convention);
    };
    behaviour(asBEHAVE_TEMPLATE_CALLBACK, "bool f(int&in, bool&out)", asFUNCTION(ArrayTemplateCallback), asCALL_CDECL);
    behaviour(asBEHAVE_FACTORY, "array<T>@ f(int&in)", asFUNCTIONPR(CScriptArray::Create, (asITypeInfo*), CScriptArray*),
              asCALL_CDECL);
    behaviour(asBEHAVE_FACTORY, "array<T>@ f(int&in, uint length)",
              asFUNCTIONPR(CScriptArray::Create, (asITypeInfo*, asUINT), CScriptArray*), asCALL_CDECL);
    behaviour(asBEHAVE_FACTORY, "array<T>@ f(int&in, uint length, const T &in value)",
              asFUNCTIONPR(CScriptArray::Create, (asITypeInfo*, asUINT, void*), CScriptArray*), asCALL_CDECL);
    behaviour(asBEHAVE_LIST_FACTORY, "array<T>@ f(int&in type, int&in list) {repeat T}",
              asFUNCTIONPR(CScriptArray::Create, (asITypeInfo*, void*), CScriptArray*), asCALL_CDECL);
    behaviour(asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptArray, AddRef), asCALL_THISCALL);
    behaviour(asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptArray, Release), asCALL_THISCALL);
    method("T &opIndex(uint index)", asMETHODPR(CScriptArray, At, (asUINT), void*), asCALL_THISCALL);
    method("const T &opIndex(uint index) const", asMETHODPR(CScriptArray, At, (asUINT) const, const void*),
           asCALL_THISCALL);
    method("array<T> &opAssign(const array<T>&in)", asMETHOD(CScriptArray, operator=), asCALL_THISCALL);
    method("void insertAt(uint index, const T&in value)", asFUNCTION(ArrayInsertAt), asCALL_CDECL_OBJFIRST);
    method("void insertAt(uint index, const array<T>& arr)",
           asMETHODPR(CScriptArray, InsertAt, (asUINT, const CScriptArray&), void), asCALL_THISCALL);
    method("void insertLast(const T&in value)", asMETHOD(CScriptArray, InsertLast), asCALL_THISCALL);
    method("void removeAt(uint index)", asFUNCTION(ArrayRemoveAt), asCALL_CDECL_OBJFIRST);
    method("void removeLast()", asMETHOD(CScriptArray, RemoveLast), asCALL_THISCALL);
    method("void removeRange(uint start, uint count)", asFUNCTION(ArrayRemoveRange), asCALL_CDECL_OBJFIRST);
    method("uint length() const", asMETHOD(CScriptArray, GetSize), asCALL_THISCALL);
    method("void reserve(uint length)", asMETHOD(CScriptArray, Reserve), asCALL_THISCALL);
    method("void resize(uint length)", asMETHODPR(CScriptArray, Resize, (asUINT), void), asCALL_THISCALL);
    method("void sortAsc()", asFUNCTION(ArraySortWhole<static_cast<WholeSort>(&CScriptArray::SortAsc)>),
           asCALL_CDECL_OBJFIRST);
    method("void sortAsc(uint startAt, uint count)",
           asFUNCTION(ArraySortRange<static_cast<RangeSort>(&CScriptArray::SortAsc)>), asCALL_CDECL_OBJFIRST);
    method("void sortDesc()", asFUNCTION(ArraySortWhole<static_cast<WholeSort>(&CScriptArray::SortDesc)>),
           asCALL_CDECL_OBJFIRST);
    method("void sortDesc(uint startAt, uint count)",
           asFUNCTION(ArraySortRange<static_cast<RangeSort>(&CScriptArray::SortDesc)>), asCALL_CDECL_OBJFIRST);
    method("void reverse()", asFUNCTION(ArrayReverse), asCALL_CDECL_OBJFIRST);
    method("int find(const T&in if_handle_then_const value) const", asFUNCTION(ArrayFind), asCALL_CDECL_OBJFIRST);
    method("int find(uint startAt, const T&in if_handle_then_const value) const", asFUNCTION(ArrayFindFrom),
           asCALL_CDECL_OBJFIRST);
    method("int findByRef(const T&in if_handle_then_const value) const", asFUNCTION(ArrayFindByRef),
           asCALL_CDECL_OBJFIRST);
    method("int findByRef(uint startAt, const T&in if_handle_then_const value) const", asFUNCTION(ArrayFindByRefFrom),
           asCALL_CDECL_OBJFIRST);
    method("bool opEquals(const array<T>&in) const", asFUNCTION(ArrayEquals), asCALL_CDECL_OBJFIRST);
    method("bool isEmpty() const", asMETHOD(CScriptArray, IsEmpty), asCALL_THISCALL);
    if (r >= 0)
        r = engine->RegisterFuncdef("bool array<T>::less(const T&in if_handle_then_const a, const T&in if_handle_then_const b)");
    method("void sort(const less &in, uint startAt = 0, uint count = uint(-1))", asFUNCTION(ArraySortWith),
           asCALL_CDECL_OBJFIRST);
    behaviour(asBEHAVE_GETREFCOUNT, "int f()", asMETHOD(CScriptArray, GetRefCount), asCALL_THISCALL);
    behaviour(asBEHAVE_SETGCFLAG, "void f()", asMETHOD(CScriptArray, SetFlag), asCALL_THISCALL);
    behaviour(asBEHAVE_GETGCFLAG, "bool f()", asMETHOD(CScriptArray, GetFlag), asCALL_THISCALL);
    behaviour(asBEHAVE_ENUMREFS, "void f(int&in)", asMETHOD(CScriptArray, EnumReferences), asCALL_THISCALL);
    behaviour(asBEHAVE_RELEASEREFS, "void f(int&in)", asMETHOD(CScriptArray, ReleaseAllHandles), asCALL_THISCALL);
    if (r >= 0)
        r = engine->RegisterDefaultArrayType("array<T>");
    return r >= 0;
}

} // namespace foundation::script
