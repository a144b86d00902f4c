#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace wobblefen {

// libarchive, for meme packs. It and what it pulls in (libxml2, nettle, bzip2…) are only needed
// when a pack is imported or exported, so it is opened on first use rather than linked.
#define WOBBLEFEN_ARCHIVE_FUNCTIONS(X)                                                                       \
    X(archive_entry_filetype)                                                                                \
    X(archive_entry_free)                                                                                    \
    X(archive_entry_hardlink)                                                                                \
    X(archive_entry_is_encrypted)                                                                            \
    X(archive_entry_new)                                                                                     \
    X(archive_entry_pathname)                                                                                \
    X(archive_entry_pathname_utf8)                                                                           \
    X(archive_entry_set_filetype)                                                                            \
    X(archive_entry_set_mtime)                                                                               \
    X(archive_entry_set_pathname)                                                                            \
    X(archive_entry_set_pathname_utf8)                                                                       \
    X(archive_entry_set_perm)                                                                                \
    X(archive_entry_set_size)                                                                                \
    X(archive_entry_symlink)                                                                                 \
    X(archive_entry_unset_size)                                                                              \
    X(archive_error_string)                                                                                  \
    X(archive_read_data_block)                                                                               \
    X(archive_read_free)                                                                                     \
    X(archive_read_new)                                                                                      \
    X(archive_read_next_header)                                                                              \
    X(archive_read_open_filename)                                                                            \
    X(archive_read_support_format_zip)                                                                       \
    X(archive_write_close)                                                                                   \
    X(archive_write_data)                                                                                    \
    X(archive_write_data_block)                                                                              \
    X(archive_write_disk_new)                                                                                \
    X(archive_write_disk_set_options)                                                                        \
    X(archive_write_finish_entry)                                                                            \
    X(archive_write_free)                                                                                    \
    X(archive_write_header)                                                                                  \
    X(archive_write_new)                                                                                     \
    X(archive_write_open_filename)                                                                           \
    X(archive_write_set_format_zip)                                                                          \
    X(archive_write_set_options)

// One pointer per function, named as the function; load() opens the library once, from any thread,
// and keeps it for the life of the process; null when it or one function is missing.
struct ArchiveLibrary {
#define WOBBLEFEN_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
    WOBBLEFEN_ARCHIVE_FUNCTIONS(WOBBLEFEN_ARCHIVE_POINTER)
#undef WOBBLEFEN_ARCHIVE_POINTER
    static const ArchiveLibrary* load();
};

} // namespace wobblefen
