// Reading a whole file the user named. A device, FIFO or socket is refused before anything reads
// it: /dev/zero would never end, and a FIFO without a writer would hold the compiler forever.
#pragma once

#include <string>
#include <string_view>

#include "ostel/support/error.h"

namespace ostel::support {

// For a mode that is neither a regular file's nor a directory's, "<path> is a <kind>, not a
// <role>" (kind "character device", "block device", "FIFO", "socket" or "special file"); no error
// otherwise.
Error RefuseSpecialFile(std::string_view path, unsigned mode, std::string_view role);

// The whole file at the path, after symbolic links, read as the given role: a special file is
// refused as above (the open does not block on a FIFO), a directory or an unreadable file gives
// the system's reason ("open <path>: …", "read <path>: is a directory").
Result<std::string> ReadRegularFile(const std::string& path, std::string_view role);

}  // namespace ostel::support
