#include "msgbase/jam_scan.h"

#include <cstddef>
#include <string>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_message.h"

namespace norva {
namespace {

// Progress of the export search: the number, redrawn in place.
void showProgress(MsgbaseReporter& reporter, uint32_t number) {
  const int column = reporter.column();
  reporter.show(format(kJamProgressFormat, static_cast<unsigned long>(number)));
  reporter.setColumn(column);
}

bool mustExport(uint32_t attribute) {
  return (attribute & (kJamTypeEcho | kJamLocal)) == (kJamTypeEcho | kJamLocal) &&
         (attribute & (kJamSent | kJamDeleted)) == 0;
}

// Reads the text and the subfields of a message whose header was just read.
bool readBody(JamBase& base, const JamMessageHeader& header, MessageRecord& message) {
  if (!base.readText(header, message)) return false;
  readJamSubfields(base.subfields(), message);
  return true;
}

}  // namespace

uint32_t jamFindNextExport(JamSession& session, const JamArea& area, uint32_t start, bool single,
                           MessageRecord& message, JamExportFound* found) {
  JamBase& base = session.base;
  if (!base.open(area.basePath)) return 0;
  const uint32_t first = base.headerInfo().baseMsgNum;
  if (start != 0 && start < first) {
    base.close();
    return 0;
  }
  uint32_t number = start == 0 ? first : start;
  JamIndexRecord index;
  bool more = base.readIndex(number, index);
  while (more) {
    if (index.headerOffset != kJamNoMessage) {
      showProgress(session.reporter, number);
      clearMessage(message);
      JamMessageHeader header;
      if (base.readHeader(index.headerOffset, header, &message) && mustExport(header.attribute) &&
          readBody(base, header, message) &&
          (readFlagsKludge(textView(message.text)) & kFlagsLok) == 0) {
        if (found != nullptr) {
          found->headerPath = base.headerFile().path();
          found->attributeOffset = index.headerOffset + offsetof(JamMessageHeader, attribute);
          found->attribute = header.attribute;
        }
        base.close();
        return number;
      }
    }
    if (single) break;
    ++number;
    more = number != 0 && base.readIndex(number, index);
  }
  base.close();
  return 0;
}

bool jamMarkExported(JamSession& session, const JamArea& area, uint32_t number,
                     MessageRecord& message) {
  JamBase& base = session.base;
  if (!base.open(area.basePath)) return false;
  if (number < base.headerInfo().baseMsgNum || !jamLock(base)) {
    base.close();
    return false;
  }
  JamIndexRecord index;
  JamMessageHeader header;
  bool ok = base.readIndex(number, index) && index.headerOffset != kJamNoMessage &&
            base.readHeader(index.headerOffset, header);
  if (ok) {
    if (run().config.mbOptions & kMbUpdateTextAfterScan) {
      ok = base.replaceText(number, index.headerOffset, header, message);
    } else {
      header.attribute |= kJamSent;
      ok = base.rewriteHeader(index.headerOffset, header);
    }
  }
  if (ok) {
    (void)jamUnlockAndCount(base);
  } else {
    (void)jamUnlock(base);
  }
  base.close();
  return ok;
}

int jamRescanArea(JamSession& session, const JamArea& area, uint32_t count, const NodeRecord& node,
                  MessageRecord& message, JamRescanWriter& writer) {
  JamBase& base = session.base;
  if (!base.open(area.basePath)) return 0;
  session.reporter.show(kScanningAreaText);
  session.reporter.show(area.tag);
  session.reporter.show("...\n");
  std::string lines = "AREA:";
  lines += area.tag;
  lines += "\r\x01RESCANNED ";
  lines += formatAddress(area.aka);
  lines += '\r';
  if (!writer.open(node)) {
    base.close();
    return 0;
  }

  int64_t countdown = base.headerInfo().activeMsgs;
  int sent = 0;
  JamIndexRecord index;
  for (uint64_t position = 0; base.readIndexAt(position, index); ++position) {
    if (index.headerOffset == kJamNoMessage) continue;
    if (countdown-- > int64_t{count}) continue;
    clearMessage(message);
    JamMessageHeader header;
    if (!base.readHeader(index.headerOffset, header, &message)) continue;
    if ((header.attribute & kJamTypeEcho) == 0 || (header.attribute & kJamDeleted) != 0) continue;
    if (!readBody(base, header, message)) continue;
    insertAtStart(message.text, lines);
    message.origin = area.aka;
    message.destination = node.node;
    if (!writer.write(message)) break;
    ++sent;
  }
  writer.close();
  base.close();
  return sent;
}

}  // namespace norva
