// Luau's "attempt to call missing method 'foo' of table" for the VM's "attempt to call method 'foo'
// (a nil value)", which names the method but not the object. Read at the failing frame, before the
// stack unwinds (the protected call's message handler): the frame's function is dumped, and the
// method calls on the failing line whose callee was looked up as 'foo' name the slot that holds
// the object (a method call copies it beside the callee). The type is given only when every such
// call on the line finds the same one.
#include "Foundation/ScriptLuau/LuaVmState.h"

extern "C" {
#include <luajit-2.1/lauxlib.h>
#include <luajit-2.1/lua.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace foundation::script::luavm {

namespace {

// The dump header's flags this reader cares about, and the tag from which an object constant is
// a string (its length added to it).
constexpr uint32_t kBigEndian = 0x01, kStripped = 0x02, kTwoSlotFrames = 0x08;
constexpr uint32_t kStringConstant = 5;

int AppendDump(lua_State*, const void* bytes, size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// A bounded reader of the VM's dump format: every read past the end only clears `ok`.
struct Reader
{
    const uint8_t* at;
    const uint8_t* end;
    bool ok = true;

    uint32_t Byte()
    {
        if (at >= end)
        {
            ok = false;
            return 0;
        }
        return *at++;
    }
    uint32_t Uleb()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7)
        {
            const uint32_t byte = Byte();
            value |= (byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        ok = false;
        return 0;
    }
    void Skip(uint64_t count)
    {
        if (uint64_t(end - at) < count)
        {
            ok = false;
            at = end;
            return;
        }
        at += count;
    }
};

struct Proto
{
    std::vector<uint32_t> code; // without the function header, as dumped
    std::vector<uint32_t> lines;
    std::vector<std::string> strings; // the object constants in dump order ("" for the others)
    bool twoSlotFrames = false;
};

void SkipTableConstant(Reader& in)
{
    const uint32_t arrayCount = in.Uleb();
    const uint64_t hashCount = in.Uleb();
    for (uint64_t i = 0; i < arrayCount + 2 * hashCount && in.ok; ++i)
    {
        const uint32_t type = in.Uleb();
        if (type >= kStringConstant)
            in.Skip(type - kStringConstant);
        else if (type == 3)
            in.Uleb();
        else if (type == 4)
            in.Uleb(), in.Uleb();
    }
}

// The function's own prototype: the dump writes the nested ones first, so it is the last.
bool ReadProto(const std::string& dump, Proto& proto)
{
    Reader in{reinterpret_cast<const uint8_t*>(dump.data()), reinterpret_cast<const uint8_t*>(dump.data()) + dump.size()};
    if (in.Byte() != 0x1b || in.Byte() != 'L' || in.Byte() != 'J')
        return false;
    in.Byte(); // version
    const uint32_t flags = in.Uleb();
    if ((flags & kStripped) || (flags & kBigEndian))
        return false;
    proto.twoSlotFrames = (flags & kTwoSlotFrames) != 0;
    in.Skip(in.Uleb()); // the chunk name
    const uint8_t* last = nullptr;
    uint32_t lastSize = 0;
    while (in.ok)
    {
        const uint32_t size = in.Uleb();
        if (size == 0 || !in.ok)
            break;
        last = in.at;
        lastSize = size;
        in.Skip(size);
    }
    if (!in.ok || !last)
        return false;
    Reader body{last, last + lastSize};
    body.Skip(3); // flags, parameters, frame size
    const uint32_t upvalues = body.Byte();
    const uint32_t objects = body.Uleb();
    const uint32_t numbers = body.Uleb();
    const uint32_t count = body.Uleb();
    const uint32_t debugSize = body.Uleb();
    if (!body.ok || debugSize == 0 || count > (lastSize / 4))
        return false;
    const uint32_t firstLine = body.Uleb();
    const uint32_t lineCount = body.Uleb();
    proto.code.resize(count);
    for (uint32_t& instruction : proto.code)
        instruction = body.Byte() | body.Byte() << 8 | body.Byte() << 16 | body.Byte() << 24;
    body.Skip(uint64_t(upvalues) * 2);
    for (uint32_t i = 0; i < objects && body.ok; ++i)
    {
        const uint32_t type = body.Uleb();
        std::string text;
        if (type >= kStringConstant)
        {
            const uint32_t length = type - kStringConstant;
            if (uint64_t(body.end - body.at) >= length)
                text.assign(reinterpret_cast<const char*>(body.at), length);
            body.Skip(length);
        }
        else if (type == 1)
            SkipTableConstant(body);
        else if (type == 2 || type == 3)
            body.Uleb(), body.Uleb();
        else if (type == 4)
            body.Uleb(), body.Uleb(), body.Uleb(), body.Uleb();
        proto.strings.push_back(std::move(text));
    }
    for (uint32_t i = 0; i < numbers && body.ok; ++i)
    {
        const bool wide = body.at < body.end && (*body.at & 1);
        body.Uleb();
        if (wide)
            body.Uleb();
    }
    const uint32_t width = lineCount < 256 ? 1 : lineCount < 65536 ? 2 : 4;
    proto.lines.resize(count);
    for (uint32_t& line : proto.lines)
    {
        uint32_t delta = 0;
        for (uint32_t b = 0; b < width; ++b)
            delta |= body.Byte() << (8 * b);
        line = firstLine + delta;
    }
    return body.ok;
}

// The opcodes this VM gives a method call's parts, learnt once from a dump of "local o; o:m()":
// after the nil, the object's copy (MOV), the lookup (TGETS) and the call (CALL).
struct Opcodes
{
    bool known = false;
    uint32_t move = 0, lookup = 0, call = 0;
};

const Opcodes& MethodCallOpcodes()
{
    static const Opcodes opcodes = [] {
        Opcodes found;
        lua_State* scratch = luaL_newstate();
        if (!scratch)
            return found;
        static const char kProbe[] = "local o; o:m()";
        std::string dump;
        Proto proto;
        if (luaL_loadbuffer(scratch, kProbe, sizeof(kProbe) - 1, "=probe") == 0 &&
            lua_dump(scratch, AppendDump, &dump) == 0 && ReadProto(dump, proto) && proto.code.size() >= 4)
        {
            found.move = proto.code[1] & 0xff;
            found.lookup = proto.code[2] & 0xff;
            found.call = proto.code[3] & 0xff;
            // The copy sits one slot (two where frames take two) past the callee.
            const uint32_t callee = (proto.code[2] >> 8) & 0xff;
            const uint32_t copy = (proto.code[1] >> 8) & 0xff;
            found.known = copy == callee + (proto.twoSlotFrames ? 2 : 1) && found.move != found.lookup &&
                          found.lookup != found.call;
        }
        lua_close(scratch);
        return found;
    }();
    return opcodes;
}

bool IsCall(uint32_t op, uint32_t call) noexcept
{
    // CALLM, CALL, CALLMT and CALLT stand together.
    return op + 1 == call || op == call || op == call + 1 || op == call + 2;
}

// Pushes the name Luau gives the type of the value at the top (popping it).
void ReplaceWithTypeName(lua_State* L)
{
    const char* name = ToVector(L, -1) ? "vector" : ToBufferBlock(L, -1) ? "buffer" : nullptr;
    if (!name && lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1))
    {
        lua_pushliteral(L, "__type");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            lua_replace(L, -3);
            lua_pop(L, 1);
            return;
        }
        lua_pop(L, 2);
    }
    lua_pushstring(L, name ? name : luaL_typename(L, -1));
    lua_replace(L, -2);
}

} // namespace

bool RewordMethodFault(lua_State* L, int level, const char* text, size_t length, core::String& out)
{
    static const char kOpening[] = "attempt to call method '";
    static const char kClosing[] = "' (a nil value)";
    const size_t position = PositionLength(text, length);
    const size_t opening = sizeof(kOpening) - 1;
    const size_t closing = sizeof(kClosing) - 1;
    if (length < position + opening + closing || std::memcmp(text + position, kOpening, opening) != 0 ||
        std::memcmp(text + length - closing, kClosing, closing) != 0)
        return false;
    const std::string method(text + position + opening, length - closing - position - opening);
    const Opcodes& ops = MethodCallOpcodes();
    lua_Debug ar;
    if (!ops.known || Vm(L).spent != Spent::No || !lua_getstack(L, level, &ar) || !lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0 ||
        !lua_getinfo(L, "f", &ar))
        return false;
    std::string dump;
    Proto proto;
    const bool read = lua_dump(L, AppendDump, &dump) == 0 && ReadProto(dump, proto);
    lua_pop(L, 1);
    // The work grows with the function: charged to the entry's budget, which the next budget
    // step enforces (raising here, in a message handler, would replace the script's fault).
    VmState& vm = Vm(L);
    if (vm.entries > 0 && vm.spent == Spent::No)
        vm.executed += dump.size() / 4;
    if (!read)
        return false;
    const uint32_t offset = proto.twoSlotFrames ? 2 : 1;
    std::string type;
    bool found = false;
    for (size_t i = 0; i < proto.code.size(); ++i)
    {
        const uint32_t op = proto.code[i] & 0xff;
        if (proto.lines[i] != uint32_t(ar.currentline) || !IsCall(op, ops.call))
            continue;
        const uint32_t callee = (proto.code[i] >> 8) & 0xff;
        // The lookup that filled the callee's slot last before the call.
        for (size_t j = i; j-- > 0;)
        {
            const uint32_t before = proto.code[j];
            if (((before >> 8) & 0xff) != callee)
                continue;
            const uint32_t constant = (before >> 16) & 0xff;
            if ((before & 0xff) != ops.lookup || constant >= proto.strings.size() ||
                proto.strings[proto.strings.size() - 1 - constant] != method)
                break;
            if (!lua_getlocal(L, &ar, int(callee + offset + 1)))
                return false;
            ReplaceWithTypeName(L);
            const std::string seen = lua_tostring(L, -1);
            lua_pop(L, 1);
            if (found && seen != type)
                return false;
            type = seen;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    const std::string worded = "attempt to call missing method '" + method + "' of " + type;
    out.Append(core::StringView(reinterpret_cast<const char8_t*>(text), position));
    out.Append(core::StringView(reinterpret_cast<const char8_t*>(worded.data()), worded.size()));
    return true;
}

} // namespace foundation::script::luavm
