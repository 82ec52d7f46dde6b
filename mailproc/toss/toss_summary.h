// The reports of a toss run: the tossed-areas list (one tag per line of
// every area that got mail, for utilities that rescan only those) and the
// toss summary (a table of areas and of the systems that sent and received
// mail, appended to a report file). Lines end with "\n" (LF).
#pragma once

namespace norva {

struct MailSession;

// At the end of Toss, after the message bases are closed and while the area
// table is still loaded. Does nothing unless echomailStored, duplicates or
// badMessages is not 0. Appends to the file of "Tossed Areas List" the tag
// of every area with a committed toss count, and to the file of "Toss
// summary" the summary of the run; each file is created when missing. A
// setting that is empty, or a file that cannot be opened or written, is
// skipped without a message.
void writeTossReports(MailSession& session);

}  // namespace norva
