/*
 * Writes the given entries in order through libarchive, as a zip or as a tar packed with xz or
 * gzip. Names, link targets and modes go in as they stand, so a test can build entries that an
 * unpacker has to refuse. An archive that can't be opened for writing throws.
 */
#include "core/downloads/test_archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace wyvel::downloads::testing {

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
        // Restricted pax adds extended headers just for entries that plain ustar can't express.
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
            // The size belongs to the header, which is written ahead of the data, so it has to be
            // set first.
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
    // Closing writes the end of the archive and the last compressed bytes; freeing then releases
    // the writer.
    archive_write_close(out);
    archive_write_free(out);
}

} // namespace wyvel::downloads::testing
