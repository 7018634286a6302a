// Clock, environment, paths, files, directories, processes and entropy over the C library.
#include "Foundation/Core/Platform/System.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace foundation::core::sys {

namespace {

constexpr size_t kPathBufferSize = 4096;
constexpr int kMaxProcessArguments = 62;

// The output convention: copy what fits, always terminate, report the full length.
size_t CopyOut(const char* text, size_t length, char* buffer, size_t capacity)
{
    if (buffer != nullptr && capacity != 0)
    {
        const size_t copied = length < capacity - 1 ? length : capacity - 1;
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return length;
}

void CloseIgnoringErrors(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Retries reads interrupted by a signal; otherwise one read.
ssize_t ReadRetrying(int fd, void* buffer, size_t size)
{
    ssize_t result;
    do
        result = ::read(fd, buffer, size);
    while (result < 0 && errno == EINTR);
    return result;
}

ssize_t WriteRetrying(int fd, const void* data, size_t size)
{
    ssize_t result;
    do
        result = ::write(fd, data, size);
    while (result < 0 && errno == EINTR);
    return result;
}

// Moves both ends of a fresh pipe above the standard descriptors. A process started with standard
// output closed gets a pipe on 1 (or 0, 2); the child's dup2 onto that number would then do
// nothing and keep close-on-exec, so the captured output or the exec report would be lost.
bool LiftAboveStandardDescriptors(int ends[2])
{
    for (int i = 0; i < 2; ++i)
    {
        if (ends[i] > STDERR_FILENO)
            continue;
        const int lifted = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (lifted < 0)
            return false;
        ::close(ends[i]);
        ends[i] = lifted;
    }
    return true;
}

// open() that never waits: a FIFO (or a device) planted where a file is expected would otherwise
// block the opener until some other process opened its other end, possibly forever. Once open, the
// descriptor blocks as usual; a FIFO without writers then simply reads as empty, and opening one
// for writing without a reader fails. Retries on signals; -1 on failure.
int OpenWithoutWaiting(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

pid_t WaitRetrying(pid_t child, int* status)
{
    pid_t result;
    do
        result = ::waitpid(child, status, 0);
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

// ---- Clock, sleeping, processor and memory ----------------------------------------------------

uint64_t GetTicks() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

uint64_t GetTickFrequency() noexcept { return 1000000000ull; }

void SleepMilliseconds(uint32_t milliseconds) noexcept
{
    // An absolute deadline makes an interrupted sleep resume with exactly the time that remains.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += time_t(milliseconds / 1000);
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

uint32_t LogicalCoreCount() noexcept
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? uint32_t(count) : 1u;
}

uint32_t QuotaCores(int64_t quota, int64_t period) noexcept
{
    if (quota <= 0 || period <= 0)
        return 0;
    const int64_t cores = (quota + period - 1) / period;
    return cores > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(cores);
}

namespace {

// The cgroup's CPU quota in whole processors, 0 when none is set or none can be read. Only the
// process's own cgroup mount points are read; their text is parsed as two integers or "max".
uint32_t CgroupQuotaCores() noexcept
{
    if (FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "r"))
    {
        char quota[32] = {};
        long long period = 0;
        const int read = std::fscanf(file, "%31s %lld", quota, &period);
        std::fclose(file);
        if (read == 2 && std::strcmp(quota, "max") != 0)
            return QuotaCores(std::strtoll(quota, nullptr, 10), period);
        return 0;
    }
    long long quota = 0;
    long long period = 0;
    if (FILE* file = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r"))
    {
        if (std::fscanf(file, "%lld", &quota) != 1)
            quota = 0;
        std::fclose(file);
    }
    if (FILE* file = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r"))
    {
        if (std::fscanf(file, "%lld", &period) != 1)
            period = 0;
        std::fclose(file);
    }
    return QuotaCores(quota, period);
}

} // namespace

uint32_t UsableCoreCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    uint32_t cores = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? uint32_t(CPU_COUNT(&set)) : 0u;
    if (cores == 0)
        cores = LogicalCoreCount();
    const uint32_t quota = CgroupQuotaCores();
    if (quota != 0 && quota < cores)
        cores = quota;
    return cores > 0 ? cores : 1u;
}

size_t PageSize() noexcept
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : 4096u;
}

void* PageAllocate(size_t size) noexcept
{
    if (size == 0)
        return nullptr;
    void* pointer = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pointer == MAP_FAILED ? nullptr : pointer;
}

void PageFree(void* pointer, size_t size) noexcept
{
    if (pointer != nullptr && size != 0)
        ::munmap(pointer, size);
}

int64_t ProcessId() noexcept { return int64_t(::getpid()); }

bool FillEntropy(void* buffer, size_t size) noexcept
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < size;)
    {
        // Requests of up to 256 bytes are answered whole once the kernel's pool is ready.
        const size_t chunk = size - done < 256 ? size - done : 256;
        ssize_t got;
        do
            got = ::getrandom(bytes + done, chunk, 0);
        while (got < 0 && errno == EINTR);
        if (got != ssize_t(chunk))
            return false;
        done += chunk;
    }
    return true;
}

void PersistUserData() noexcept {}

// ---- Environment and well-known paths ---------------------------------------------------------

size_t GetEnvironmentVariable(const char* name, char* buffer, size_t capacity) noexcept
{
    if (name == nullptr)
        return 0;
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0')
        return 0;
    return CopyOut(value, std::strlen(value), buffer, capacity);
}

size_t GetUserDataDirectory(char* buffer, size_t capacity) noexcept
{
    const char* format = nullptr;
    const char* base = std::getenv("XDG_DATA_HOME");
    if (base != nullptr && base[0] != '\0')
        format = "%s";
    else
    {
        base = std::getenv("HOME");
        if (base == nullptr || base[0] == '\0')
            return 0;
        format = "%s/.local/share";
    }
    const int length = std::snprintf(buffer, buffer != nullptr ? capacity : 0, format, base);
    return length < 0 ? 0 : size_t(length);
}

const char* GetHostPlatformName() noexcept { return "Linux64"; }

const char* ExecutableExtension() noexcept { return ""; }

size_t GetExecutablePath(char* buffer, size_t capacity) noexcept
{
    char path[kPathBufferSize];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0)
        return 0;
    return CopyOut(path, size_t(length), buffer, capacity);
}

size_t ExecutablePath(char* buffer, size_t capacity) noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    const ssize_t length = ::readlink("/proc/self/exe", buffer, capacity - 1);
    if (length <= 0)
    {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return size_t(length);
}

size_t GetCurrentDirectory(char* buffer, size_t capacity) noexcept
{
    char path[kPathBufferSize];
    if (::getcwd(path, sizeof(path)) == nullptr)
        return 0;
    return CopyOut(path, std::strlen(path), buffer, capacity);
}

bool NormalizePathSeparators(const char* source, char* buffer, size_t capacity) noexcept
{
    if (source == nullptr || buffer == nullptr || capacity == 0 || source[0] == '\0')
        return false;
    const size_t length = std::strlen(source);
    if (capacity < length + 1)
        return false;
    for (size_t i = 0; i < length; ++i)
        buffer[i] = source[i] == '\\' ? '/' : source[i];
    buffer[length] = '\0';
    return true;
}

bool OpenPathInFileManager(const char* path) noexcept
{
    // A relative path could start with '-' and be taken for an option; an absolute one cannot.
    if (path == nullptr || path[0] != '/')
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // Only async-signal-safe calls from here on: the engine may have other threads.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        // Fixed system locations, so a directory early on PATH cannot supply its own "opener".
        char* const arguments[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path), nullptr};
        ::execv("/usr/bin/xdg-open", arguments);
        ::execv("/bin/xdg-open", arguments);
        ::_exit(127);
    }
    int status = 0;
    WaitRetrying(child, &status);
    return true;
}

// ---- Files and directories --------------------------------------------------------------------

int64_t FileOpen(const char* path, FileMode mode) noexcept
{
    if (path == nullptr)
        return -1;
    int flags = O_RDONLY;
    switch (mode)
    {
    case FileMode::Write: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::ReadWrite: flags = O_RDWR | O_CREAT; break;
    case FileMode::Append: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: break;
    }
    const int fd = OpenWithoutWaiting(path, flags, 0644);
    if (fd < 0)
        return -1;
    // A directory opens read-only, but nothing can be read from it: no caller wants that stream.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
        ::close(fd);
        return -1;
    }
    return int64_t(fd);
}

void FileClose(int64_t handle) noexcept
{
    if (handle >= 0)
        ::close(int(handle));
}

int64_t FileRead(int64_t handle, void* buffer, size_t size) noexcept
{
    if (handle < 0)
        return -1;
    return int64_t(ReadRetrying(int(handle), buffer, size));
}

int64_t FileWrite(int64_t handle, const void* data, size_t size) noexcept
{
    if (handle < 0)
        return -1;
    return int64_t(WriteRetrying(int(handle), data, size));
}

int64_t FileSeek(int64_t handle, int64_t offset, SeekOrigin origin) noexcept
{
    if (handle < 0)
        return -1;
    int whence = SEEK_SET;
    if (origin == SeekOrigin::Current)
        whence = SEEK_CUR;
    else if (origin == SeekOrigin::End)
        whence = SEEK_END;
    const off_t position = ::lseek(int(handle), off_t(offset), whence);
    return position < 0 ? -1 : int64_t(position);
}

int64_t FileSize(int64_t handle) noexcept
{
    struct stat info{};
    if (handle < 0 || ::fstat(int(handle), &info) != 0)
        return -1;
    return int64_t(info.st_size);
}

bool FileExists(const char* path) noexcept { return path != nullptr && ::access(path, F_OK) == 0; }

bool FileStat(const char* path, uint64_t* size, int64_t* modifiedTime) noexcept
{
    struct stat info{};
    if (path == nullptr || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (size != nullptr)
        *size = uint64_t(info.st_size);
    if (modifiedTime != nullptr)
        *modifiedTime = int64_t(info.st_mtim.tv_sec);
    return true;
}

bool FileDelete(const char* path) noexcept { return path != nullptr && ::unlink(path) == 0; }

bool FileMove(const char* from, const char* to) noexcept
{
    return from != nullptr && to != nullptr && ::rename(from, to) == 0;
}

bool FileCopyPreserving(const char* from, const char* to) noexcept
{
    if (from == nullptr || to == nullptr)
        return false;
    const int source = OpenWithoutWaiting(from, O_RDONLY, 0);
    if (source < 0)
        return false;
    struct stat sourceInfo{};
    if (::fstat(source, &sourceInfo) != 0)
    {
        ::close(source);
        return false;
    }
    // Only the rwx bits: a copy must never gain set-user-id, set-group-id or sticky.
    const mode_t permissions = sourceInfo.st_mode & 0777;
    // Truncation waits until the target is known not to be the source, which it would destroy.
    const int target = OpenWithoutWaiting(to, O_WRONLY | O_CREAT, permissions);
    if (target < 0)
    {
        ::close(source);
        return false;
    }
    struct stat targetInfo{};
    bool ok = ::fstat(target, &targetInfo) == 0 &&
              !(targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) &&
              ::ftruncate(target, 0) == 0;

    char chunk[65536];
    while (ok)
    {
        const ssize_t got = ReadRetrying(source, chunk, sizeof(chunk));
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        for (ssize_t written = 0; ok && written < got;)
        {
            const ssize_t put = WriteRetrying(target, chunk + written, size_t(got - written));
            if (put <= 0)
                ok = false;
            else
                written += put;
        }
    }
    // Explicitly, because the creation mask or an existing target may have left other bits.
    if (ok)
        ok = ::fchmod(target, permissions) == 0;
    ::close(target);
    ::close(source);
    return ok;
}

bool GetFileIdentity(const char* path, FileIdentity& out) noexcept
{
    struct stat info{};
    if (path == nullptr || ::stat(path, &info) != 0)
        return false;
    out.device = uint64_t(info.st_dev);
    out.inode = uint64_t(info.st_ino);
    return true;
}

bool IsSymbolicLink(const char* path) noexcept
{
    struct stat info{};
    return path != nullptr && ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

bool FileSyncToDisk(const char* path) noexcept
{
    if (path == nullptr)
        return false;
    // fsync applies to the file, not the descriptor: a fresh read-only one flushes what any
    // earlier descriptor wrote.
    const int fd = OpenWithoutWaiting(path, O_RDONLY, 0);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool DirectorySyncToDisk(const char* path) noexcept
{
    if (path == nullptr)
        return false;
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

namespace {

constexpr int kMaxLinksFollowed = 40;

// The state of a resolution: `resolved` holds an absolute, link-free location, `pending` the text
// still to walk from `position`. A link's text is put in front of what remains, as the system does.
struct Resolution
{
    char resolved[kPathBufferSize];
    size_t length = 0;
    char pending[kPathBufferSize];
    size_t pendingLength = 0;
    size_t position = 0;
    int links = 0;
    bool missing = false; // a component did not exist: everything after it is taken as written
};

bool StartPending(Resolution& r, const char* text)
{
    const size_t length = std::strlen(text);
    if (length >= sizeof(r.pending))
        return false;
    std::memcpy(r.pending, text, length);
    r.pendingLength = length;
    r.position = 0;
    return true;
}

// Replaces the walked part of `pending` by the link text `target`, followed by what remains.
bool PrependLink(Resolution& r, const char* target, size_t targetLength)
{
    const size_t rest = r.pendingLength - r.position;
    if (targetLength + 1 + rest >= sizeof(r.pending))
        return false;
    std::memmove(r.pending + targetLength + 1, r.pending + r.position, rest);
    std::memcpy(r.pending, target, targetLength);
    r.pending[targetLength] = '/';
    r.pendingLength = targetLength + 1 + rest;
    r.position = 0;
    return true;
}

// Walks `pending` to its end. False for a component that cannot be examined, a file where a
// directory is needed, too many links or a result too long.
bool Walk(Resolution& r, bool followLast)
{
    while (true)
    {
        while (r.position < r.pendingLength && r.pending[r.position] == '/')
            ++r.position;
        if (r.position == r.pendingLength)
            return true;
        const char* segment = r.pending + r.position;
        size_t end = r.position;
        while (end < r.pendingLength && r.pending[end] != '/')
            ++end;
        const size_t segmentLength = end - r.position;
        r.position = end;
        size_t after = end;
        while (after < r.pendingLength && r.pending[after] == '/')
            ++after;
        const bool last = after == r.pendingLength;

        if (segmentLength == 1 && segment[0] == '.')
            continue;
        if (segmentLength == 2 && segment[0] == '.' && segment[1] == '.')
        {
            // `resolved` holds no link, so its parent is what ".." names.
            while (r.length > 1 && r.resolved[r.length - 1] != '/')
                --r.length;
            if (r.length > 1)
                --r.length;
            r.resolved[r.length] = '\0';
            continue;
        }
        const size_t before = r.length;
        const size_t separator = r.length == 1 ? 0 : 1; // "/" already ends in one
        if (r.length + separator + segmentLength >= sizeof(r.resolved))
            return false;
        if (separator != 0)
            r.resolved[r.length++] = '/';
        std::memcpy(r.resolved + r.length, segment, segmentLength);
        r.length += segmentLength;
        r.resolved[r.length] = '\0';
        if (r.missing || (last && !followLast))
            continue;

        struct stat info{};
        if (::lstat(r.resolved, &info) != 0)
        {
            if (errno != ENOENT)
                return false;
            r.missing = true;
            continue;
        }
        if (S_ISLNK(info.st_mode))
        {
            char target[kPathBufferSize];
            const ssize_t targetLength = ::readlink(r.resolved, target, sizeof(target));
            if (++r.links > kMaxLinksFollowed || targetLength <= 0 || size_t(targetLength) >= sizeof(target))
                return false;
            r.length = target[0] == '/' ? 1 : before;
            r.resolved[r.length] = '\0';
            if (!PrependLink(r, target, size_t(targetLength)))
                return false;
            continue;
        }
        if (!last && !S_ISDIR(info.st_mode))
            return false;
    }
}

// Starts `r` at "/" for an absolute text, else at the working directory.
bool StartAt(Resolution& r, const char* text)
{
    if (text[0] == '/')
    {
        r.resolved[0] = '/';
        r.resolved[1] = '\0';
        r.length = 1;
        return true;
    }
    if (::getcwd(r.resolved, sizeof(r.resolved)) == nullptr)
        return false;
    r.length = std::strlen(r.resolved);
    return true;
}

} // namespace

Confinement ResolveBeneath(const char* root, const char* relative, bool followLast, char* buffer,
                           size_t capacity) noexcept
{
    if (root == nullptr || relative == nullptr)
        return Confinement::Unresolved;
    Resolution r;
    if (!StartAt(r, root) || !StartPending(r, root) || !Walk(r, true))
        return Confinement::Unresolved;
    char base[kPathBufferSize];
    const size_t baseLength = r.length;
    std::memcpy(base, r.resolved, baseLength + 1);

    if (!StartPending(r, relative) || !Walk(r, followLast))
        return Confinement::Unresolved;
    if (CopyOut(r.resolved, r.length, buffer, capacity) >= capacity)
        return Confinement::Unresolved;
    const bool inside = baseLength == 1 || (r.length >= baseLength && std::memcmp(r.resolved, base, baseLength) == 0 &&
                                            (r.length == baseLength || r.resolved[baseLength] == '/'));
    return inside ? Confinement::Inside : Confinement::Outside;
}

bool DirectoryExists(const char* path) noexcept
{
    struct stat info{};
    return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectory(const char* path) noexcept
{
    if (path == nullptr)
        return false;
    return ::mkdir(path, 0755) == 0 || DirectoryExists(path);
}

bool RemoveDirectory(const char* path) noexcept { return path != nullptr && ::rmdir(path) == 0; }

bool ListDirectory(const char* path, ListDirectoryCallback callback, void* userData) noexcept
{
    if (path == nullptr)
        return false;
    DIR* directory = ::opendir(path);
    if (directory == nullptr)
        return false;
    const int directoryFd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory))
    {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // One rule for every file system: links are followed. The reported type is trusted only
        // where following cannot change the answer; links and unknown types get a status query.
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
        {
            struct stat info{};
            isDirectory = ::fstatat(directoryFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (callback != nullptr)
            callback(userData, name, isDirectory);
    }
    ::closedir(directory);
    return true;
}

int64_t ConsoleWrite(const void* data, size_t size) noexcept { return int64_t(::write(STDOUT_FILENO, data, size)); }

int64_t ConsoleWriteError(const void* data, size_t size) noexcept
{
    return int64_t(::write(STDERR_FILENO, data, size));
}

// ---- Processes --------------------------------------------------------------------------------

int32_t RunProcess(const char* executable, const char* const* arguments, int32_t count, char* output,
                   size_t outputCapacity) noexcept
{
    if (executable == nullptr || executable[0] == '\0')
        return -1;
    const bool capture = output != nullptr && outputCapacity != 0;
    if (capture)
        output[0] = '\0';

    // Built before the fork: the child may only make async-signal-safe calls.
    char* argv[kMaxProcessArguments + 2];
    int argc = 0;
    argv[argc++] = const_cast<char*>(executable);
    const int passed = arguments == nullptr || count <= 0 ? 0 : (count < kMaxProcessArguments ? count : kMaxProcessArguments);
    for (int i = 0; i < passed; ++i)
        argv[argc++] = const_cast<char*>(arguments[i]);
    argv[argc] = nullptr;

    // Every end is close-on-exec so children started by other threads never inherit them; dup2
    // clears the flag on the child's own standard streams.
    int outputPipe[2] = {-1, -1};
    if (capture && (::pipe2(outputPipe, O_CLOEXEC) != 0 || !LiftAboveStandardDescriptors(outputPipe)))
    {
        CloseIgnoringErrors(outputPipe[0]);
        CloseIgnoringErrors(outputPipe[1]);
        return -1;
    }
    int statusPipe[2] = {-1, -1};
    if (::pipe2(statusPipe, O_CLOEXEC) != 0 || !LiftAboveStandardDescriptors(statusPipe))
    {
        CloseIgnoringErrors(outputPipe[0]);
        CloseIgnoringErrors(outputPipe[1]);
        CloseIgnoringErrors(statusPipe[0]);
        CloseIgnoringErrors(statusPipe[1]);
        return -1;
    }

    const pid_t child = ::fork();
    if (child < 0)
    {
        CloseIgnoringErrors(outputPipe[0]);
        CloseIgnoringErrors(outputPipe[1]);
        CloseIgnoringErrors(statusPipe[0]);
        CloseIgnoringErrors(statusPipe[1]);
        return -1;
    }
    if (child == 0)
    {
        if (capture)
        {
            ::dup2(outputPipe[1], STDOUT_FILENO);
            ::dup2(outputPipe[1], STDERR_FILENO);
            ::close(outputPipe[0]);
            ::close(outputPipe[1]);
        }
        ::close(statusPipe[0]);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
        {
            ::dup2(devNull, STDIN_FILENO);
            if (devNull != STDIN_FILENO)
                ::close(devNull);
        }
        ::execv(executable, argv);
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(statusPipe[1], &error, sizeof(error));
        ::_exit(127);
    }

    // The status pipe's write end closes on a successful exec, so this read ends at once with 0
    // bytes then, or delivers the child's error number when exec failed.
    ::close(statusPipe[1]);
    char execError[sizeof(int)];
    size_t statusBytes = 0;
    while (statusBytes < sizeof(execError))
    {
        const ssize_t got = ReadRetrying(statusPipe[0], execError + statusBytes, sizeof(execError) - statusBytes);
        if (got <= 0)
            break;
        statusBytes += size_t(got);
    }
    ::close(statusPipe[0]);

    if (capture)
    {
        ::close(outputPipe[1]);
        size_t kept = 0;
        char chunk[4096];
        for (;;)
        {
            const ssize_t got = ReadRetrying(outputPipe[0], chunk, sizeof(chunk));
            if (got <= 0)
                break;
            // Keep what fits below capacity - 1, drain the rest so the child never blocks.
            const size_t room = outputCapacity - 1 - kept;
            const size_t take = size_t(got) < room ? size_t(got) : room;
            std::memcpy(output + kept, chunk, take);
            kept += take;
        }
        output[kept] = '\0';
        ::close(outputPipe[0]);
    }

    int status = 0;
    if (WaitRetrying(child, &status) < 0 || statusBytes != 0 || !WIFEXITED(status))
        return -1;
    return int32_t(WEXITSTATUS(status));
}

} // namespace foundation::core::sys
