// Preloaded into a process (LD_PRELOAD), refuses every lock on files below the folder named by
// WOBBLEFEN_TEST_NO_LOCKS_UNDER with ENOLCK, as NFS without a lock service, some FUSE filesystems
// and some network shares do: flock, and fcntl's F_SETLK, F_SETLKW and their open-file forms. Files
// elsewhere lock as usual. Each refusal is counted in WOBBLEFEN_TEST_NO_LOCKS_COUNT (a file, one
// byte appended per refusal) when given, so a test can see the shim act.
// With WOBBLEFEN_TEST_LOCKS_AS_NFS set, it refuses only what an NFS client with a lock service refuses:
// an exclusive flock on a file not opened for writing (EBADF), which that client emulates as a
// write lock on the whole file.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static int refused(int fd) {
    const char* under = getenv("WOBBLEFEN_TEST_NO_LOCKS_UNDER");
    if (!under || !*under)
        return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = 0;
    const size_t length = strlen(under);
    if (strncmp(target, under, length) != 0 || (target[length] != '/' && target[length] != 0))
        return 0;
    const char* count = getenv("WOBBLEFEN_TEST_NO_LOCKS_COUNT");
    if (count && *count) {
        const int out = open(count, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            (void)!write(out, "x", 1);
            close(out);
        }
    }
    return 1;
}

int flock(int fd, int operation) {
    static int (*real)(int, int);
    if (!real)
        real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char* nfs = getenv("WOBBLEFEN_TEST_LOCKS_AS_NFS");
    if (nfs && *nfs) {
        const int mode = fcntl(fd, F_GETFL);
        if ((operation & LOCK_EX) && mode >= 0 && (mode & O_ACCMODE) == O_RDONLY && refused(fd)) {
            errno = EBADF;
            return -1;
        }
        return real(fd, operation);
    }
    if ((operation & (LOCK_SH | LOCK_EX)) && refused(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

static int isLockSet(int command) {
    return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

static int forward(const char* name, int fd, int command, void* argument) {
    int (*real)(int, int, ...) = (int (*)(int, int, ...))dlsym(RTLD_NEXT, name);
    return real(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (isLockSet(command) && !getenv("WOBBLEFEN_TEST_LOCKS_AS_NFS") && refused(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return forward("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (isLockSet(command) && !getenv("WOBBLEFEN_TEST_LOCKS_AS_NFS") && refused(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return forward("fcntl64", fd, command, argument);
}
