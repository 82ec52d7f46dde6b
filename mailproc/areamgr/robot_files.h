// The AreaMgr robot's view of NORVA.AR and NORVA.NOD. A request is
// processed against the files as the run's earlier requests left them: the
// version that the next commit installs when there is one, else the file.
// What a request changes is written whole beside the file and handed to
// the work commit, which installs it together with the request's answers
// (and, in the toss, with the packet that carried it): a run killed at any
// instant leaves the old file or the new one, and the answers only with
// the new one.
#pragma once

#include <string>

#include "common/system_file_image.h"
#include "platform/status.h"

namespace norva {

class WorkCommit;

// The file of index (kAreaFile, kNodeFile) as the robot must see it. The
// error's text names the file and the fact.
platform::Expected<SystemFileImage> loadRobotFile(const WorkCommit& commit, int index);

// Writes the image beside its file (".NORVA.AR.<pid>-<serial>") and hands it
// to the work commit for installing. false after a log line naming the
// file and the fact; nothing is installed then.
[[nodiscard]] bool stageRobotFile(WorkCommit& commit, const SystemFileImage& image);

// Versions written aside that no commit will install (a run that died
// before its commit): deleted.
void removeStaleRobotFiles(const WorkCommit& commit);

}  // namespace norva
