// A file system that takes no locks, for tests: every lock call (fcntl's record and open file
// description locks, flock) on a file below one folder fails with ENOLCK, as on an NFS mount whose lock
// service does not answer. Preloaded into a program (LD_PRELOAD), the folder is GW_NO_LOCKS_BELOW; a test
// that links it names the folder with gw_no_locks_below (NULL: locks work again).
// Preloaded, it also plays a share that stops answering: while the file GW_HANG_LOCKS_WHILE exists,
// every lock call on a file below GW_HANG_LOCKS_BELOW does not return (it first creates that file's
// name followed by ".hung"); it goes on once the file is removed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static _Atomic(char*) g_below;   // the folder, resolved
static char* g_hangBelow;        // the folder of the share that stops answering, resolved
static const char* g_hangWhile;  // the file whose presence stops it

// A test names the folder while no lock call of its own runs: the one it replaces is freed.
void gw_no_locks_below(const char* folder)
{
    char* resolved = folder ? realpath(folder, NULL) : NULL;
    free(atomic_exchange(&g_below, resolved));
}

__attribute__((constructor)) static void FromEnvironment(void)
{
    const char* folder = getenv("GW_NO_LOCKS_BELOW");
    if (folder && *folder) gw_no_locks_below(folder);
    const char* hang = getenv("GW_HANG_LOCKS_BELOW");
    g_hangWhile = getenv("GW_HANG_LOCKS_WHILE");
    if (hang && *hang && g_hangWhile && *g_hangWhile) g_hangBelow = realpath(hang, NULL);
}

// Whether the file open on fd lies below the folder.
static int BelowFolder(int fd, const char* folder)
{
    if (!folder) return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

static int Below(int fd) { return BelowFolder(fd, atomic_load(&g_below)); }

// A lock call on the share that stops answering: it returns once GW_HANG_LOCKS_WHILE is gone.
static void HangWhileTold(int fd)
{
    if (!g_hangBelow || access(g_hangWhile, F_OK) != 0 || !BelowFolder(fd, g_hangBelow)) return;
    char hung[PATH_MAX];
    snprintf(hung, sizeof hung, "%s.hung", g_hangWhile);
    close(open(hung, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    while (access(g_hangWhile, F_OK) == 0) usleep(10000);
}

static int IsLockCommand(int cmd)
{
    switch (cmd) {
    case F_SETLK: case F_SETLKW: case F_GETLK: case F_OFD_SETLK: case F_OFD_SETLKW: case F_OFD_GETLK: return 1;
    default: return 0;
    }
}

// The C library's function of that name.
static void* Real(_Atomic(void*)* cached, const char* name)
{
    void* real = atomic_load(cached);
    if (!real) atomic_store(cached, real = dlsym(RTLD_NEXT, name));
    return real;
}

typedef int (*Fcntl)(int, int, ...);

static int Forward(_Atomic(void*)* cached, const char* name, int fd, int cmd, void* arg)
{
    if (IsLockCommand(cmd)) HangWhileTold(fd);
    if (IsLockCommand(cmd) && Below(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return ((Fcntl)Real(cached, name))(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...)
{
    static _Atomic(void*) real;
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward(&real, "fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    static _Atomic(void*) real;
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward(&real, "fcntl64", fd, cmd, arg);
}

int flock(int fd, int operation)
{
    static _Atomic(void*) real;
    if (Below(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return ((int (*)(int, int))Real(&real, "flock"))(fd, operation);
}
