#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/os/shutdown_sweep.h"

namespace zorvane::platform {

namespace {

// "open /tmp/x: No such file or directory"
Error fileError(std::string_view operation, const std::string& path, int error) {
    std::string message(operation);
    message += ' ';
    message += path;
    message += ": ";
    message += std::generic_category().message(error);
    return Error(std::move(message));
}

constexpr std::size_t randomPartLength = 12;
constexpr int createAttempts = 100;

Result<std::string> randomPart() {
    static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[randomPartLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return fail("getrandom: " + std::generic_category().message(errno));
    std::string part(randomPartLength, '0');
    for (std::size_t i = 0; i < randomPartLength; ++i) part[i] = alphabet[bytes[i] % alphabet.size()];
    return part;
}

}  // namespace

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int readToEnd(int fd, std::string& into, std::size_t keepAtMost, const PieceListener& onPiece) {
    char chunk[64 * 1024];
    for (;;) {
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            into.append(chunk,
                        std::min(static_cast<std::size_t>(count), keepAtMost - std::min(keepAtMost, into.size())));
            if (onPiece && !onPiece(std::string_view(chunk, static_cast<std::size_t>(count)))) return 0;
        } else if (count == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

bool pathExists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::int64_t> modificationTime(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{.device = status.st_dev,
                        .inode = status.st_ino,
                        .size = static_cast<std::uint64_t>(status.st_size),
                        .modifiedNs = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

Result<std::string> readWholeFile(const std::string& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(fileError("open", path, errno));

    struct stat status;
    if (::fstat(file.get(), &status) != 0) return fail(fileError("stat", path, errno));

    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    if (int error = readToEnd(file.get(), content); error != 0) return fail(fileError("read", path, error));
    return content;
}

Result<std::string> readFileStart(const std::string& path, std::size_t maxBytes) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(fileError("open", path, errno));
    std::string start(maxBytes, '\0');
    std::size_t filled = 0;
    while (filled < maxBytes) {
        ssize_t count = ::read(file.get(), start.data() + filled, maxBytes - filled);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(fileError("read", path, errno));
        }
        filled += static_cast<std::size_t>(count);
    }
    start.resize(filled);
    return start;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

RemoveOnExit::RemoveOnExit(std::string path) : path_(std::move(path)) { registerTempFile(path_); }

RemoveOnExit::~RemoveOnExit() {
    removeFile(path_);
    forgetTempFile(path_);
}

Result<TempFile> TempFile::create(std::string_view directory, std::string_view pattern) {
    std::string_view prefix = pattern;
    std::string_view suffix;
    if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
        prefix = pattern.substr(0, star);
        suffix = pattern.substr(star + 1);
    }

    std::string path;
    for (int attempt = 0; attempt < createAttempts; ++attempt) {
        auto part = randomPart();
        if (!part) return fail(part.error());
        path.assign(directory);
        path += '/';
        path += prefix;
        path += *part;
        path += suffix;

        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return TempFile(std::move(path), fd);
        if (errno != EEXIST) return fail(fileError("open", path, errno));
    }
    return fail(fileError("open", path, EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept = default;

TempFile::~TempFile() = default;

Status TempFile::writeAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t count = ::write(fd_.get(), data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(fileError("write", path_, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

void TempFile::close() { fd_.reset(); }

}  // namespace zorvane::platform
