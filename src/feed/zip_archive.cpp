/*
 * Unpacks a zip archive into a folder through minizip, with all input and output going through the
 * Files seam. The directory is walked twice: the first pass vets every entry against the limits,
 * and the second turns each name into a confined relative path and writes the data. Both passes
 * move the one current-entry cursor of the minizip handle, so an entry must be read before the
 * cursor advances. Failures found here throw UpdateError and leave the files already written for
 * the caller to remove.
 */
#include "feed/zip_archive.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "feed/feed.hpp"
#include "support/utf.hpp"

namespace tintavo::feed {

namespace {

constexpr unsigned long UTF8_NAME_FLAG = 1u << 11;
constexpr int HOST_UNIX = 3;
constexpr unsigned BLOCK = 65536;

// Names without the UTF-8 flag are in the original PC code page 437.
std::string cp437_to_utf8(std::string_view name) {
    static constexpr std::array<char16_t, 128> upper = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::u16string text;
    for (const char c : name) {
        // Plain char may be signed, so without the cast a high byte would be negative and the
        // index wrong. Byte 0x82, for example, takes upper[2], which is 0x00E9.
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(byte < 0x80 ? char16_t(byte) : upper[byte - 0x80]);
    }
    return utf16_to_utf8(text);
}

// The archive is read through the Files seam: any path on every build, and memory in
// the fuzz target.
voidpf open_stream(voidpf opaque, const void*, int) { return opaque; }
uLong read_stream(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(
        static_cast<platform::FileReader*>(stream)->read(static_cast<char*>(buffer), size));
}
// The archive is only read, so a write reports zero bytes written.
uLong write_stream(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T tell_stream(voidpf, voidpf stream) {
    return static_cast<platform::FileReader*>(stream)->position();
}
long seek_stream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* in = static_cast<platform::FileReader*>(stream);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? in->position()
                               : origin == ZLIB_FILEFUNC_SEEK_END ? in->size()
                                                                  : 0;
    // Compares by subtraction so that base + offset cannot overflow; the first test keeps the
    // subtraction from wrapping. With size 100, base 60 and offset 50, 60 > 50 refuses the seek. A
    // sum equal to the size is allowed, which a seek to the very end needs.
    if (offset > in->size() || base > in->size() - offset) return -1;
    return in->seek(base + offset) ? 0 : -1;
}
// Nothing to close: Archive owns the reader and releases it after unzClose.
int close_stream(voidpf, voidpf) { return 0; }
int error_stream(voidpf, voidpf stream) {
    return static_cast<platform::FileReader*>(stream)->failed() ? 1 : 0;
}

class Archive {
  public:
    Archive(const platform::Files& files, const std::filesystem::path& path)
        : reader_(files.open_reader(path)) {
        if (!reader_) throw UpdateError("The update archive could not be read.");
        zlib_filefunc64_def functions{};
        functions.zopen64_file = open_stream;
        functions.zread_file = read_stream;
        functions.zwrite_file = write_stream;
        functions.ztell64_file = tell_stream;
        functions.zseek64_file = seek_stream;
        functions.zclose_file = close_stream;
        functions.zerror_file = error_stream;
        // minizip hands this pointer to open_stream, which returns it as the stream. The name
        // given to unzOpen2_64 is therefore only a label and opens no file.
        functions.opaque = reader_.get();
        handle_ = unzOpen2_64("update archive", &functions);
        if (handle_ == nullptr) throw UpdateError("The update archive could not be read.");
    }
    // The body runs before the members are destroyed, so reader_ is still alive while unzClose
    // calls back into it.
    ~Archive() { unzClose(handle_); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    [[nodiscard]] unzFile get() const { return handle_; }

  private:
    std::unique_ptr<platform::FileReader> reader_;
    unzFile handle_ = nullptr;
};

struct Member {
    unz_file_info64 info{};
    std::string raw_name;
};

// Asks twice: the first call gives the length of the name, the second fills a buffer of that
// length plus a terminator. The name is then assigned by length, so a zero byte inside it does not
// cut it short.
Member current_member(unzFile archive) {
    Member member;
    if (unzGetCurrentFileInfo64(archive, &member.info, nullptr, 0, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        throw UpdateError("The update archive could not be read.");
    }
    std::vector<char> name(member.info.size_filename + 1);
    if (unzGetCurrentFileInfo64(archive, &member.info, name.data(), static_cast<uLong>(name.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
        throw UpdateError("The update archive could not be read.");
    }
    member.raw_name.assign(name.data(), member.info.size_filename);
    return member;
}

bool is_link(const unz_file_info64& info) {
    constexpr unsigned long TYPE_MASK = 0170000;
    constexpr unsigned long LINK = 0120000;
    constexpr unsigned long REPARSE_POINT = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
    // The high byte of version names the host that packed the entry. For a Unix host the upper 16
    // bits of external_fa hold the file mode, so 0120777 masked with 0170000 gives 0120000, a
    // link. The reparse bit lies in the lower half and is tested whatever the host.
    if ((info.version >> 8) == HOST_UNIX && ((info.external_fa >> 16) & TYPE_MASK) == LINK) {
        return true;
    }
    return (info.external_fa & REPARSE_POINT) != 0;
}

// Every entry's declared size and kind, before anything is written.
void check_directory(unzFile archive, const ArchiveLimits& limits) {
    std::size_t entries = 0;
    std::uint64_t total = 0;
    int status = unzGoToFirstFile(archive);
    while (status == UNZ_OK) {
        // Counts before comparing, so exactly limits.entries entries pass and the next one is
        // refused.
        if (++entries > limits.entries) {
            throw UpdateError("The update archive holds more than " +
                              std::to_string(limits.entries) + " files.");
        }
        const Member member = current_member(archive);
        if (is_link(member.info)) throw UpdateError("The update archive holds a link.");
        const std::uint64_t size = member.info.uncompressed_size;
        // total never exceeds total_bytes here, so the subtraction cannot wrap, whereas total +
        // size could overflow on a huge declared size. With a limit of 100 and 70 already counted,
        // an entry of 40 fails because 40 > 30.
        if (size > limits.member_bytes || size > limits.total_bytes - total) {
            throw UpdateError("The update archive unpacks to more than " +
                              std::to_string(limits.total_bytes >> 20) + " MiB.");
        }
        total += size;
        status = unzGoToNextFile(archive);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) throw UpdateError("The update archive is damaged.");
    // When the free space is unknown, this test is skipped.
    if (limits.free_bytes && total > *limits.free_bytes) {
        throw UpdateError("There is not enough free space for the update.");
    }
}

void extract_member(platform::Files& files, unzFile archive, const Member& member,
                    const std::filesystem::path& target, char* buffer) {
    // A program file packed on a POSIX system keeps its execute bits.
    unsigned mode = 0644;
    const unsigned packed = static_cast<unsigned>(member.info.external_fa >> 16) & 0777;
    // The owner can always read and write the result: 0555 becomes 0755. A packed mode of zero
    // counts as none given and keeps 0644. The mask above drops the set-user and set-group bits.
    if ((member.info.version >> 8) == HOST_UNIX && packed != 0) mode = packed | 0600;
    // Opened before the writer is created, so an entry that cannot be opened leaves no empty file.
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        throw UpdateError("The update archive could not be read.");
    }
    auto out = files.create_writer(target, mode);
    if (!out) {
        unzCloseCurrentFile(archive);
        throw UpdateError("Could not write '" + path_to_utf8(target) + "'.");
    }
    std::uint64_t written = 0;
    bool ok = true;
    int got = 0;
    while ((got = unzReadCurrentFile(archive, buffer, BLOCK)) > 0) {
        written += static_cast<std::uint64_t>(got);
        // Never more than the directory announced and the limits were checked against.
        if (written > member.info.uncompressed_size) break;
        if (!out->write(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            ok = false;
            break;
        }
    }
    // Closing checks the member's CRC.
    const int closed = unzCloseCurrentFile(archive);
    // finish comes first in the expression so that it runs even after a failed write.
    ok = out->finish() && ok;
    if (got < 0 || closed != UNZ_OK || written != member.info.uncompressed_size) {
        // A failed write also leaves the count short, so damage is reported only when writing went
        // well; otherwise the line below names the file that could not be written.
        if (ok) throw UpdateError("The update archive is damaged.");
    }
    if (!ok) throw UpdateError("Could not write '" + path_to_utf8(target) + "'.");
}

}  // namespace

// Builds a relative path, separated by "/", that cannot climb out of the target folder.
// "C:\..\app\a?.txt." loses its drive, its root and the "..", and becomes "app/a_.txt". The result
// is empty when no usable part is left.
std::string confined_member_path(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        text.erase(0, 2);
    }
    std::string out;
    std::size_t start = 0;
    // The bound includes text.size() so the loop ends only after the last part. For "a/b" start
    // goes 0, 2, 4, and 4 > 3 stops it.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        std::string part = text.substr(start, end - start);
        start = end + 1;
        // ".." is dropped, not resolved: "a/../b" gives "a/b".
        if (part.empty() || part == "." || part == "..") continue;
        for (char& c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
                c = '_';
            }
        }
        // Windows drops trailing dots and spaces, which would let two names meet.
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        // A part made only of dots and spaces, such as "...", is empty by now.
        if (part.empty()) continue;
        if (!out.empty()) out.push_back('/');
        out += part;
    }
    return out;
}

void extract_zip(platform::Files& files, const std::filesystem::path& zip_path,
                 const std::filesystem::path& folder, const ArchiveLimits& limits) {
    Archive archive(files, zip_path);
    check_directory(archive.get(), limits);
    const auto buffer = std::make_unique_for_overwrite<char[]>(BLOCK);
    int status = unzGoToFirstFile(archive.get());
    while (status == UNZ_OK) {
        const Member member = current_member(archive.get());
        const std::string& raw = member.raw_name;
        const std::string decoded = (member.info.flag & UTF8_NAME_FLAG) ? raw : cp437_to_utf8(raw);
        // A name that claims UTF-8 but is not cannot become a file name.
        if (utf16_to_utf8(utf8_to_utf16(decoded)) != decoded) {
            throw UpdateError("The update archive is damaged.");
        }
        const std::string relative = confined_member_path(decoded);
        // Taken from the raw name, because the confined path has lost its trailing separator.
        const bool is_folder = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
        // A name with nothing usable in it, such as "../", is passed over without an error.
        if (!relative.empty()) {
            const auto target = folder / path_from_utf8(relative);
            // An archive need not list its folders, so a file's parent folders are created here as
            // well.
            if (!files.create_folders(is_folder ? target : target.parent_path())) {
                throw UpdateError("Could not create '" + path_to_utf8(target) + "'.");
            }
            if (!is_folder) extract_member(files, archive.get(), member, target, buffer.get());
        }
        status = unzGoToNextFile(archive.get());
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) throw UpdateError("The update archive is damaged.");
}

}  // namespace tintavo::feed
