// Preloaded into a process (LD_PRELOAD), gives the files of one folder a disk quota, as a quota on
// the database's owner would: a write or an allocation that would take the files of
// WOBBLEFEN_TEST_QUOTA_FOLDER past WOBBLEFEN_TEST_QUOTA_BYTES in all (their blocks on the disk,
// whoever wrote them) fails with EDQUOT (or WOBBLEFEN_TEST_QUOTA_ERRNO, as a project quota that
// answers ENOSPC), while statvfs still shows the disk's room. Writing over what a file already holds
// takes nothing more and goes through. A quota that starts with '/' names a file whose number is
// read at every call: a test moves the quota of a running process by writing it.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static const char* folder(void) {
    static const char* found;
    static int done;
    if (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
        found = getenv("WOBBLEFEN_TEST_QUOTA_FOLDER");
        __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
    }
    return found;
}

// The bytes the folder's files take on the disk.
static long long used(const char* path) {
    DIR* dir = opendir(path);
    if (!dir)
        return 0;
    long long total = 0;
    struct dirent* entry;
    while ((entry = readdir(dir))) {
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            total += (long long)info.st_blocks * 512;
    }
    closedir(dir);
    return total;
}

// The quota in bytes, or -1 for none.
static long long quota(void) {
    const char* limit = getenv("WOBBLEFEN_TEST_QUOTA_BYTES");
    if (!limit)
        return -1;
    if (limit[0] != '/')
        return atoll(limit);
    char text[32] = {0};
    const int file = open(limit, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    const ssize_t size = read(file, text, sizeof text - 1);
    close(file);
    return size > 0 ? atoll(text) : -1;
}

// The error a write past the quota fails with.
static int quotaError(void) {
    const char* number = getenv("WOBBLEFEN_TEST_QUOTA_ERRNO");
    return number ? atoi(number) : EDQUOT;
}

// Whether writing up to `end` of the file open as `fd` (-1: its end plus `length`) would take the
// folder past its quota.
static int overQuota(int fd, long long end, long long length) {
    const char* path = folder();
    const long long limit = quota();
    if (!path || limit < 0 || fd < 0)
        return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, target, sizeof target - 1);
    if (size <= 0)
        return 0;
    target[size] = 0;
    const size_t prefix = strlen(path);
    if (strncmp(target, path, prefix) != 0 || target[prefix] != '/')
        return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    if (end < 0)
        end = ((fcntl(fd, F_GETFL) & O_APPEND) ? info.st_size : lseek(fd, 0, SEEK_CUR)) + length;
    const long long added = end - (long long)info.st_blocks * 512;
    return added > 0 && used(path) + added > limit;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void* data, size_t length) {
    if (length > 0 && overQuota(fd, -1, (long long)length)) {
        errno = quotaError();
        return -1;
    }
    return REAL("write", ssize_t(*)(int, const void*, size_t))(fd, data, length);
}

ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    if (length > 0 && overQuota(fd, (long long)offset + (long long)length, 0)) {
        errno = quotaError();
        return -1;
    }
    return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, data, length, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off64_t offset) {
    if (length > 0 && overQuota(fd, (long long)offset + (long long)length, 0)) {
        errno = quotaError();
        return -1;
    }
    return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off64_t))(fd, data, length, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (overQuota(fd, (long long)offset + (long long)length, 0)) {
        errno = quotaError();
        return -1;
    }
    return REAL("fallocate", int (*)(int, int, off_t, off_t))(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    if (overQuota(fd, (long long)offset + (long long)length, 0)) {
        errno = quotaError();
        return -1;
    }
    return REAL("fallocate64", int (*)(int, int, off64_t, off64_t))(fd, mode, offset, length);
}

// These give the error rather than setting errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
    if (overQuota(fd, (long long)offset + (long long)length, 0))
        return quotaError();
    return REAL("posix_fallocate", int (*)(int, off_t, off_t))(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    if (overQuota(fd, (long long)offset + (long long)length, 0))
        return quotaError();
    return REAL("posix_fallocate64", int (*)(int, off64_t, off64_t))(fd, offset, length);
}
