#include "pending_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::wstring wide(const std::string &s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string narrow(const wchar_t *w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s((size_t)(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}

// The C library's errno for the last Windows error where one fits.
int errno_of_last_error() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}
#endif

} // namespace

FILE *open_file(const std::string &name, const char *mode) {
#ifdef _WIN32
    return _wfopen(wide(name).c_str(), wide(mode).c_str());
#else
    return fopen(name.c_str(), mode);
#endif
}

std::string reason(int error_number) {
    return strerror(error_number);
}

pending_file::~pending_file() {
    if (f_)
        fclose(f_);
    if (!name_.empty()) {
#ifdef _WIN32
        _wremove(wide(name_).c_str());
#else
        remove(name_.c_str());
#endif
    }
}

bool pending_file::create(const std::string &target, std::string &error) {
    target_ = target;
    const std::string where = target.empty() ? "the temporary folder" : target;
#ifdef _WIN32
    std::string base = target;
    if (target.empty()) {
        wchar_t folder[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, folder) == 0) {
            error = "cannot write " + where + ": " + reason(errno_of_last_error());
            return false;
        }
        base = narrow(folder) + "listing-host";
    }
    // A name of our own, made exclusively, so the C library sets errno.
    for (unsigned k = 0; k < 100 && !f_; k++) {
        const std::string name =
            base + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(k);
        const int fd = _wopen(wide(name).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        name_ = name;
        if (!(f_ = _fdopen(fd, "w+b")))
            _close(fd);
    }
#else
    std::string pattern;
    if (target.empty()) {
        const char *tmp = getenv("TMPDIR");
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/listing-host.XXXXXX";
    } else {
        pattern = target + ".XXXXXX";
    }
    const int fd = mkstemp(&pattern[0]);
    if (fd >= 0) {
        // Standard output's copy has no name: nothing is left if we stop.
        if (target.empty())
            unlink(pattern.c_str());
        else
            name_ = pattern;
        const mode_t mask = umask(0);
        umask(mask);
        // The listing file gets the permissions a new file would have.
        if (!target.empty())
            fchmod(fd, 0666 & ~mask);
        f_ = fdopen(fd, "w+b");
        if (!f_)
            close(fd);
    }
#endif
    if (!f_) {
        error = "cannot write " + where + ": " + reason(errno);
        return false;
    }
    return true;
}

bool pending_file::publish(FILE *out, std::string &error) {
    const std::string where = target_.empty() ? "standard output" : target_;
    if (fflush(f_) != 0) {
        error = "cannot write " + where + ": " + reason(errno);
        return false;
    }
    if (!target_.empty()) {
        const bool closed = fclose(f_) == 0;
        f_ = nullptr;
#ifdef _WIN32
        const bool moved = closed && MoveFileExW(wide(name_).c_str(), wide(target_).c_str(),
                                                 MOVEFILE_REPLACE_EXISTING);
        if (!moved)
            errno = closed ? errno_of_last_error() : errno;
#else
        const bool moved = closed && rename(name_.c_str(), target_.c_str()) == 0;
#endif
        if (!moved) {
            error = "cannot write " + where + ": " + reason(errno);
            return false;
        }
        name_.clear();
        return true;
    }
    rewind(f_);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f_)) > 0)
        if (fwrite(buf, 1, n, out) != n) {
            error = "cannot write " + where + ": " + reason(errno);
            return false;
        }
    if (ferror(f_)) {
        error = "cannot read back the temporary listing: " + reason(errno);
        return false;
    }
    return true;
}
