#include "tests/support/test_archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace wyvel::testing {

void write_test_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<TestEntry>& entries) {
    archive* out = archive_write_new();
    if (format == ArchiveFormat::zip) {
        archive_write_set_format_zip(out);
    } else {
        if (format == ArchiveFormat::tar_xz) {
            archive_write_add_filter_xz(out);
        } else {
            archive_write_add_filter_gzip(out);
        }
        archive_write_set_format_pax_restricted(out);
    }
    if (archive_write_open_filename(out, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        switch (item.type) {
        case EntryType::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case EntryType::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case EntryType::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        }
        archive_entry_set_perm(entry, item.mode);
        archive_write_header(out, entry);
        if (item.type == EntryType::file) archive_write_data(out, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

} // namespace wyvel::testing

namespace wyvel::testing {

void write_python_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<TestEntry>& entries) {
    const auto listing = std::filesystem::path(path.string() + ".entries");
    {
        std::ofstream out(listing, std::ios::binary);
        for (const auto& e : entries) {
            const char* type = e.type == EntryType::file ? "f" : e.type == EntryType::folder ? "d" : "l";
            out << type << '\t' << e.mode << '\t' << e.name << '\t' << e.content.size() << '\n' << e.content << '\n';
        }
    }
    static constexpr std::string_view script = R"PY(
import io, sys, tarfile, time, zipfile
path, fmt, listing = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(listing, 'rb').read()
entries, at = [], 0
while at < len(data):
    end = data.index(b'\n', at)
    kind, mode, name, size = data[at:end].decode().split('\t')
    body = data[end + 1:end + 1 + int(size)]
    at = end + 2 + int(size)
    entries.append((kind, int(mode), name, body))
if fmt == 'zip':
    with zipfile.ZipFile(path, 'w') as z:
        for kind, mode, name, body in entries:
            info = zipfile.ZipInfo(name + ('/' if kind == 'd' else ''))
            flag = {'f': 0o100000, 'd': 0o040000, 'l': 0o120000}[kind]
            info.external_attr = (flag | mode) << 16
            info.create_system = 3
            z.writestr(info, body)
else:
    with tarfile.open(path, 'w:gz') as t:
        for kind, mode, name, body in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = time.time()
            if kind == 'd':
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == 'l':
                info.type = tarfile.SYMTYPE
                info.linkname = body.decode()
                t.addfile(info)
            else:
                info.size = len(body)
                t.addfile(info, io.BytesIO(body))
)PY";
    const auto script_file = std::filesystem::path(path.string() + ".py");
    std::ofstream(script_file) << script;
    const std::string command = "python3 '" + script_file.string() + "' '" + path.string() + "' " +
                                (format == ArchiveFormat::zip ? "zip" : "tgz") + " '" + listing.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("python3 couldn't write " + path.string());
    std::filesystem::remove(listing);
    std::filesystem::remove(script_file);
}

} // namespace wyvel::testing
