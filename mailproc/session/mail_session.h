// The mail session: what one working command of the mail processor works
// with, from its start to its end. The command opens one and passes it down
// as a parameter: the node and area tables, the bundles on their way, the
// outbound writer, the forwarding work lists, the message bases, the
// duplicate table, the inbound packet reader and the work commit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/message_record.h"
#include "common/seenby_path.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_state.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/session/console_reporter.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_rebuild.h"

namespace norva {

// The work lists of forwarding an echomail message (its linked systems, the
// ones it goes to, and its SEEN-BY, tiny SEEN-BY and PATH lists), kept so
// that no message allocates them anew.
struct ForwardLists {
  std::vector<SeenByLink> links, forwarded;
  std::vector<uint16_t> entries, forwardedEntries;
  ControlLists lines;
};

struct MailSession {
  MailSession();
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  MailTables tables;
  // The one message being worked on (a packet's message tossed, a local
  // message scanned, a netmail imported or a request read).
  std::unique_ptr<MessageRecord> message;
  // Bundles on their way in this run.
  BundleTable bundles;
  // Per entry of tables.nodes: the bytes of the ARCmail bundles that
  // netmail in the netmail directory attaches for the node (the netmail
  // directory pass sums them; the auto-passive check reads them).
  std::vector<uint32_t> waitingBytes;
  OutboundWriterState outbound;
  ForwardLists forward;
  // The message bases: what they show goes to the console. Declared before
  // the work commit, which still looks at the open bases when it goes.
  ConsoleReporter console;
  JamSession jam{console};
  HudsonState hudson{console};
  JamRebuildWork jamRebuild;
  // Loaded by loadDupeBase, released by saveDupeBase.
  DupeBase dupes;
  // Its buffer made by allocPacketBuffer, released by freePacketBuffer.
  PacketReader packets{tables};
  // The unit of work: begun by the command, ended by it (last: it is done
  // before the state it writes goes).
  WorkCommit commit{outbound, tables, bundles, dupes, jam, hudson};

  // The toss stopped at a packet with more netmail than the configuration
  // allows (the break flag is set too): the run ends with "Mail bomb
  // protection".
  bool mailBomb = false;
  // The Hudson base's ".FMG" twins remain to be merged: the run ends with
  // the errorlevel that says so.
  bool msgbaseUpdatePending = false;
};


}  // namespace norva
