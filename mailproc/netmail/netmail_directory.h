// The pass over the netmail directory that starts every working command:
// temporary files of an aborted run go, empty netmail and ARCmail attaches
// whose bundle is gone are killed, sent and received messages move to
// their directories, the ARCmail bundles still attached are noted (the
// run's bundle table and the waiting bytes per node), AreaMgr requests go
// to the robot, and stale bundles are cleaned from the outbound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

struct MailSession;

inline constexpr std::string_view kScanningNetmailText = "Scanning netmail directory...\n\n";
inline constexpr char kKillingEmptyNetmailFormat[] = "Killing empty netmail message #%u";
inline constexpr char kKillingBadArcmailFormat[] =
    "Attached file not found, killing ARCmail message #%u";
inline constexpr char kShortNetmailHeaderFormat[] =
    "Netmail file %s: the header is %llu bytes, expected 190: passed over";

// A handled request that cannot be deleted: made read-only, which every
// pass and Import skip, and left for the sysop; or, when that fails too,
// kept in the recovery journal (the run stops), whose recovery deletes it.
inline constexpr char kRequestSetAsideFormat[] =
    "Cannot delete AreaMgr request %s (%s): made read-only so that it is not answered again; "
    "delete it";
inline constexpr char kRequestKeptFormat[] =
    "Cannot delete AreaMgr request %s (%s): kept in the recovery journal until it is gone";
// A handled request that cannot be marked received: the run stops and the
// recovery journal keeps the mark, which the next run's recovery writes.
inline constexpr char kRequestNotMarkedFormat[] =
    "Cannot mark AreaMgr request %s received: the recovery journal keeps the mark for the next "
    "run";
// A request longer than a stored message can be is never read: it is set
// aside once as "<n>.MSG.bad" ("<n>.MSG.<k>.bad" when that is taken).
inline constexpr char kRequestSetAsideTooLongFormat[] =
    "AreaMgr request %s set aside as %s: %llu bytes, more than a message can hold";
inline constexpr char kCannotSetRequestAsideFormat[] = "Cannot set AreaMgr request %s aside: %s";

// At most this many AreaMgr requests are taken in one pass.
inline constexpr size_t kAreaMgrRequestLimit = 256;
// The text bytes of a netmail file that the pass looks at.
inline constexpr size_t kPassTextBytes = 255;

// What the AreaMgr robot did with a request.
enum class AreaMgrOutcome {
  NotHandled,  // the request stays as it is, for a later run
  Handled,     // answered: the request is kept as received or deleted
};

// The seam to the AreaMgr robot. The pass hands it each request for one of
// the own addresses; the file is open read/write (deny none) meanwhile, so
// no other program holds it.
class AreaMgrRequestHandler {
 public:
  virtual ~AreaMgrRequestHandler() = default;
  // number: the request's file in the netmail directory; message: as read.
  virtual AreaMgrOutcome handleRequest(uint32_t number, MessageRecord& message) = 0;
};

// The handler the pass uses from now on (tests); nullptr puts back the
// AreaMgr robot.
void setAreaMgrRequestHandler(AreaMgrRequestHandler* handler);

// A netmail file: "<n>.MSG" with n a decimal number other than 0.
struct NetmailFile {
  uint32_t number = 0;
  std::string path;
  uint64_t size = 0;
};

// The number of a netmail file name ("12.MSG", any case), 0 when the name
// is not one (no digits, 0, a number past 32 bits, another extension).
uint32_t netmailFileNumber(std::string_view name);

// The netmail files of dir (a host path ending with '/'), in the order of
// their numbers: regular files that are neither read-only nor hidden.
std::vector<NetmailFile> listNetmailFiles(const std::string& dir);

// The text holds nothing but empty lines and kludge lines (each line, CR
// or LF ending it, is empty or begins with byte 01). text ends at its
// first NUL.
bool isEmptyNetmailText(std::string_view text);

// The INTL, FMPT and TOPT kludges of a text, found anywhere in it (byte 01
// and the word, then one separator and the numbers). Missing lines leave
// zeros; intlComplete tells that INTL gave all six numbers.
struct IntlKludges {
  bool intlComplete = false;
  NodeAddress origin;
  NodeAddress destination;
};
IntlKludges readIntlKludges(std::string_view text);

// The pass (prologue of every working command). skipAreaMgr: "/A" was
// given, requests are left alone.
void scanNetmailDirectory(MailSession& session, bool skipAreaMgr);

}  // namespace norva
