#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace zorvane::platform {

// Owns one open descriptor and closes it when the scope ends.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

// Told each piece of a stream as it is read; false stops the reading.
using PieceListener = std::function<bool(std::string_view piece)>;

// Appends what `fd` yields until end of file, keeping at most `keepAtMost` bytes in `into` and
// reading the rest unkept; each piece also goes to `onPiece` when one is given, until it says
// stop. Returns 0, or the error number of the read that failed.
int readToEnd(int fd, std::string& into, std::size_t keepAtMost = std::string::npos,
              const PieceListener& onPiece = {});

// True when a file status can be had for `path` (symbolic links followed).
bool pathExists(const std::string& path);
// The file's last modification in Unix seconds (symbolic links followed), if it has a status.
std::optional<std::int64_t> modificationTime(const std::string& path);
// What tells a file from another put in its place: its device, inode, size and modification.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t modifiedNs;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file at `path` (symbolic links followed); nothing when there is none.
std::optional<FileIdentity> fileIdentity(const std::string& path);

Result<std::string> readWholeFile(const std::string& path);
// At most the first `maxBytes` of a file.
Result<std::string> readFileStart(const std::string& path, std::size_t maxBytes);

// Removes a file, ignoring the outcome.
void removeFile(const std::string& path);

// Removes a file when the scope ends, whatever way it ends, or when the service stops first.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path);
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit();

private:
    std::string path_;
};

// A newly created file, mode 0600, open for writing; the descriptor closes with the object.
class TempFile {
public:
    // `pattern`'s "*" becomes a unique random part; an existing file is never opened.
    static Result<TempFile> create(std::string_view directory, std::string_view pattern);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    Status writeAll(std::string_view data);
    void close();

private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    Descriptor fd_;
};

}  // namespace zorvane::platform
