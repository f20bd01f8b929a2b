// Whole-file reads and durable writes. A durable write puts the bytes in a temporary file beside
// the target, writes them all, syncs the file, renames it over the target and syncs the folder,
// so that after a crash the name shows either the old content or the whole new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::platform {

// The whole content of `path`, or the system's error (a folder reads as std::errc::is_a_directory).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The text every reader of a UTF-8 file or stream reports for bytes that are not UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Why read_text_file failed: the system's error (read_file's), or, with no `code`, bytes that are
// not valid UTF-8.
struct TextReadError {
  std::error_code code;
  bool invalid_utf8() const { return !code; }
  // The system's text, or kInvalidUtf8Text.
  std::string text() const;
};

// The whole content of `path` as UTF-8 text: read_file, then the bytes checked.
std::expected<std::string, TextReadError> read_text_file(const std::filesystem::path& path);

// Writes all of `bytes` to the open descriptor `fd`, through short writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Which step of a durable write failed, and the system's error. The temporary file is gone then.
struct WriteError {
  enum class Step { kCreate, kWrite, kMode, kSync, kRename };
  Step step = Step::kCreate;
  std::error_code code;
  std::string text() const { return code.message(); }
};

// Replaces (or creates) `path` with `bytes`, the file getting the permission bits `mode`. The
// folder must exist. With kKeep an existing file is never written over: the write then fails at
// step kRename with std::errc::file_exists (the check and the creation are one step).
enum class Existing { kReplace, kKeep };
std::expected<void, WriteError> write_file_durably(const std::filesystem::path& path,
                                                   std::string_view bytes, unsigned mode = 0644,
                                                   Existing existing = Existing::kReplace);

// A durable write over a file a person keeps: an existing file keeps its permission bits (a new
// one gets 0644), and a symbolic link in its place is followed, so the file it names is replaced
// and the link stays.
std::expected<void, WriteError> rewrite_file_durably(const std::filesystem::path& path,
                                                     std::string_view bytes);

// Opens `path` for writing, created with mode 0644 when missing and emptied otherwise; a symbolic
// link in its place is refused. The descriptor is closed on exec. Safe between fork and exec.
std::expected<int, std::error_code> open_for_writing(const std::filesystem::path& path);

// The size in bytes of the open file `fd`.
std::expected<uint64_t, std::error_code> open_file_size(int fd);

// Reads up to `size` bytes at `offset` of the open file `fd` without moving its position; 0 at
// the end.
std::expected<size_t, std::error_code> read_at(int fd, uint64_t offset, char* out, size_t size);

// The bytes this user may still write on the file system that holds `path`, or nothing when the
// system cannot tell.
std::optional<uint64_t> free_bytes(const std::filesystem::path& path);

// True when this user may create and remove entries in the folder `folder`.
bool may_write(const std::filesystem::path& folder);

// Why this user may not write `path` (a file or a folder): the system's error, such as a
// read-only file system or a refused permission; nothing when it may.
std::optional<std::error_code> write_refusal(const std::filesystem::path& path);

// One recorded state of a file: which file the name holds (device and inode), its size and its
// change and modification times. A new file put under the name makes two readings differ, and so
// does a write, unless it came within the same tick of the file system's clock (a few
// milliseconds) as the write before it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file `path` names (a final symbolic link followed), or the system's error.
std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path);

// Closes a descriptor this process owns.
void close_file(int fd);

// Marks every descriptor above standard error close-on-exec, for the few that a library opens
// without it (curl keeps a socket pair per handle). Every descriptor this layer opens is
// close-on-exec already, and a child gets the ones meant for it explicitly (SpawnOptions), so
// nothing is lost.
void mark_descriptors_close_on_exec();

// A pipe, both ends close-on-exec, or the system's error. The caller closes both (close_file).
struct PipeEnds {
  int read_end = -1;
  int write_end = -1;
};
std::expected<PipeEnds, std::error_code> make_pipe();

// Reads what `fd` has, at most `size` bytes, waiting for some; 0 at its end.
std::expected<size_t, std::error_code> read_some(int fd, char* out, size_t size);

}  // namespace zv::platform
