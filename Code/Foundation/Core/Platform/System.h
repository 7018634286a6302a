// The Linux platform layer: clock, sleeping, processor and page facts, environment, well-known
// paths, files and directories, child processes, console output, entropy, IPv4 sockets and the
// dynamic loader. It is the only code in the engine that calls these system interfaces.
//
// Everything here is a free function over NUL-terminated UTF-8 C strings. It does not log,
// does not raise, keeps no state of its own and allocates no heap memory, so every function may
// be called from any thread (a socket or file handle is used by one thread at a time).
//
// Output convention for text: when the buffer is non-null and the capacity is not 0, at most
// capacity - 1 bytes are copied and a NUL always follows; the function returns the full length,
// so a result of capacity or more shows the copy was cut short. A result of 0 means failure or no
// text. Success is a bool; file handles are signed 64-bit (-1 none), socket handles unsigned
// 64-bit (all ones none), library handles pointers (null none). The caller owns every handle it
// receives and closes it with the matching Close function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace foundation::core::sys {

// ---- Clock, sleeping, processor and memory ----------------------------------------------------

// Monotonic clock in nanoseconds; one clock query, cheap enough for many calls per frame.
uint64_t GetTicks() noexcept;
// Always 1000000000: ticks are nanoseconds.
uint64_t GetTickFrequency() noexcept;
// Sleeps the whole time even when signals interrupt the sleep.
void SleepMilliseconds(uint32_t milliseconds) noexcept;
// Online processors; 1 when the system reports 0 or less.
uint32_t LogicalCoreCount() noexcept;
// The processors this process may use: the calling thread's affinity mask (taskset), capped by the
// cgroup CPU quota rounded up when one is set (cgroup v2 "cpu.max", else v1's cfs quota and
// period); LogicalCoreCount when the mask cannot be read. At least 1.
uint32_t UsableCoreCount() noexcept;
// Whole processors a quota of `quota` microseconds per `period` allows, rounded up; 0 for no
// quota (a negative or zero quota or period). Pure, for the cgroup files' values.
uint32_t QuotaCores(int64_t quota, int64_t period) noexcept;
// 4096 when the system reports 0 or less.
size_t PageSize() noexcept;
// Private anonymous read-write mapping; null for size 0 or failure. Free with PageFree and the same
// size.
void* PageAllocate(size_t size) noexcept;
// Nothing for a null pointer or size 0.
void PageFree(void* pointer, size_t size) noexcept;
int64_t ProcessId() noexcept;
// Fills from the kernel's entropy source in chunks of at most 256 bytes; false at the first failing
// chunk (earlier chunks stay written). True for size 0.
bool FillEntropy(void* buffer, size_t size) noexcept;
// Nothing on this platform; called after user settings and save files were written.
void PersistUserData() noexcept;

// ---- Environment and well-known paths ---------------------------------------------------------

// The variable's value (output convention); 0 when unset or empty. Not synchronised with changes
// of the environment made elsewhere in the process.
size_t GetEnvironmentVariable(const char* name, char* buffer, size_t capacity) noexcept;
// "XDG_DATA_HOME" when set and not empty, else "HOME" + "/.local/share" when "HOME" is set and not
// empty (output convention); otherwise 0 and the buffer is untouched.
size_t GetUserDataDirectory(char* buffer, size_t capacity) noexcept;
// "Linux64".
const char* GetHostPlatformName() noexcept;
// The empty string.
const char* ExecutableExtension() noexcept;
// The executable's absolute path (output convention); 0 on failure.
size_t GetExecutablePath(char* buffer, size_t capacity) noexcept;
// The executable's path read straight into the buffer: at most capacity - 1 bytes and a NUL;
// returns the bytes read, never more than capacity - 1, so truncation cannot be seen. 0 for
// capacity 0 or failure.
size_t ExecutablePath(char* buffer, size_t capacity) noexcept;
// The working directory (output convention); 0 on failure.
size_t GetCurrentDirectory(char* buffer, size_t capacity) noexcept;
// Copies source with every '\' turned into '/', NUL-terminated. False and nothing written when
// source or buffer is null, capacity is 0, source is empty or capacity < length + 1.
bool NormalizePathSeparators(const char* source, char* buffer, size_t capacity) noexcept;
// Hands an absolute path to the desktop opener "xdg-open" from the system directories, detached
// (it outlives the engine and leaves no zombie). Only absolute paths are accepted, so the opener
// can never read the path as an option; false for null, empty or relative paths and when the
// process cannot fork. True once the opener was started: its own result is not reported.
bool OpenPathInFileManager(const char* path) noexcept;

// ---- Files and directories --------------------------------------------------------------------

// The numbers are stable: the names are registered for reflection.
enum class FileMode : int32_t
{
    Read = 0,      // read only
    Write = 1,     // write only, create, truncate
    ReadWrite = 2, // read and write, create, no truncation
    Append = 3,    // write only, create, append
};

enum class SeekOrigin : int32_t
{
    Begin = 0,
    Current = 1,
    End = 2,
};

// Opens with the mode's flags (an unknown mode opens read only); created files get 0644 before the
// creation mask. -1 on failure, and for a directory: reads of it would fail, so it is no file to
// stream. The handle is not inherited by child processes. Opening never waits for another process:
// a FIFO at the path reads as empty, and cannot be opened for writing unless something is reading
// it.
int64_t FileOpen(const char* path, FileMode mode) noexcept;
// Ignores -1.
void FileClose(int64_t handle) noexcept;
// One read: bytes read, 0 at the end, -1 on error.
int64_t FileRead(int64_t handle, void* buffer, size_t size) noexcept;
// One write: bytes written (possibly fewer than size), -1 on error.
int64_t FileWrite(int64_t handle, const void* data, size_t size) noexcept;
// The new position from the start; an unknown origin seeks from the start. -1 on error.
int64_t FileSeek(int64_t handle, int64_t offset, SeekOrigin origin) noexcept;
// Size in bytes, -1 on error.
int64_t FileSize(int64_t handle) noexcept;
// True when anything exists at the path, directories included.
bool FileExists(const char* path) noexcept;
// For a regular file (links followed): stores the size in bytes and the modification time in whole
// seconds since 1970-01-01 UTC (either output may be null) and returns true. Anything else: false,
// outputs untouched.
bool FileStat(const char* path, uint64_t* size, int64_t* modifiedTime) noexcept;
bool FileDelete(const char* path) noexcept;
// Renames, replacing an existing target in one step; fails across file systems.
bool FileMove(const char* from, const char* to) noexcept;
// Copies the contents and the permission bits (rwx for owner, group and others only: set-user-id,
// set-group-id and sticky are never carried over). Times and ownership are not copied. False when
// anything fails (a partly written target stays) and when both paths name the same file, which is
// then left as it was.
bool FileCopyPreserving(const char* from, const char* to) noexcept;
// True when the path (links followed) is a directory.
bool DirectoryExists(const char* path) noexcept;

// Which file or directory a path names once links are followed: two paths with equal identities
// name the same one. Lets a walk that follows links notice that it came back to where it was.
struct FileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// False (output untouched) when nothing exists at the path or a link on it dangles.
bool GetFileIdentity(const char* path, FileIdentity& out) noexcept;
// True when the path's last component is itself a symbolic link (not followed).
bool IsSymbolicLink(const char* path) noexcept;
// Waits until the file's written contents are on the storage device (links followed). False when
// the file does not open or the device reports a failure, which may mean the data is lost.
bool FileSyncToDisk(const char* path) noexcept;
// Waits until the directory's entries (a rename or a creation in it) are on the storage device.
// False when it does not open as a directory or the device reports a failure.
bool DirectorySyncToDisk(const char* path) noexcept;
// Creates one directory (0755); when creation fails, true exactly when the path is a directory.
bool CreateDirectory(const char* path) noexcept;
// Removes an empty directory.
bool RemoveDirectory(const char* path) noexcept;

// Where a write below a directory would take effect once every link on the way is followed.
enum class Confinement : int32_t
{
    Inside = 0,     // in the directory or below it
    Outside = 1,    // a link on the way (or the last one, when followed) leads elsewhere
    Unresolved = 2, // a component cannot be examined, is not a directory, or links loop; too long
};

// Resolves `relative` below `root` the way the system would and writes the absolute location it
// reaches, with no link left on it (output convention). Every existing component is replaced by
// what it is: a link by its target, read once, at most 40 links in all, "." and ".." by what they
// name. Components that do not exist yet are kept as written, so a location about to be created
// resolves too. With `followLast` an existing last component that is a link is followed, as a
// write of contents would; without it the entry itself is meant, as a delete or a rename acts on
// a link, not its target. Inside when the location is `root`'s own resolved location or below
// it; an empty `root` is the working directory. Unresolved when the result does not fit. The
// answer holds at the time of the call: it guards against links a tree holds, not against one
// another process swaps in between.
Confinement ResolveBeneath(const char* root, const char* relative, bool followLast, char* buffer,
                           size_t capacity) noexcept;

// Called once per entry; must not throw.
using ListDirectoryCallback = void (*)(void* userData, const char* name, bool isDirectory);
// Calls back for every entry except "." and ".." in the order the directory delivers them. An
// entry is a directory when it is one with links followed, whatever the file system reports
// itself: a link to a directory counts as a directory, a dangling link as not. False (and no
// callback) when the directory cannot be opened.
bool ListDirectory(const char* path, ListDirectoryCallback callback, void* userData) noexcept;

// One unbuffered write to standard output / standard error; the write's result.
int64_t ConsoleWrite(const void* data, size_t size) noexcept;
int64_t ConsoleWriteError(const void* data, size_t size) noexcept;

// ---- Processes --------------------------------------------------------------------------------

// Runs the executable at exactly this path (no search) with the first min(count, 62) arguments and
// the parent's environment, standard input from "/dev/null", and blocks until it exits. With a
// non-null output buffer and a non-zero capacity, merged standard output and standard error are
// captured (output convention for the kept part; the rest is drained so the child never blocks).
// Returns the exit status 0-255, or -1 when the child could not be started, was ended by a signal,
// or waiting failed.
int32_t RunProcess(const char* executable, const char* const* arguments, int32_t count, char* output,
                   size_t outputCapacity) noexcept;

// ---- Sockets (IPv4, every socket non-blocking) ------------------------------------------------

// Addresses are host byte order with the first dotted part in the top byte (127.0.0.1 is
// 0x7F000001); 0 means any address. Ports are host byte order; 0 asks for a free port. Operations
// report "nothing to do right now" as 0, so callers poll them once per frame.
using SocketHandle = uint64_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);

// Always true / nothing: other platforms need them around socket use.
bool InitializeNetworking() noexcept;
void ShutdownNetworking() noexcept;

// A datagram socket bound to all interfaces on the port, without address reuse, so no other local
// socket can share the port. Stores the bound port when asked (the requested one when the query
// fails). kInvalidSocket when the socket cannot be created or bound.
SocketHandle UdpOpen(uint16_t port, uint16_t* boundPort) noexcept;
// The same bound to one local address (0x7F000001 keeps the socket off every other interface).
SocketHandle UdpOpenOn(uint32_t address, uint16_t port, uint16_t* boundPort) noexcept;
// Ignores kInvalidSocket.
void SocketClose(SocketHandle socket) noexcept;
// Dotted-quad text only (four decimal parts 0-255); stores the address (may be null) on success.
bool ParseIPv4(const char* text, uint32_t* address) noexcept;
// Dotted-quad text is parsed without a lookup; other names are resolved (blocking) and the first
// IPv4 result stored. False for null or empty text and when resolution yields nothing.
bool ResolveHostIPv4(const char* text, uint32_t* address) noexcept;
// Bytes sent; 0 when the send would block; -1 for an invalid socket or another error.
int64_t UdpSendTo(SocketHandle socket, uint32_t address, uint16_t port, const void* data, size_t size) noexcept;
// Takes one datagram: returns the bytes copied into the buffer (never more than capacity) and stores
// the sender (address and port may be null). 0 when nothing is waiting, -1 for an invalid socket or
// another error. Because a datagram may be empty, `received` (may be null) is set to whether one was
// taken. A datagram longer than capacity loses its tail; `truncated` (may be null) tells so.
int64_t UdpRecvFrom(SocketHandle socket, void* buffer, size_t capacity, uint32_t* address, uint16_t* port,
                    bool* received = nullptr, bool* truncated = nullptr) noexcept;
// What UdpRecvMany took of one datagram.
struct UdpDatagramInfo
{
    uint64_t length = 0; // bytes copied into its slot, never more than the slot's capacity
    uint32_t address = 0;
    uint16_t port = 0;
    bool truncated = false;
};
// Takes up to `count` waiting datagrams in one call, the i-th into `slots + i * capacity`, and
// describes each in `infos[i]`. Returns how many were taken: 0 when nothing is waiting, -1 for an
// invalid socket or another error.
int64_t UdpRecvMany(SocketHandle socket, uint8_t* slots, size_t capacity, uint32_t count,
                    UdpDatagramInfo* infos) noexcept;
// Sends `count` datagrams in one call, the i-th from `slots + i * capacity` with the length and
// destination of `infos[i]`. Returns how many the kernel took (a datagram that would block is lost,
// as with UdpSendTo); -1 for an invalid socket or another error. Runs of equal datagrams to one
// address (a shorter last one allowed) go as one segmented send where the kernel offers it; the
// receiver still gets each datagram on its own.
int64_t UdpSendMany(SocketHandle socket, const uint8_t* slots, size_t capacity, uint32_t count,
                    const UdpDatagramInfo* infos) noexcept;

// A stream socket listening (backlog 16) on 127.0.0.1 when loopbackOnly, else on all interfaces,
// with address reuse so a restarted server can bind again at once. Stores the bound port (the
// requested one when the query fails) and address (0 when it fails); outputs may be null.
// kInvalidSocket when any step fails.
SocketHandle TcpListen(uint16_t port, bool loopbackOnly, uint16_t* boundPort, uint32_t* boundAddress) noexcept;
// The next pending connection, non-blocking, with the peer stored (outputs may be null);
// kInvalidSocket when none is pending, on error or for an invalid socket.
SocketHandle TcpAccept(SocketHandle listener, uint32_t* address, uint16_t* port) noexcept;
// A socket whose connection has been started (completed or in progress); kInvalidSocket on an
// immediate failure. Poll TcpConnectStatus until it is not 0.
SocketHandle TcpConnect(uint32_t address, uint16_t port) noexcept;
// 1 connected, 0 still connecting, -1 failed or invalid socket.
int32_t TcpConnectStatus(SocketHandle socket) noexcept;
// Bytes sent, never raising SIGPIPE; 0 when it would block; -1 for an invalid socket or an error.
int64_t TcpSend(SocketHandle socket, const void* data, size_t size) noexcept;
// Bytes received; 0 when nothing is waiting; -1 when the peer has closed, on error or for an
// invalid socket.
int64_t TcpRecv(SocketHandle socket, void* buffer, size_t capacity) noexcept;

// ---- Dynamic loader ---------------------------------------------------------------------------

using LibraryHandle = void*;

// Loads with every symbol bound at once and kept local to the library; null on failure.
LibraryHandle LibraryOpen(const char* path) noexcept;
// Null for a null handle or a name the library does not define.
void* LibrarySymbol(LibraryHandle library, const char* name) noexcept;
// Unloads (the loader counts references); nothing for null.
void LibraryClose(LibraryHandle library) noexcept;

} // namespace foundation::core::sys
