#include "delivery/pending_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>

namespace lh {

namespace {

bool closed_at_start[3];

// Whether a target is the file standard output already is: then the
// listing goes to standard output, whatever the target's kind.
file_identity standard_output_identity;

std::string folder_of(const std::string &path, std::string &base) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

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

// The system's words for a Windows error: the C library's for the common
// ones, so both builds say the same, else the system's own message.
std::string system_message(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return strerror(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return strerror(ENOSPC);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return strerror(EPIPE);
    case ERROR_INVALID_HANDLE:
        return strerror(EBADF);
    }
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf / sizeof buf[0], nullptr);
    while (n > 0 &&
           (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.'))
        n--;
    if (n == 0)
        return "system error " + std::to_string(code);
    buf[n] = L'\0';
    return narrow(buf);
}

file_identity identity_of(HANDLE h) {
    file_identity id;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK)
        return id;
    // The file ID holds for the standard handles too, which wine answers
    // GetFileInformationByHandle for only on handles it opened by name.
    FILE_ID_INFO ids;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &ids, sizeof ids)) {
        id.known = true;
        id.device = ids.VolumeSerialNumber;
        memcpy(&id.index, ids.FileId.Identifier, sizeof id.index);
    } else if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        id.index = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    }
    id.regular = id.known && !(GetFileInformationByHandle(h, &info) &&
                               info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return id;
}

// The console handler runs on a thread of its own: the lock keeps it from
// ending the process half way through putting the listing in place.
CRITICAL_SECTION publishing;
wchar_t pending_name[32768];
volatile LONG pending_named; // a pending file no handle will delete on its own

BOOL WINAPI end_by_console_event(DWORD) {
    EnterCriticalSection(&publishing);
    if (pending_named)
        DeleteFileW(pending_name);
    // The process ends here, its other thread wherever it was: closing its
    // handles deletes the files opened for deletion.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// Opened for deletion when the last handle closes, however the process ends
// (taken back once the listing is whole).
bool delete_when_closed(HANDLE h, bool yes) {
    FILE_DISPOSITION_INFO d;
    d.DeleteFile = yes;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
}

FILE *stream_of(HANDLE h, const char *mode) {
    const int fd = _open_osfhandle((intptr_t)h, _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE *f = _fdopen(fd, mode);
    if (!f)
        _close(fd);
    return f;
}

#else

// What a signal handler may touch: the folder and name of the file being
// written beside the target, and whether there is one.
const int ending_signals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};
int pending_folder = -1;
char pending_name[32];
volatile sig_atomic_t pending_named;

extern "C" void end_by_signal(int sig, siginfo_t *info, void *) {
    // The kernel's own SIGXFSZ, for a write past the file-size limit: the
    // write fails with EFBIG, which the run reports as any failed write.
    if (sig == SIGXFSZ && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    if (pending_named)
        unlinkat(pending_folder, pending_name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the ending signals back while a pending name is made or taken away.
class signals_held {
  public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ending_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

  private:
    sigset_t before_;
};

// A short name of our own in `folder`, made exclusively and kept in `kept`
// (pending_name, for the file beside a target): the target's name may be as
// long as the system allows.
int make_temporary(int folder, char (&kept)[sizeof pending_name]) {
    static unsigned seed = (unsigned)getpid() * 2654435761u;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    seed ^= (unsigned)now.tv_nsec;
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[sizeof pending_name] = ".listing-";
        size_t at = strlen(name);
        for (int k = 0; k < 6; k++) {
            seed = seed * 1103515245u + 12345u;
            name[at++] = letters[(seed >> 16) % 36];
        }
        name[at] = '\0';
        const int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            memcpy(kept, name, sizeof name);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

file_identity identity_of(const struct stat &st) {
    file_identity id;
    id.known = true;
    id.regular = S_ISREG(st.st_mode);
    id.device = (uint64_t)st.st_dev;
    id.index = (uint64_t)st.st_ino;
    return id;
}

// The file a name leads to, symbolic links followed, even to a file that
// is not there yet; empty with errno set when the links go round.
std::string follow_links(std::string path) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char link[4096];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0 || n == (ssize_t)sizeof link) {
            errno = n < 0 ? errno : ENAMETOOLONG;
            return "";
        }
        std::string base;
        const std::string folder = folder_of(path, base);
        path = link[0] == '/' ? std::string(link, (size_t)n)
                              : folder + "/" + std::string(link, (size_t)n);
    }
    errno = ELOOP;
    return "";
}

#endif

} // namespace

void prepare_process() {
#ifdef _WIN32
    for (int fd = 0; fd < 3; fd++) {
        const intptr_t h = _get_osfhandle(fd);
        if (h != -1 && h != -2)
            continue;
        closed_at_start[fd] = true;
        const int null = _wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    standard_output_identity = identity_of((HANDLE)_get_osfhandle(1));
    InitializeCriticalSection(&publishing);
    SetConsoleCtrlHandler(end_by_console_event, TRUE);
#else
    // The stand-in is one end of a pipe that refuses the use: the write end
    // for input, the read end for output, so every use fails with EBADF.
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed_at_start[fd] = true;
        int ends[2];
        if (pipe(ends) != 0)
            continue;
        const int keep = fd == 0 ? ends[1] : ends[0], other = fd == 0 ? ends[0] : ends[1];
        if (other != fd) // else dup2 below replaces it
            close(other);
        if (keep != fd) {
            dup2(keep, fd);
            close(keep);
        }
    }
    struct stat st;
    if (fstat(1, &st) == 0)
        standard_output_identity = identity_of(st);
    for (int sig : ending_signals) {
        struct sigaction was;
        // A signal ignored at start (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_sigaction = end_by_signal;
        act.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
#endif
}

bool stream_was_closed(int fd) {
    return fd >= 0 && fd < 3 && closed_at_start[fd];
}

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

std::string last_reason() {
#ifdef _WIN32
    // The C library turns many system errors into EINVAL (a closed pipe
    // among them); the system's own code says what happened.
    if (_doserrno != 0)
        return system_message((DWORD)_doserrno);
#endif
    return reason(errno);
}

void clear_last_reason() {
    errno = 0;
#ifdef _WIN32
    _doserrno = 0;
#endif
}

file_identity identify(FILE *f) {
#ifdef _WIN32
    return identity_of((HANDLE)_get_osfhandle(_fileno(f)));
#else
    struct stat st;
    return fstat(fileno(f), &st) == 0 ? identity_of(st) : file_identity{};
#endif
}

pending_file::~pending_file() {
    if (f_)
        fclose(f_);
    if (to_)
        fclose(to_);
#ifdef _WIN32
    if (pending_named) {
        EnterCriticalSection(&publishing);
        DeleteFileW(pending_name);
        pending_named = 0;
        LeaveCriticalSection(&publishing);
    }
#else
    if (pending_named) {
        signals_held held;
        unlinkat(pending_folder, pending_name, 0);
        pending_named = 0;
    }
    if (folder_ >= 0)
        close(folder_);
#endif
}

bool pending_file::fail(const std::string &what, const std::string &why, std::string &error) {
    error = "cannot write " + what + ": " + why;
    return false;
}

namespace {

bool is_input(const std::vector<file_identity> &inputs, const file_identity &file) {
    for (const file_identity &input : inputs)
        if (input.regular && input.same(file))
            return true;
    return false;
}

} // namespace

bool pending_file::create(const std::string &target, const std::vector<file_identity> &inputs,
                          std::string &error) {
    target_ = target;
    if (target.empty()) {
        if (is_input(inputs, standard_output_identity)) {
            error = "standard output is the table being read";
            return false;
        }
        if (stream_was_closed(1))
            return fail("standard output", reason(EBADF), error);
        return stage(error);
    }
    file_identity found;
    bool directory = false, read_only = false;
#ifdef _WIN32
    const HANDLE h = CreateFileW(wide(target).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(target, system_message(GetLastError()), error);
        real_ = target;
    } else {
        found = identity_of(h);
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
        existed_ = true;
        if (disk) {
            directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
            // A link's target is the file replaced, beside which the
            // temporary file is made.
            wchar_t path[32768];
            const DWORD n = GetFinalPathNameByHandleW(h, path, sizeof path / sizeof path[0], 0);
            real_ = n > 0 && n < sizeof path / sizeof path[0] ? narrow(path) : target;
        }
        CloseHandle(h);
        if (!disk)
            kind_ = kind::write_through;
    }
#else
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        found = identity_of(st);
        existed_ = true;
        directory = S_ISDIR(st.st_mode);
        if (!S_ISREG(st.st_mode) && !directory)
            kind_ = kind::write_through;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
        // As the shell would, refuse a file the user may not write, though
        // its folder would let it be replaced.
        read_only = S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0 && errno == EACCES;
    } else if (errno != ENOENT) {
        return fail(target, reason(errno), error);
    }
#endif
    if (is_input(inputs, found)) {
        error = "--output " + target + " is the table being read";
        return false;
    }
    if (found.same(standard_output_identity)) {
        kind_ = kind::standard_output;
        if (stream_was_closed(1))
            return fail(target, reason(EBADF), error);
        return stage(error);
    }
    if (directory)
        return fail(target, reason(EISDIR), error);
    if (read_only)
        return fail(target, reason(EACCES), error);
    if (kind_ == kind::write_through) {
#ifdef _WIN32
        const HANDLE w =
            CreateFileW(wide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (w == INVALID_HANDLE_VALUE)
            return fail(target, system_message(GetLastError()), error);
        to_ = stream_of(w, "wb");
#else
        // A FIFO waits here for its reader, as it would for the shell.
        const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(target, reason(errno), error);
        if (!(to_ = fdopen(fd, "wb")))
            close(fd);
#endif
        if (!to_)
            return fail(target, last_reason(), error);
        return stage(error);
    }
    kind_ = kind::replace;
    writing_ = target;
    return beside(error);
}

namespace {

// A file in the temporary folder under no name that could outlive the run;
// `where` names the folder for messages, `why` says why there is none.
FILE *unnamed_temporary(std::string &where, std::string &why) {
    FILE *f = nullptr;
#ifdef _WIN32
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    where = "the temporary folder";
    if (n == 0 || n > MAX_PATH) {
        why = system_message(GetLastError());
        return nullptr;
    }
    where += " " + narrow(folder);
    for (unsigned k = 0; k < 100 && !f; k++) {
        const std::wstring name = folder + std::wstring(L"listing-host.") +
                                  std::to_wstring(GetCurrentProcessId()) + L"." +
                                  std::to_wstring(k);
        const HANDLE h =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            why = system_message(GetLastError());
            return nullptr;
        }
        if (!(f = stream_of(h, "w+b"))) {
            why = last_reason();
            return nullptr;
        }
    }
#else
    const char *tmp = getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    where = "the temporary folder " + folder;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        why = reason(errno);
        return nullptr;
    }
    int fd;
    {
        signals_held held;
        char name[sizeof pending_name];
        fd = make_temporary(dir, name);
        if (fd >= 0)
            unlinkat(dir, name, 0);
    }
    const int err = errno;
    close(dir);
    if (fd < 0) {
        why = reason(err);
        return nullptr;
    }
    if (!(f = fdopen(fd, "w+b")))
        close(fd);
#endif
    if (!f)
        why = last_reason();
    return f;
}

} // namespace

FILE *temporary_file(std::string &error) {
    std::string where, why;
    FILE *f = unnamed_temporary(where, why);
    if (!f)
        error = "cannot write " + where + ": " + why;
    return f;
}

// The listing for standard output, or for a target written through, is
// kept in the temporary folder under no name that could outlive the run.
bool pending_file::stage(std::string &error) {
    std::string why;
    f_ = unnamed_temporary(writing_, why);
    return f_ ? true : fail(writing_, why, error);
}

// The temporary file of a regular target, in the folder of the file its
// name leads to, so that a rename puts it in place.
bool pending_file::beside(std::string &error) {
#ifdef _WIN32
    std::string base;
    const std::string folder = folder_of(real_, base);
    for (unsigned k = 0; k < 100 && !f_; k++) {
        temp_ = wide(folder) + L"\\.listing-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(k);
        const HANDLE h = CreateFileW(temp_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            temp_.clear();
            return fail(target_, system_message(GetLastError()), error);
        }
        if (!delete_when_closed(h, true)) {
            // No deletion on close here: the console handler removes it.
            EnterCriticalSection(&publishing);
            wcsncpy(pending_name, temp_.c_str(), sizeof pending_name / sizeof pending_name[0] - 1);
            pending_named = 1;
            LeaveCriticalSection(&publishing);
        }
        if (!(f_ = stream_of(h, "w+b")))
            return fail(target_, last_reason(), error);
    }
#else
    real_ = follow_links(target_);
    if (real_.empty())
        return fail(target_, reason(errno), error);
    const std::string folder = folder_of(real_, base_);
    if (base_.empty())
        return fail(target_, reason(EISDIR), error);
    folder_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        return fail(target_, reason(errno), error);
    if (!existed_) {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    int fd;
    {
        signals_held held;
        fd = make_temporary(folder_, pending_name);
        if (fd >= 0) {
            pending_folder = folder_;
            pending_named = 1;
        }
    }
    if (fd < 0)
        return fail(target_, reason(errno), error);
    if (!(f_ = fdopen(fd, "w+b")))
        close(fd);
#endif
    if (!f_)
        return fail(target_, last_reason(), error);
    return true;
}

bool pending_file::write(const char *p, size_t n, std::string &error) {
    clear_last_reason();
    if (fwrite(p, 1, n, f_) == n)
        return true;
    return fail(writing_, last_reason(), error);
}

bool pending_file::publish(std::string &error) {
    clear_last_reason();
    if (fflush(f_) != 0)
        return fail(writing_, last_reason(), error);
    return kind_ == kind::replace ? replace_target(error) : copy_out(error);
}

namespace {

// The largest piece a copy reads and writes at once where it cannot write
// straight from the file's pages.
constexpr size_t copy_piece = 8u << 20;

#ifdef _WIN32
// The system's reason in `code` when a write fails.
bool write_whole(HANDLE to, const char *p, size_t n, DWORD &code) {
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(to, p, (DWORD)n, &done, nullptr) || done == 0) {
            code = done == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}
#else
bool write_whole(int to, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t done = write(to, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= (size_t)done;
    }
    return true;
}

// The listing handed to the target by the system from its file, with no
// copy through this process: its memory stays as small as for any listing,
// and nothing but the transfers runs once the first byte is out. False with
// `started` false where the system cannot send to this target at all; else
// false, with errno, when a transfer fails.
bool send_whole(int from, int to, int64_t size, bool &started) {
    started = false;
    off_t at = 0;
    while (at < size) {
        const ssize_t n = sendfile(to, from, &at, (size_t)std::min<int64_t>(size - at, 1 << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !started && (errno == EINVAL || errno == ENOSYS))
            return false;
        started = true;
        if (n == 0)
            errno = EIO; // the file ended before its size
        if (n <= 0)
            return false;
    }
    return true;
}
#endif

} // namespace

// Once the first byte is out, a signal can leave the reader part of the
// listing, and nothing can take it back: so all that may take time or
// fail comes before it, and the copy is the fewest, largest writes the
// system takes, with nothing between them.
bool pending_file::copy_out(std::string &error) {
    FILE *out = kind_ == kind::standard_output ? stdout : to_;
    const std::string where = kind_ == kind::standard_output ? "standard output" : target_;
    clear_last_reason();
    if (fflush(out) != 0)
        return fail(where, last_reason(), error);
#ifdef _WIN32
    struct _stati64 st;
    const bool sized = _fstati64(_fileno(f_), &st) == 0;
#else
    struct stat st;
    const bool sized = fstat(fileno(f_), &st) == 0;
#endif
    if (!sized) {
        error = "cannot read back the listing from " + writing_ + ": " + last_reason();
        return false;
    }
    const int64_t size = (int64_t)st.st_size;
    bool copied = false;
#ifndef _WIN32
    bool started = false;
    copied = send_whole(fileno(f_), fileno(out), size, started);
    if (!copied && started)
        return fail(where, last_reason(), error);
#endif
    if (!copied) {
        const size_t piece = (size_t)std::max<int64_t>(1, std::min<int64_t>(size, copy_piece));
        const std::unique_ptr<char[]> buf(new char[piece]);
        rewind(f_);
        clear_last_reason();
        size_t n;
        while ((n = fread(buf.get(), 1, piece, f_)) > 0) {
#ifdef _WIN32
            DWORD code = 0;
            if (!write_whole((HANDLE)_get_osfhandle(_fileno(out)), buf.get(), n, code))
                return fail(where, system_message(code), error);
#else
            if (!write_whole(fileno(out), buf.get(), n))
                return fail(where, last_reason(), error);
#endif
        }
        if (ferror(f_)) {
            error = "cannot read back the listing from " + writing_ + ": " + last_reason();
            return false;
        }
    }
    const bool written = fflush(out) == 0 && !ferror(out);
    if (out == to_) {
        to_ = nullptr;
        if (fclose(out) != 0 || !written)
            return fail(where, last_reason(), error);
    }
    return written || fail(where, last_reason(), error);
}

bool pending_file::replace_target(std::string &error) {
#ifdef _WIN32
    // Held from here until the listing has its name: a console event waits,
    // then finds nothing pending.
    EnterCriticalSection(&publishing);
    const HANDLE h = (HANDLE)_get_osfhandle(_fileno(f_));
    if (!pending_named) {
        if (!delete_when_closed(h, false)) {
            LeaveCriticalSection(&publishing);
            return fail(target_, system_message(GetLastError()), error);
        }
        wcsncpy(pending_name, temp_.c_str(), sizeof pending_name / sizeof pending_name[0] - 1);
        pending_named = 1;
    }
    const bool closed = fclose(f_) == 0;
    f_ = nullptr;
    const std::wstring real = wide(real_);
    DWORD code = 0;
    // ReplaceFileW keeps the old file's attributes and access rules.
    if (!closed)
        code = ERROR_WRITE_FAULT;
    else if ((!existed_ || !ReplaceFileW(real.c_str(), temp_.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) &&
             !MoveFileExW(temp_.c_str(), real.c_str(), MOVEFILE_REPLACE_EXISTING))
        code = GetLastError();
    if (code == 0)
        pending_named = 0;
    LeaveCriticalSection(&publishing);
    if (code != 0)
        return fail(target_, system_message(code), error);
    return true;
#else
    const int fd = fileno(f_);
    // The owner and group where this process may set them; the mode after
    // them, as a change of owner clears the set-id bits.
    if (existed_ && fchown(fd, owner_, group_) != 0 && fchown(fd, (uid_t)-1, group_) != 0) {
        // Not ours to give: the listing keeps this process's owner.
    }
    const bool moded = fchmod(fd, mode_) == 0;
    int err = errno;
    const bool closed = fclose(f_) == 0;
    f_ = nullptr;
    if (!moded || !closed)
        return fail(target_, reason(moded ? errno : err), error);
    signals_held held;
    if (renameat(folder_, pending_name, folder_, base_.c_str()) != 0)
        return fail(target_, reason(errno), error);
    pending_named = 0;
    return true;
#endif
}

} // namespace lh
