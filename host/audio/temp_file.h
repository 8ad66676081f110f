// Where an output goes. A regular file (or a new one) is written under a
// temporary name beside it and renamed into place when complete, so that a
// failed run never leaves a half-written one; a link is followed to the file
// it names; a FIFO or character device is written in place.
#ifndef ZEKT_HOST_TEMP_FILE_H
#define ZEKT_HOST_TEMP_FILE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zekthost {

/// Creates a hidden file ".NAME.zekt-PID-XXXXXX" (PID: this process; NAME cut
/// short where the whole would be longer than the file system takes) in the
/// folder of `path`, with the permissions the umask gives a new file (not
/// mkstemp's 0600); first removes, once per folder and run, such files of
/// this user whose process no longer exists. Returns its descriptor and
/// stores its name in *tempPath; on failure returns -1 with
/// "cannot write PATH: reason" in *error.
int createTempBeside(const std::string& path, std::string* tempPath, std::string* error);

/// Removes the stale temporaries in `dir` (see createTempBeside): names of
/// that pattern, regular files owned by this user, whose process is gone.
void removeStaleTemporaries(const std::string& dir);

/// How an output may be written.
struct OutputRules {
    bool force = false;                                ///< replace a read-only file (keeping its mode)
    bool inPlace = true;                               ///< the writer can write a FIFO or device in place
    const char* forceHint = " (--force replaces it)";  ///< said when refusing a read-only file
};

/// One output, resolved once: open it, write the descriptor, then commit or
/// abandon. Files being written are registered so that an interrupted run
/// can remove them all (removeAllTemporaries).
class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget() { abandon(); }
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    /// Follows `path` through links (chains, relative targets; a dangling
    /// link names the file to create) and checks what is there: a folder,
    /// socket or block device is refused, so are a FIFO or device unless
    /// rules.inPlace, and a read-only file unless rules.force. False with
    /// "cannot write PATH: reason".
    bool resolve(const std::string& path, const OutputRules& rules, std::string* error);
    /// After resolve: true when OUT is a FIFO or character device, written in place.
    bool inPlace() const { return mInPlace; }
    /// After resolve: true when OUT is a FIFO (it cannot seek).
    bool isFifo() const { return mFifo; }
    /// Opens for writing: a temporary beside the target with the replaced
    /// file's mode and owner (where this process may set them), or the FIFO
    /// or device itself (blocking until a FIFO has a reader). Returns the
    /// descriptor, which the caller closes, or -1 with a reason.
    int open(std::string* error);
    /// After open: whether the descriptor can seek.
    bool seekable() const { return mSeekable; }
    /// After open, for a temporary: allocates the first `bytes` of its space
    /// at once, its size unchanged, so that the file system need not find
    /// room for it as it grows. Only a hint: where the file system cannot,
    /// or a FIFO or device is written in place, it does nothing. `bytes`
    /// should not pass the final size: room past the end stays allocated.
    void reserve(int fd, long long bytes);
    /// Puts the closed temporary in place of the target, with the whole
    /// mode of the file it replaces (set-id bits too, set after the writes
    /// that would clear them). False with a reason; the temporary is then
    /// removed.
    bool commit(std::string* error);
    /// Removes the temporary, if any; the target stays as it was.
    void abandon();

    /// The name as given, for messages.
    const std::string& name() const { return mName; }
    /// The file that is replaced or written: links followed.
    const std::string& target() const { return mTarget; }
    /// The temporary's name while one exists, else empty.
    const std::string& temp() const { return mTemp; }

private:
    void closeModeFd();

    std::string mName, mTarget, mTemp;
    bool mInPlace = false, mFifo = false, mSeekable = false;
    bool mReplaces = false;  // a regular file exists at the target
    mode_t mMode = 0;        // the mode the replacement gets
    int mModeFd = -1;        // the temporary, open until commit sets its mode
    uid_t mUid = 0;
    gid_t mGid = 0;
};

/// Why a write failed, for a message: the system's text for the errno value
/// `error`, and for EPIPE what it means ("the reader closed it (Broken pipe)").
std::string writeFailure(int error);

/// An output folder made for a run (--outdir, analyze --plot), with its
/// missing parents, as mkdir -p makes them (with the umask's permissions);
/// the folders it made that the run left empty go when it goes, so that a
/// run that wrote nothing leaves nothing behind.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Makes `path` where it is missing and checks that it is a folder this
    /// process may write into. False with one line in *error: "cannot
    /// create the output folder PATH: reason", "PATH is not a folder", or
    /// "cannot write to the output folder PATH: reason".
    bool make(const std::string& path, std::string* error);

private:
    std::vector<std::string> mMade;  // the deepest last
};

/// Removes every temporary that an OutputTarget has open now. For a run that
/// is ending on a signal while its jobs may still be writing.
void removeAllTemporaries();

}  // namespace zekthost

#endif
