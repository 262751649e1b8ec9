// Win32 Files: wide-character file calls, so every path with non-ASCII text works.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/native.hpp"
#include "platform/portable/portable_files.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/win32_folders.hpp"

namespace tintavo::platform {

namespace {

using win32::Handle;
using win32::widen;

// Does the file work on Win32 handles: whole-file reads and writes, streaming readers and writers,
// moves, free space and temporary files. The writing paths share write_all, which loops because
// WriteFile takes a 32-bit length and may write less than asked; 2.5 GiB goes out in pieces of 1,
// 1 and 0.5 GiB. Errors come back as false, null, nullopt or an empty path. Streams own their
// handle, and a writer's caller must call finish() to learn whether closing worked.
bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Reads forward from a position it tracks itself, so position() needs no system call. The size is
// the one measured at opening, and failed_ stays set once a read has failed, even after a later
// seek.
class Win32Reader final : public FileReader {
  public:
    Win32Reader(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t total = 0;
        while (total < size) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
            DWORD got = 0;
            // A failed read leaves got at 0, so the loop ends on the next line. The short count
            // then looks just like the end of the file, and only failed() tells them apart.
            if (!::ReadFile(file_.get(), buffer + total, want, &got, nullptr)) failed_ = true;
            if (got == 0) break;
            total += got;
        }
        position_ += total;
        return total;
    }
    bool seek(std::uint64_t offset) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        // Windows accepts an offset past the end; the next read then returns 0 without setting
        // failed_.
        if (!::SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return false;
        position_ = offset;
        return true;
    }
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return position_; }
    bool failed() const override { return failed_; }

  private:
    Handle file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

class Win32Writer final : public FileWriter {
  public:
    explicit Win32Writer(HANDLE file) : file_(file) {}
    bool write(std::string_view bytes) override {
        // Once a write has failed, later ones are skipped, so no bytes can land after a gap.
        ok_ = ok_ && file_.valid() && write_all(file_.get(), bytes);
        return ok_;
    }
    bool finish() override {
        if (!file_.valid()) return false;
        // The close comes first in the expression so that it runs even when an earlier write
        // failed; swapping the operands would skip it.
        ok_ = file_.close() && ok_;
        return ok_;
    }

  private:
    Handle file_;
    bool ok_ = true;
};

class Win32Files final : public PortableFiles {
  public:
    bool is_file(const std::filesystem::path& path) const override {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool exists(const std::filesystem::path& path) const override {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::optional<std::string> read_file(const std::filesystem::path& path) const override {
        // Sharing read, write and delete lets this open a file that another program is still
        // writing or may rename.
        Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return std::nullopt;
        std::string out;
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            // An error part-way drops what was already read: callers get the whole file or
            // nullopt. An empty file gives an empty string.
            if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
            if (got == 0) break;
            out.append(buffer, got);
        }
        return out;
    }

    // An existing file is emptied on opening, so a failure after that leaves it cut short. Where
    // the old content must survive, write to another name and then use replace_file.
    bool write_file(const std::filesystem::path& path, std::string_view bytes) override {
        Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        bool ok = write_all(file.get(), bytes);
        // Flushing sends the data to the disk before success is reported. It stands before ok so
        // that it is tried even after a failed write.
        ok = ::FlushFileBuffers(file.get()) != 0 && ok;
        return file.close() && ok;
    }

    bool append_file(const std::filesystem::path& path, std::string_view bytes) override {
        // Append access without general write access makes Windows put each write at the current
        // end, so no seek is needed. Others may read meanwhile, but a second writer is refused.
        Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return false;
        const bool ok = write_all(file.get(), bytes);
        return file.close() && ok;
    }

    bool copy_file_keeping_times(const std::filesystem::path& from,
                                 const std::filesystem::path& to) override {
        // CopyFileW carries the time stamps and attributes with the data.
        return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
    }

    bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Write-through holds the return until the move has reached the disk. Copying is not
        // allowed, so both paths must be on one volume.
        return ::MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool is_folder(const std::filesystem::path& path) const override {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        // The invalid value has every bit set, the directory bit included, so without the first
        // test a missing path would pass as a folder.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // With no flags, an existing destination also makes the move fail, unlike replace_file.
    bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // No MOVEFILE_COPY_ALLOWED: a move to another volume fails, as the contract says.
        return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    }

    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) const override {
        ULARGE_INTEGER available{};
        // The nearest folder that exists: the volume is what matters.
        std::filesystem::path folder = path;
        // For D:\a\b\new where only D:\a exists, this climbs to D:\a\b and then D:\a. A root is
        // its own parent, so the last test ends the loop when the drive itself is missing.
        while (!folder.empty() && ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
               folder.has_parent_path() && folder.parent_path() != folder) {
            folder = folder.parent_path();
        }
        // The figure is what the calling user may use, which a disk quota can make smaller than
        // the free space of the volume.
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
            return std::nullopt;
        return available.QuadPart;
    }

    std::unique_ptr<FileReader> open_reader(const std::filesystem::path& path) const override {
        // Sharing only reads keeps others from opening the file for writing meanwhile, so the size
        // taken below holds while the reader is open.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        LARGE_INTEGER size{};
        // No reader owns the handle yet, so this path has to close it by hand.
        if (!::GetFileSizeEx(file, &size)) {
            ::CloseHandle(file);
            return nullptr;
        }
        return std::make_unique<Win32Reader>(file, static_cast<std::uint64_t>(size.QuadPart));
    }

    std::unique_ptr<FileWriter> create_writer(const std::filesystem::path& path,
                                              unsigned /*posix_mode*/) override {
        // CREATE_NEW gives null when the file already exists, so a writer never truncates one.
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<Win32Writer>(file);
    }

    std::filesystem::path create_temp_file(std::string_view suffix,
                                           std::string_view bytes) override {
        std::random_device random;
        const std::wstring wsuffix = widen(suffix);
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The name needs 8 characters of prefix, 16 hex digits and a terminator, 25 of the 32.
            wchar_t name[32];
            ::swprintf(name, 32, L"tintavo-%08x%08x", random(), random());
            const auto path = win32::temp_folder() / (name + wsuffix);
            // CREATE_NEW never opens an existing file or follows a planted name.
            Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.valid()) {
                // Only a name already taken is worth another draw; an error such as a missing
                // folder would repeat, so it ends the search at once.
                if (::GetLastError() == ERROR_FILE_EXISTS) continue;
                return {};
            }
            const bool ok = write_all(file.get(), bytes);
            // Closing comes before the test of ok because the file is open without sharing: the
            // caller could not open it, nor could the delete below succeed, while this handle was
            // held.
            if (file.close() && ok) return path;
            ::DeleteFileW(path.c_str());
            return {};
        }
        return {};
    }

    // %TEMP% is the user's own folder already.
    std::filesystem::path private_temp_folder() override { return win32::temp_folder(); }

    // The class hands this lock out but does not take it in its own methods, so callers whose
    // saves must not overlap have to hold it themselves.
    std::mutex& save_lock() override { return save_lock_; }

  protected:
    // False also when the folder exists, so true means this call made it. Missing parents are not
    // created.
    bool create_new_folder(const std::filesystem::path& folder) override {
        return ::CreateDirectoryW(folder.c_str(), nullptr) != 0;
    }

  private:
    std::mutex save_lock_;
};

}  // namespace

std::unique_ptr<Files> make_native_files() { return std::make_unique<Win32Files>(); }

}  // namespace tintavo::platform
