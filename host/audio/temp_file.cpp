#include "audio/temp_file.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace zekthost {

namespace {

// The part of a temporary's name that follows ".NAME": ".zekt-PID-XXXXXX".
const char kTempTag[] = ".zekt-";
const size_t kRandomChars = 6;
// Links followed before giving up, as the kernel does.
const int kMaxLinkHops = 40;

mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// The folder part of a path, with its slash ("" for the current folder).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The process id in a temporary's name, or 0 when the name is not one.
pid_t ownerOfTemp(const char* name) {
    const size_t n = strlen(name);
    const size_t tag = strlen(kTempTag);
    if (n < 2 + tag + 2 + kRandomChars || name[0] != '.') return 0;
    for (size_t i = n - kRandomChars; i < n; ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return 0;
    size_t end = n - kRandomChars - 1;
    if (name[end] != '-') return 0;
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    if (start == end || end - start > 9 || start < tag + 1) return 0;
    if (strncmp(name + start - tag, kTempTag, tag) != 0) return 0;
    return static_cast<pid_t>(atol(std::string(name + start, end - start).c_str()));
}

// Temporaries that OutputTargets have open now, for removeAllTemporaries.
std::mutex gOpenTempsLock;
std::vector<std::string> gOpenTemps;

void registerTemp(const std::string& name) {
    std::lock_guard<std::mutex> lock(gOpenTempsLock);
    gOpenTemps.push_back(name);
}

void unregisterTemp(const std::string& name) {
    std::lock_guard<std::mutex> lock(gOpenTempsLock);
    const auto it = std::find(gOpenTemps.begin(), gOpenTemps.end(), name);
    if (it != gOpenTemps.end()) gOpenTemps.erase(it);
}

// Removes stale temporaries from each folder the first time it is written to.
void removeStaleOnce(const std::string& dir) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(dir).second) return;
    }
    removeStaleTemporaries(dir);
}

// The longest name that the file system holding `dir` takes.
size_t nameLimit(const std::string& dir) {
    const long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : NAME_MAX;
}

// BASE cut to at most `room` bytes, at the start of a UTF-8 character.
std::string cutName(const std::string& base, size_t room) {
    if (base.size() <= room) return base;
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
    return base.substr(0, end);
}

// mkstemp of ".BASE.zekt-PID-XXXXXX" beside `path`, BASE cut short where the
// whole would pass the file system's limit on a name (the tail that the sweep
// reads stays whole); -1 with errno set.
int makeTemp(const std::string& path, std::string* tempPath) {
    const std::string dir = folderOf(path);
    const std::string folder = dir.empty() ? "." : dir;
    removeStaleOnce(folder);
    const std::string tail = kTempTag + std::to_string(getpid()) + "-XXXXXX";
    const size_t limit = nameLimit(folder);
    const size_t room = limit > tail.size() + 1 ? limit - tail.size() - 1 : 0;
    const std::string pattern = dir + "." + cutName(path.substr(dir.size()), room) + tail;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    fchmod(fd, newFileMode());
    *tempPath = name.data();
    return fd;
}

// `path` with every link in its last part followed; a dangling link gives
// the name it points to. Empty with errno set on a failure.
std::string followLinks(const std::string& path) {
    std::string p = path;
    for (int hop = 0;; ++hop) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) return errno == ENOENT ? p : std::string();
        if (!S_ISLNK(st.st_mode)) return p;
        if (hop == kMaxLinkHops) {
            errno = ELOOP;
            return std::string();
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = readlink(p.c_str(), target.data(), PATH_MAX);
        if (n <= 0) return n == 0 ? (errno = ENOENT, std::string()) : std::string();
        const std::string next(target.data(), static_cast<size_t>(n));
        p = next[0] == '/' ? next : folderOf(p) + next;
    }
}

const char* kindOf(mode_t mode) {
    return S_ISDIR(mode)    ? "it is a folder"
           : S_ISSOCK(mode) ? "it is a socket"
           : S_ISBLK(mode)  ? "it is a block device"
           : S_ISFIFO(mode) ? "it is a FIFO"
                            : "it is a device";
}

}  // namespace

int createTempBeside(const std::string& path, std::string* tempPath, std::string* error) {
    const int fd = makeTemp(path, tempPath);
    if (fd < 0) *error = "cannot write " + path + ": " + strerror(errno);
    return fd;
}

void removeStaleTemporaries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    const pid_t self = getpid();
    while (const dirent* e = readdir(d)) {
        const pid_t owner = ownerOfTemp(e->d_name);
        if (owner <= 0 || owner == self) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (kill(owner, 0) != 0 && errno == ESRCH) unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

bool OutputTarget::resolve(const std::string& path, const OutputRules& rules, std::string* error) {
    mName = path;
    mTarget = followLinks(path);
    if (mTarget.empty()) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(mTarget.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a new file
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        mReplaces = true;
        mMode = st.st_mode & 07777;
        mUid = st.st_uid;
        mGid = st.st_gid;
        const bool readOnly = (st.st_mode & 0222) == 0 ||
                              (faccessat(AT_FDCWD, mTarget.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES);
        if (readOnly && !rules.force) {
            *error = "cannot write " + path + ": it is read-only" + rules.forceHint;
            return false;
        }
        return true;
    }
    const bool special = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!special || !rules.inPlace) {
        *error = "cannot write " + path + ": " + kindOf(st.st_mode) + (special ? " (only a regular file here)" : "");
        return false;
    }
    mInPlace = true;
    mFifo = S_ISFIFO(st.st_mode);
    return true;
}

int OutputTarget::open(std::string* error) {
    if (mInPlace) {
        const int fd = ::open(mTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot write " + mName + ": " + strerror(errno);
            return -1;
        }
        mSeekable = lseek(fd, 0, SEEK_CUR) >= 0;
        return fd;
    }
    const int fd = makeTemp(mTarget, &mTemp);
    if (fd < 0) {
        *error = "cannot write " + mName + ": " + strerror(errno);
        return -1;
    }
    registerTemp(mTemp);
    if (mReplaces) {
        struct stat now;
        bool ownerKept = fstat(fd, &now) == 0 && now.st_uid == mUid && now.st_gid == mGid;
        if (!ownerKept) {
            ownerKept = fchown(fd, mUid, mGid) == 0;
            // Not allowed to give the file away (EPERM): keep its group where
            // this user may; else it is simply this user's.
            const bool groupKept = ownerKept || fchown(fd, static_cast<uid_t>(-1), mGid) == 0;
            (void)groupKept;
        }
        // The permissions now; the set-id bits at commit, since the kernel
        // clears them when a user other than root writes the file. They are
        // kept only with the owner.
        if (!ownerKept) mMode &= 0777;
        fchmod(fd, mMode & 0777);
        mModeFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    mSeekable = true;
    return fd;
}

void OutputTarget::reserve(int fd, long long bytes) {
    if (mTemp.empty() || bytes <= 0) return;
    // Errors (EOPNOTSUPP where the file system has no such call, ENOSPC) are
    // left to the writes, which report them as they do without it.
    const int ignored = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    (void)ignored;
}

bool OutputTarget::commit(std::string* error) {
    if (mTemp.empty()) return true;
    if (mModeFd >= 0) {
        fchmod(mModeFd, mMode);
        closeModeFd();
    }
    if (rename(mTemp.c_str(), mTarget.c_str()) != 0) {
        *error = "cannot write " + mName + ": " + strerror(errno);
        abandon();
        return false;
    }
    unregisterTemp(mTemp);
    mTemp.clear();
    return true;
}

void OutputTarget::closeModeFd() {
    if (mModeFd >= 0) close(mModeFd);
    mModeFd = -1;
}

void OutputTarget::abandon() {
    closeModeFd();
    if (mTemp.empty()) return;
    unlink(mTemp.c_str());
    unregisterTemp(mTemp);
    mTemp.clear();
}

std::string writeFailure(int error) {
    return error == EPIPE ? std::string("the reader closed it (") + strerror(error) + ")" : strerror(error);
}

void removeAllTemporaries() {
    std::lock_guard<std::mutex> lock(gOpenTempsLock);
    for (const std::string& name : gOpenTemps) unlink(name.c_str());
    gOpenTemps.clear();
}

OutputFolder::~OutputFolder() {
    for (auto it = mMade.rbegin(); it != mMade.rend(); ++it)
        if (rmdir(it->c_str()) != 0) break;
}

bool OutputFolder::make(const std::string& path, std::string* error) {
    // Each missing folder from the outermost in, as mkdir -p goes.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        struct stat st;
        if (!step.empty() && stat(step.c_str(), &st) != 0) {
            if (errno != ENOENT || mkdir(step.c_str(), 0777) != 0) {
                *error = "cannot create the output folder " + path + ": " + strerror(errno);
                return false;
            }
            mMade.push_back(step);
        }
        if (end == std::string::npos) break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "output folder " + path + " is not a folder";
        return false;
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write to the output folder " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zekthost
