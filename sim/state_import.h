// State files of the text form that earlier versions kept at a drive's path.
#pragma once

#include <string>

namespace tape::sim {

// The directory that holds Path, "." when it names none.
std::string DirectoryOf(const std::string &path);

// The text state file at Path is made a database beside it, then put in its
// place, the text kept as Path.text: a run that stops on the way leaves the
// text as it was, and the next run imports it again. Notice says what was
// done, for a person.
bool ImportTextStateFile(const std::string &path, std::string *notice, std::string *error);

}  // namespace tape::sim
