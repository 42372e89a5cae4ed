// The files of write, read and test that are the run's own.
#include "tools/data_stream.h"

#include "tools/device.h"

namespace ltoctl {

std::vector<std::string> OwnFiles(DriveSession &session) {
  std::vector<std::string> files;
  if (!NamesSimulatedDrive(session.Uri()) || session.Simulated() == nullptr) return files;
  if (session.Uri().size() > 4) files.push_back(session.Uri().substr(4));
  const std::string data = session.Simulated()->Data().Where();
  if (!data.empty() && data.front() == '/') files.push_back(data);
  return files;
}

std::optional<std::string> SameFile(const struct stat &st, const std::vector<std::string> &files) {
  for (const std::string &file : files) {
    struct stat own {};
    if (stat(file.c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace ltoctl
