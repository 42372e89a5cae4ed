// Helpers for the motion and position tests: commands sent straight to a
// simulated drive, requests with their parameters, and a drive whose READ
// POSITION answers can be scripted.
#pragma once

#include <functional>
#include <map>

#include "fixture.h"
#include "sense.h"

namespace tape::testing {

struct DriveAnswer {
  ScsiResult result;
  Bytes data;  // what came back
};

// Sends one command block to the drive, the way a host would.
inline DriveAnswer SendToDrive(Transport &drive, const Bytes &cdb, DataDirection direction = {},
                               Bytes data = {}) {
  ScsiCommand command{cdb, direction, data, 60};
  DriveAnswer answer{drive.Execute(command), {}};
  if (direction == DataDirection::In) {
    answer.data.assign(data.begin(), data.end() - answer.result.residual);
  }
  return answer;
}

inline SenseData SenseOf(const ScsiResult &result) {
  SenseData data;
  EXPECT_EQ(result.status, SCSISTAT_CHECK_CONDITION);
  EXPECT_TRUE(DecodeSense(result.sense, &data));
  return data;
}

// WRITE(6) of Count variable-length blocks of Length bytes each.
inline void WriteBlocks(Transport &drive, uint32_t count, uint32_t length = 512) {
  for (uint32_t i = 0; i < count; i++) {
    const Bytes cdb{0x0A,
                    0x00,
                    static_cast<uint8_t>(length >> 16),
                    static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length),
                    0x00};
    ASSERT_EQ(SendToDrive(drive, cdb, DataDirection::Out, Bytes(length, 0x5A)).result.status,
              SCSISTAT_GOOD);
  }
}

// WRITE FILEMARKS(6) of Count filemarks, or setmarks.
inline void WriteMarks(Transport &drive, uint8_t count, bool setmarks = false) {
  const Bytes cdb{0x10, static_cast<uint8_t>(setmarks ? 0x02 : 0x00), 0, 0, count, 0};
  ASSERT_EQ(SendToDrive(drive, cdb).result.status, SCSISTAT_GOOD);
}

inline RequestResult Prepare(HostedDrive &hosted, ULONG operation, BOOLEAN immediate = FALSE) {
  TAPE_PREPARE prepare{operation, immediate};
  return hosted.Run(Request::Prepare, &prepare);
}

inline RequestResult SetPosition(HostedDrive &hosted, ULONG method, LONGLONG offset = 0,
                                 BOOLEAN immediate = FALSE) {
  TAPE_SET_POSITION request{};
  request.Method = method;
  request.Offset.QuadPart = offset;
  request.Immediate = immediate;
  return hosted.Run(Request::SetPosition, &request);
}

inline RequestResult WriteMarksRequest(HostedDrive &hosted, ULONG type, ULONG count,
                                       BOOLEAN immediate = FALSE) {
  TAPE_WRITE_MARKS marks{type, count, immediate};
  return hosted.Run(Request::WriteMarks, &marks);
}

// The logical position as the driver reports it.
inline LONGLONG LogicalPosition(HostedDrive &hosted) {
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  RequestResult result = hosted.Run(Request::GetPosition, &position);
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  return position.Offset.QuadPart;
}

// Answers as a drive gives them, for scripted commands.
inline ScsiResult AnswerData(const ScsiCommand &command, const Bytes &bytes) {
  ScsiResult result;
  const size_t copied = std::min(command.data.size(), bytes.size());
  std::copy_n(bytes.begin(), copied, command.data.begin());
  result.residual = static_cast<uint32_t>(command.data.size() - copied);
  return result;
}

inline ScsiResult AnswerCheck(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.sense = EncodeSense(SenseData{key, asc, ascq, 0, false, 0});
  return result;
}

using ScriptedAnswer = std::function<ScsiResult(const ScsiCommand &)>;

// A simulated drive whose READ POSITION answers can be replaced form by form.
class ScriptedDrive : public Transport {
 public:
  explicit ScriptedDrive(sim::Profile profile) : drive(profile) {}

  ScsiResult Execute(const ScsiCommand &command) override {
    if (command.cdb.size() > 1 && command.cdb[0] == SCSIOP_READ_POSITION) {
      auto answer = readPosition.find(command.cdb[1]);
      if (answer != readPosition.end()) return answer->second(command);
    }
    return drive.Execute(command);
  }

  sim::SimDrive drive;
  std::map<uint8_t, ScriptedAnswer> readPosition;  // by form
};

// The scripted drive bound through the host.
class ScriptedHost {
 public:
  explicit ScriptedHost(sim::Profile profile = {}) : transport(profile) {
    registration = LoadDriver();
    BindStatus status;
    device = Device::Bind(registration, transport, &status);
    EXPECT_EQ(status, BindStatus::Bound);
    if (device) device->SetObserver(&recorder);
  }

  RequestResult Run(Request request, void *parameters) {
    recorder.Clear();
    return device->Run(request, parameters);
  }

  LTO_MINITAPE_EXTENSION &Extension() {
    return *static_cast<LTO_MINITAPE_EXTENSION *>(device->Extension());
  }

  ScriptedDrive transport;
  Registration registration;
  std::unique_ptr<Device> device;
  Recorder recorder;
};

// Forms of the READ POSITION commands a request sent, in order.
inline std::vector<uint8_t> FormsSent(const Recorder &recorder) {
  std::vector<uint8_t> forms;
  for (const CommandTrace &command : recorder.commands) {
    if (command.cdb.size() > 1 && command.cdb[0] == SCSIOP_READ_POSITION) {
      forms.push_back(command.cdb[1]);
    }
  }
  return forms;
}

}  // namespace tape::testing
