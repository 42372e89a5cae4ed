// ltoctl's sources are layered one way: the argument types, then the
// command table, then the families, then rendering. An include that runs
// back up a layer, or two files that include each other's headers, is a
// fault this catches when it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path ToolsDir() { return fs::path(LTOCTL_SCHEMA_PATH).parent_path(); }

// The layer of a file by its name without the extension; a file not named
// here is a family's.
int LayerOf(const std::string &stem) {
  static const std::map<std::string, int> kLayers = {
      {"arguments", 1}, {"exit_codes", 1},     {"command_table", 2},
      {"cli", 2},       {"global_options", 2}, {"sim_actions", 2},
      {"help", 2},      {"render", 4},         {"main", 4},
  };
  const auto found = kLayers.find(stem);
  return found == kLayers.end() ? 3 : found->second;
}

// Each file of tools/ by its stem, with the stems of the tools/ headers it
// includes.
std::map<std::string, std::set<std::string>> Includes(const fs::path &dir) {
  const std::regex include(R"(^\s*#\s*include\s+"tools/([A-Za-z0-9_]+)\.h")");
  std::map<std::string, std::set<std::string>> graph;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string stem = entry.path().stem().string();
    std::set<std::string> &targets = graph[stem];
    std::ifstream file(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
      if (std::regex_search(line, match, include) && match[1] != stem) targets.insert(match[1]);
    }
  }
  return graph;
}

TEST(LtoctlLayers, IncludesRunOnlyDownward) {
  const auto graph = Includes(ToolsDir());
  ASSERT_TRUE(graph.count("arguments") && graph.count("main")) << ToolsDir();
  for (const auto &[file, targets] : graph) {
    for (const std::string &target : targets) {
      EXPECT_LE(LayerOf(target), LayerOf(file))
          << "tools/" << file << " (layer " << LayerOf(file) << ") includes tools/" << target
          << ".h (layer " << LayerOf(target) << ")";
    }
  }
}

TEST(LtoctlLayers, NoFilesIncludeEachOther) {
  const auto graph = Includes(ToolsDir());
  // Depth-first, the path so far on a stack: a file met again on it closes
  // a cycle.
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::function<void(const std::string &)> visit = [&](const std::string &file) {
    state[file] = 1;
    path.push_back(file);
    const auto found = graph.find(file);
    if (found != graph.end()) {
      for (const std::string &target : found->second) {
        if (state[target] == 1) {
          std::string cycle;
          for (auto it = std::find(path.begin(), path.end(), target); it != path.end(); ++it) {
            cycle += *it + " -> ";
          }
          ADD_FAILURE() << "tools/ include cycle: " << cycle << target;
        } else if (state[target] == 0) {
          visit(target);
        }
      }
    }
    path.pop_back();
    state[file] = 2;
  };
  for (const auto &[file, targets] : graph) {
    if (state[file] == 0) visit(file);
  }
}

}  // namespace
