// A guard-page buffer for tests of byte searches and copies: the bytes end
// exactly where readable memory ends, so reading one past them faults.
#ifndef LUMZPRLS_TESTS_GUARDED_BYTES_H
#define LUMZPRLS_TESTS_GUARDED_BYTES_H

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Maps two adjacent pages, closes the second to all access and copies the string so that its last
// byte is the last readable one. The string must fit in one page. No terminator is added, and for
// an empty string data() points at the closed page itself. Copying is deleted because two owners
// would release the same pages.
class guarded_bytes {
  public:
    explicit guarded_bytes(const std::string &bytes) {
#ifdef _WIN32
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        base_ = (char *)VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        base_ = (char *)mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(base_ + page_, page_, PROT_NONE);
#endif
        // With 4096-byte pages, 10 bytes start at offset 4086 and end at 4095.
        data_ = base_ + page_ - bytes.size();
        bytes.copy(data_, bytes.size());
    }
    ~guarded_bytes() {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, 2 * page_);
#endif
    }
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;
    const char *data() const {
        return data_;
    }

  private:
    size_t page_ = 0;
    char *base_ = nullptr;
    char *data_ = nullptr;
};

#endif
