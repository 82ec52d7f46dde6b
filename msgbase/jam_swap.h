// The swap of a JAM rebuild: the new files, written under their "$" names,
// take the names of the old ones while the marker "<base>.!hr" says that
// a swap is under way; a swap that a crash cut short is completed, and the
// work files of a rebuild that stopped earlier are removed.
#pragma once

#include <string_view>

#include "msgbase/jam_format.h"
#include "msgbase/jam_rebuild.h"

namespace norva {

struct JamSession;

namespace jam_rebuild_detail {

// The four files of a base and their new names, in the order of the swap.
struct FileNames {
  std::string_view extension;
  std::string_view newExtension;
};
inline constexpr FileNames kFiles[] = {{kJamHeaderExtension, kJamNewHeaderExtension},
                                       {kJamTextExtension, kJamNewTextExtension},
                                       {kJamIndexExtension, kJamNewIndexExtension},
                                       {kJamLastReadExtension, kJamNewLastReadExtension}};

// Completes a swap under way (the marker exists) or removes the work files
// of a rebuild that stopped before it. interrupted: an earlier run left it,
// and what is done is logged. Failures are logged.
[[nodiscard]] bool settleSwap(JamSession& session, std::string_view basePath, bool interrupted);

}  // namespace jam_rebuild_detail
}  // namespace norva
