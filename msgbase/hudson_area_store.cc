/*
 * Keeps an echo area's messages on one board of the Hudson base. Appends go straight to
 * writeHudsonMessage and ignore the enlistment, since the Hudson base is the unit of work's own.
 * outgoing builds a sent mark from the current last-read position, and markSent puts that position
 * back before it marks the message.
 */
#include "msgbase/hudson_area_store.h"

#include "msgbase/hudson_base.h"
#include "msgbase/hudson_read.h"

namespace norva {

FatalState HudsonAreaStore::append(MessageRecord& message, const EchomailForm& form,
                                   StoreEnlistment& /*enlistment*/) {
  // Any nonzero result becomes kFatalHudsonEchoWrite.
  if (writeHudsonMessage(hudson_, message, board_, form.keepSeenBy) != 0) {
    return kFatalHudsonEchoWrite;
  }
  return kFatalNone;
}

int HudsonAreaStore::readToSend(uint32_t position, MessageRecord& message) {
  return readHudsonMessage(hudson_, position, message, HudsonReadMode::kScan);
}

bool HudsonAreaStore::outgoing(OutgoingMessage& found) const {
  HudsonExportMark mark;
  if (!hudsonExportMark(hudson_, mark)) return false;
  // The number is the header position last read, which markSent restores.
  found.number = hudson_.lastRead.position;
  found.mark.path = std::move(mark.headerPath);
  found.mark.offset = mark.offset;
  found.mark.expected.assign(std::begin(mark.expected), std::end(mark.expected));
  found.mark.replacement.assign(std::begin(mark.replacement), std::end(mark.replacement));
  return true;
}

bool HudsonAreaStore::markSent(const OutgoingMessage& found, MessageRecord& message) {
  hudson_.lastRead.valid = true;
  hudson_.lastRead.position = found.number;
  return markHudsonExported(hudson_, message) == 0;
}

std::vector<std::string> HudsonAreaStore::markedFiles() const {
  HudsonCommitState files;
  // Gives an empty list when the commit state cannot be had.
  if (!hudsonCommitState(hudson_, files)) return {};
  return {files.headerPath, files.textPath, files.indexPath, files.receiverPath, files.infoPath};
}

}  // namespace norva
