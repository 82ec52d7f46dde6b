// Deleting many files of one directory at once. Each unlink waits on the
// file system's journal on its own; a few threads let those waits overlap,
// which makes deleting thousands of files several times faster than one
// after the other.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace norva::platform {

// Deletes every path as removeFile does (the name found ignoring case, a
// read-only file kept, the fault plan applied), in no particular order.
// With exclusive, a file is deleted only while this process holds it open
// write-only deny-all: a file that another program has open (a sharing
// violation) or that cannot be opened for writing stays, with EBUSY or the
// open's error. Returns, per path, 0 when it was deleted or the errno value
// why not.
std::vector<int> removeFiles(std::span<const std::string> paths, bool exclusive = false);

}  // namespace norva::platform
