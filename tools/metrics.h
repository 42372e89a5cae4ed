// metrics: what each drive says of its health, in the text exposition
// format Prometheus reads, on standard output or written whole into a
// directory of node_exporter's textfile collector.
#pragma once

#include <string>

#include "tools/arguments.h"
#include "tools/result.h"

namespace ltoctl {

// The file metrics writes in the collector's directory.
inline constexpr const char *kTextfileName = "ltoctl.prom";

// Writes Text to Directory/Name as one step: into a file of its own in
// Directory first, then renamed over Name, so that a reader sees the old
// file or the new one whole. False with Error set.
bool WriteAtomically(const std::string &directory, const std::string &name, const std::string &text,
                     std::string *error);

Outcome RunMetrics(const Options &options, const Command &command, const MetricsOptions &metrics);

}  // namespace ltoctl
