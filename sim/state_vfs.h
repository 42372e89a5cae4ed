// How SQLite reaches the drive's database files.
#pragma once

#include <string>

namespace tape::sim {

// The name of the VFS every drive's database is opened with, registered on
// first use.
const char *DatabaseVfs();

// Why the last journal was refused, once: empty when none was.
std::string TakeJournalRefusal();

}  // namespace tape::sim
